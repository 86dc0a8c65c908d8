#!/bin/sh
# upload_hook_test.sh WINE IMPORT_EXE LINUX_BUILD WINEPREFIX HOOK: runs the
# Windows upload hook (a cmd.exe batch file) under wine against a sample
# board on drive B:, with quillet-import.exe filing the incoming files.
# Checks what it uploaded, refused (with the reasons beside the files) and
# left alone, the uploader's credit, a file still being written, a second
# run while the lock is held, and a directory that is no board.
set -u
wine=$1 exe=$2 linux=$3 prefix=$4 hook=$5
export WINEPREFIX=$prefix WINEDEBUG=-all TZ=UTC
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# The Windows name of a host path, through wine's drive Z: (the host's /).
windows_name() {
  printf 'Z:%s' "$1" | tr / '\\'
}
work=$(mktemp -d)
board_drive=$prefix/dosdevices/b:
trap 'rm -rf "$work" "$board_drive"' EXIT
unset QUILLET_UPLOAD_DIRS QUILLET_SCAN UPLOAD_HOOK_UPLOADER
export QUILLET_IMPORT="$(windows_name "$exe")" UPLOAD_HOOK_SETTLE=0
hook=$(windows_name "$hook")

"$linux/quillet-sample-board" "$work/board" >/dev/null
# A second user, to credit: the first record with another name.
head -c 1048 "$work/board/DATA/USERFILE.DAT" >"$work/user"
printf '%-40s' 'Jane Uploader' | dd of="$work/user" conv=notrunc 2>/dev/null
cat "$work/user" >>"$work/board/DATA/USERFILE.DAT"
# Names another database catalogues already.
mkdir "$work/earlier"
printf 'dupe' >"$work/earlier/DUPE.ZIP"
printf 'quoted' >"$work/earlier/QUOTED.ZIP"
"$linux/quillet-import" --board "$work/board" UTILS "$work/earlier/DUPE.ZIP" "$work/earlier/QUOTED.ZIP" >/dev/null ||
  fail "the earlier import failed"
incoming=$work/incoming
refused=$incoming/refused
mkdir "$incoming"
ln -sfn "$work/board" "$board_drive"

printf 'game bytes' >"$incoming/GAME.ZIP"
printf 'A fine  game & more\t<x> !x! %%PATH%% ^c|d\r\nsecond line\r\n' >"$incoming/GAME.ZIP.desc"
printf 'tool bytes' >"$incoming/tool.zip"
printf 'long bytes' >"$incoming/LONGNAME123.ZIP"
printf 'other dupe' >"$incoming/DUPE.ZIP"
# A double quote would let the description split the import's command
# line: that .desc is passed over, so --dupes=allow never reaches it.
printf 'other quoted' >"$incoming/QUOTED.ZIP"
printf 'x" --dupes=allow --description "y\r\n' >"$incoming/QUOTED.ZIP.desc"
printf 'PK\003\004\024\000\000\000\010\000not deflated at all' >"$incoming/BROKEN.ZIP"
echo 'Broken' >"$incoming/BROKEN.ZIP.desc"
printf 'board list' >"$incoming/FILES.BBS"
printf 'partial' >"$incoming/.partial"
# A name past ASCII that code page 437 has, with a .desc whose first line
# begins with a blank; and one whose euro sign it lacks, which the import
# cannot take at all: refused with the import's reason, the run goes on.
printf 'cafe bytes' >"$incoming/café.zip"
printf ' Blank first\r\n' >"$incoming/café.zip.desc"
printf 'euro bytes' >"$incoming/€uro.txt"

# Names the hook refuses, and the reason beside each.
dos='its name holds a blank or a character DOS cannot take (+ , ; = [ ])'
cases="TWO WORDS.ZIP|$dos
A+B.ZIP|$dos
X[1].ZIP|$dos
A;B|$dos
A=B.ZIP|$dos
BROKEN.ZIP|damaged archive: Truncated ZIP file header
DUPE.ZIP|duplicate of UTILS:DUPE.ZIP
QUOTED.ZIP|duplicate of UTILS:QUOTED.ZIP
FILES.BBS|a description list, which the import never catalogues"
# Names that no cmd.exe command can take but by a FOR variable: refused,
# moved with their .desc by that name alone. A name that holds a wildcard
# or a character Windows names cannot hold stays, with its .desc: G*.ZIP,
# T?OL.ZIP, A&*.ZIP, A<B.ZIP, A>B.ZIP and A|B.ZIP, made here, must leave
# the names they match alone.
operator='a character cmd.exe reads as an operator (% & ^ | < >), or an exclamation mark'
cases="$cases
!BANG.ZIP|$operator
A!B!C.ZIP|$operator
%%.ZIP|$operator
%PATH%.ZIP|$operator
100%.ZIP|$operator
A&B.ZIP|$operator
C^D.ZIP|$operator
A^&B.ZIP|$operator
(A)!.ZIP|$operator"
wildcard='a wildcard or a character Windows names cannot hold (* ? < > |); left in place'
left="G*.ZIP|refused G*.ZIP: $wildcard
T?OL.ZIP|refused T?OL.ZIP: $wildcard
A&*.ZIP|refused A&*.ZIP: $wildcard
A<B.ZIP|refused A<B.ZIP: $wildcard
A>B.ZIP|refused A>B.ZIP: $wildcard"
# The pipe separates the table's columns; that name is made by hand.
pipe_name='A|B.ZIP'
pipe_report="refused A|B.ZIP: $wildcard"
while IFS='|' read -r name report; do
  [ -e "$incoming/$name" ] || printf 'refuse me' >"$incoming/$name"
  [ -e "$incoming/$name.desc" ] || echo 'GAMES' >"$incoming/$name.desc"
done <<CASES
$cases
$left
CASES
printf 'refuse me' >"$incoming/$pipe_name"
echo 'GAMES' >"$incoming/$pipe_name.desc"

# Sets output (without CRs) and code.
run_hook() {
  (cd "$work" && "$wine" cmd /c "$hook" "$@" </dev/null >"$work/hook.out" 2>&1)
  code=$?
  output=$(tr -d '\r' <"$work/hook.out")
  printf '%s\n' "$output" "(the hook exited with $code)"
}
has_line() {
  printf '%s\n' "$output" | grep -qxF -- "$1"
}
# Whether the output has this line (a pattern) with an upload number.
has_upload() {
  printf '%s\n' "$output" | grep -qx -- "$1 #[0-9][0-9]*"
}

UPLOAD_HOOK_UPLOADER='Jane Uploader' run_hook 'B:\' "$(windows_name "$incoming")" GAMES
[ "$code" -eq 1 ] || fail "the hook exited with $code, not 1 (files left in place)"
has_upload 'uploaded GAME\.ZIP as GAME\.ZIP' || fail "GAME.ZIP not reported uploaded"
has_upload 'uploaded tool\.zip as TOOL\.ZIP' || fail "tool.zip not reported uploaded"
has_upload 'uploaded LONGNAME123\.ZIP as LONGNA~1\.ZIP' || fail "LONGNAME123.ZIP not uploaded under a short name"
[ "$(cat "$work/board/FILES/GAMES/CAFé.ZIP" 2>/dev/null)" = 'cafe bytes' ] || fail "café.zip not in the database as CAFé.ZIP"
[ -f "$refused/€uro.txt" ] || fail "€uro.txt is not among the refused"
tr -d '\r' <"$refused/€uro.txt.reason" 2>/dev/null | grep -q '^quillet-import: .*uro\.txt' ||
  fail "€uro.txt: the reason beside it is not the import's: $(cat "$refused/€uro.txt.reason" 2>/dev/null)"
[ "$(cat "$work/board/FILES/GAMES/GAME.ZIP" 2>/dev/null)" = 'game bytes' ] || fail "GAME.ZIP not in the database"
[ "$(cat "$work/board/FILES/GAMES/TOOL.ZIP" 2>/dev/null)" = 'tool bytes' ] || fail "tool.zip not in the database"
for gone in GAME.ZIP GAME.ZIP.desc tool.zip LONGNAME123.ZIP; do
  [ ! -e "$incoming/$gone" ] || fail "$gone left in the incoming directory"
done
[ -f "$incoming/.partial" ] || fail "the hook touched a name starting with a dot"
while IFS='|' read -r name reason; do
  has_line "refused $name: $reason" || fail "no line: refused $name: $reason"
  [ -f "$refused/$name" ] && [ -f "$refused/$name.desc" ] || [ "$name" = FILES.BBS ] ||
    fail "$name: not among the refused with its .desc"
  [ "$(tr -d '\r' <"$refused/$name.reason" 2>/dev/null)" = "$reason" ] || fail "$name: the reason beside it differs"
  [ ! -e "$incoming/$name" ] && [ ! -e "$incoming/$name.desc" ] || fail "$name: left in place"
done <<CASES
$cases
CASES
while IFS='|' read -r name report; do
  has_line "$report" || fail "no line: $report"
  [ -f "$incoming/$name" ] && [ -f "$incoming/$name.desc" ] || fail "$name: not left in place with its .desc"
  [ ! -e "$refused/$name" ] && [ ! -e "$refused/$name.desc" ] || fail "$name: moved among the refused"
done <<CASES
$left
CASES
has_line "$pipe_report" || fail "no line: $pipe_report"
[ -f "$incoming/$pipe_name" ] && [ -f "$incoming/$pipe_name.desc" ] || fail "$pipe_name: not left in place with its .desc"
[ "$(printf '%s\n' "$output" | grep -c '^refused ')" -eq $(($(printf '%s\n' "$cases" "$left" | wc -l) + 2)) ] ||
  fail "the hook refused other files than those of the tables, the pipe's and the euro's"
# Only the uploads reached GAMES, each credited to the uploader, and the
# description kept its blanks and cmd.exe's operators.
placed=$(cd "$work/board/FILES/GAMES" && find . -type f | sort)
[ "$placed" = './CAFé.ZIP
./GAME.ZIP
./LONGNA~1.ZIP
./TOOL.ZIP' ] || fail "the file directory of GAMES holds
$placed"
entries=$(cd "$work/board" && "$linux/quillet-catalogue" GAMES)
printf '%s\n' "$entries" | grep -qxF '  short description  A fine  game & more<x> !x! %PATH% ^c|d' ||
  fail "the description of GAME.ZIP was not stored as typed without its tab"
! printf '%s\n' "$entries" | grep -q 'second line' || fail "the second line of a .desc was stored"
printf '%s\n' "$entries" | grep -q 'Blank first' || fail "a .desc whose first line begins with a blank lost that line"
[ "$(printf '%s\n' "$entries" | grep -c '^entry ')" -eq 4 ] || fail "the catalogue does not hold exactly four entries"
[ "$(printf '%s\n' "$entries" | grep -cxF '  uploaded by        Jane Uploader')" -eq 4 ] ||
  fail "an upload is not credited to Jane Uploader"

# A file still being written waits; while another run holds the lock, a
# run moves nothing and says so.
fresh=$work/fresh
mkdir "$fresh"
printf 'fresh' >"$fresh/FRESH.ZIP"
UPLOAD_HOOK_SETTLE=60 run_hook 'B:\' "$(windows_name "$fresh")" GAMES
[ "$code" -eq 0 ] || fail "a run that only waited exited with $code"
has_line 'waiting FRESH.ZIP: still being written' || fail "FRESH.ZIP did not wait"
[ -f "$fresh/FRESH.ZIP" ] || fail "a file still being written was moved"
mkdir "$fresh/.upload-hook.lock"
run_hook 'B:\' "$(windows_name "$fresh")" GAMES
[ "$code" -eq 0 ] || fail "a run that found the lock held exited with $code"
printf '%s\n' "$output" | grep -q '^upload-hook: another run is filing ' || fail "the held lock was not reported"
[ -f "$fresh/FRESH.ZIP" ] || fail "a run moved a file while another held the lock"
rmdir "$fresh/.upload-hook.lock"
run_hook 'B:\' "$(windows_name "$fresh")" GAMES
has_upload 'uploaded FRESH\.ZIP as FRESH\.ZIP' || fail "FRESH.ZIP not uploaded once the lock was free"
[ ! -e "$fresh/.upload-hook.lock" ] || fail "the run left its lock behind"

# A second refusal of a name keeps the first one and its reason.
printf 'PK\003\004\024\000\000\000\010\000not deflated again' >"$fresh/BROKEN.ZIP"
echo 'Broken again' >"$fresh/BROKEN.ZIP.desc"
mkdir "$fresh/refused"
printf 'first' >"$fresh/refused/BROKEN.ZIP"
echo 'first reason' >"$fresh/refused/BROKEN.ZIP.reason"
run_hook 'B:\' "$(windows_name "$fresh")" GAMES
printf '%s\n' "$output" | grep -q '^refused BROKEN.ZIP: damaged archive' || fail "the second BROKEN.ZIP was not refused"
[ "$(cat "$fresh/refused/BROKEN.ZIP")" = first ] && [ "$(cat "$fresh/refused/BROKEN.ZIP.reason")" = 'first reason' ] ||
  fail "the first refusal of BROKEN.ZIP was overwritten"
grep -q 'not deflated again' "$fresh/refused/BROKEN.ZIP.2" 2>/dev/null || fail "the second BROKEN.ZIP is not kept as BROKEN.ZIP.2"
tr -d '\r' <"$fresh/refused/BROKEN.ZIP.2.desc" 2>/dev/null | grep -qx 'Broken again' || fail "the second .desc is not kept beside it"
grep -q 'damaged archive' "$fresh/refused/BROKEN.ZIP.2.reason" 2>/dev/null || fail "the second refusal has no reason"

# An operator's name that REFUSED holds already stays where it is, and the
# run says so with exit status 1.
printf 'again' >"$fresh/A&B.ZIP"
printf 'first' >"$fresh/refused/A&B.ZIP"
run_hook 'B:\' "$(windows_name "$fresh")" GAMES
[ "$code" -eq 1 ] || fail "a run that left an operator's name in place exited with $code, not 1"
has_line "refused A&B.ZIP: $operator; left in place, as $(windows_name "$fresh")\\refused has that name" ||
  fail "the operator's name left in place was not reported"
[ "$(cat "$fresh/A&B.ZIP" 2>/dev/null)" = again ] && [ "$(cat "$fresh/refused/A&B.ZIP")" = first ] ||
  fail "an operator's name was moved over the one REFUSED holds"

# A directory that is no board: the hook stops with 2, and nothing is moved
# or filed among the refused.
mkdir "$work/notaboard" "$work/waiting"
printf 'a bytes' >"$work/waiting/A.ZIP"
echo 'A' >"$work/waiting/A.ZIP.desc"
printf 'b bytes' >"$work/waiting/B C.ZIP"
run_hook "$(windows_name "$work/notaboard")" "$(windows_name "$work/waiting")" GAMES
[ "$code" -eq 2 ] || fail "the hook exited with $code in a directory that is no board, not 2"
has_line "upload-hook: the board or the command is not set up; the uploads stay in $(windows_name "$work/waiting")" ||
  fail "the stop was not reported"
[ -f "$work/waiting/A.ZIP" ] && [ -f "$work/waiting/A.ZIP.desc" ] && [ -f "$work/waiting/B C.ZIP" ] ||
  fail "the hook moved a file while the board was not set up"
[ ! -e "$work/waiting/refused" ] || fail "the hook filed uploads among the refused while the board was not set up"

[ "$failures" -eq 0 ] && echo "upload hook under wine: ok"
[ "$failures" -eq 0 ]
