#!/bin/sh
# upload_hook_test.sh WINE QUILLET_EXE LINUX_BUILD WINEPREFIX HOOK: runs the
# Windows upload hook (a cmd.exe batch file) under wine against a sample
# board on drive B:, with the incoming directory on drive L:, mapped the
# way wine maps drives (links under the prefix's dosdevices) and handed to
# the hook through UPLOAD_HOOK_DRIVE, as wine's subst maps nothing. Checks
# what it uploaded, refused and left alone, then runs it without a drive
# (it must stop, having moved nothing) and in a directory that is no board.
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
incoming_drive=$prefix/dosdevices/l:
trap 'rm -rf "$work" "$board_drive" "$incoming_drive"' EXIT
unset UPLOAD_HOOK_DRIVE QUILLET_UPLOAD_DIRS
export QUILLET="$(windows_name "$exe")"
hook=$(windows_name "$hook")

"$linux/quillet-sample-board" "$work/board" >/dev/null
incoming=$work/incoming
refused=$incoming/refused
mkdir "$incoming"
ln -sfn "$work/board" "$board_drive"
ln -sfn "$incoming" "$incoming_drive"

printf 'game bytes' >"$incoming/GAME.ZIP"
printf 'A fine  game & more\t<x>\033[1m !x! %%PATH%% ^c|d\r\nsecond line\r\n' >"$incoming/GAME.ZIP.desc"
printf 'tool bytes' >"$incoming/tool.zip"
printf 'taken' >"$work/board/FILES/GAMES/TAKEN.ZIP"
printf 'again' >"$incoming/TAKEN.ZIP"
echo 'Taken again' >"$incoming/TAKEN.ZIP.desc"
printf 'partial' >"$incoming/.partial"

# Names the hook refuses itself, and the line it reports for each.
cases='LONGNAME123.ZIP|refused LONGNAME123.ZIP: not a plain DOS 8.3 name: more than 8 characters before the dot
TWO WORDS.ZIP|refused TWO WORDS.ZIP: not a plain DOS 8.3 name: a blank
ARCHIVE.ZIPX|refused ARCHIVE.ZIPX: not a plain DOS 8.3 name: more than 3 characters after the dot
A.TAR.GZ|refused A.TAR.GZ: not a plain DOS 8.3 name: more than one dot
Clock$|refused Clock$: not a plain DOS 8.3 name: Clock$ is a device name
A+B.ZIP|refused A+B.ZIP: not a plain DOS 8.3 name: a character DOS refuses (" + , ; < = > [ ] | : * ?)
X[1].ZIP|refused X[1].ZIP: not a plain DOS 8.3 name: a character DOS refuses (" + , ; < = > [ ] | : * ?)
A;B|refused A;B: not a plain DOS 8.3 name: a character DOS refuses (" + , ; < = > [ ] | : * ?)
A=B.ZIP|refused A=B.ZIP: not a plain DOS 8.3 name: a character DOS refuses (" + , ; < = > [ ] | : * ?)'
# Names that no cmd.exe command can be trusted with: refused, and left in
# place with their .desc. G*.ZIP and T?OL.ZIP, made here, must leave the
# names they match alone.
operator='not a plain DOS 8.3 name: a character cmd.exe reads as an operator (% & ^ | < >), or an exclamation mark; left in place'
left="!BANG.ZIP|refused !BANG.ZIP: $operator
A!B!C.ZIP|refused A!B!C.ZIP: $operator
%%.ZIP|refused %%.ZIP: $operator
%PATH%.ZIP|refused %PATH%.ZIP: $operator
100%.ZIP|refused 100%.ZIP: $operator
A&B.ZIP|refused A&B.ZIP: $operator
C^D.ZIP|refused C^D.ZIP: $operator
A^&B.ZIP|refused A^&B.ZIP: $operator
A<B.ZIP|refused A<B.ZIP: $operator
A>B.ZIP|refused A>B.ZIP: $operator
(A)!.ZIP|refused (A)!.ZIP: $operator
G*.ZIP|refused G*.ZIP: not a plain DOS 8.3 name: a wildcard (* ?); left in place
T?OL.ZIP|refused T?OL.ZIP: not a plain DOS 8.3 name: a wildcard (* ?); left in place"
# The pipe separates the table's columns; that name is made by hand.
pipe_name='A|B.ZIP'
pipe_report="refused A|B.ZIP: $operator"
while IFS='|' read -r name report; do
  printf 'refuse me' >"$incoming/$name"
  echo 'GAMES' >"$incoming/$name.desc"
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
  printf '%s\n' "$output"
}
has_line() {
  printf '%s\n' "$output" | grep -qxF -- "$1"
}

UPLOAD_HOOK_DRIVE=L: run_hook 'B:\' "$(windows_name "$incoming")" GAMES
[ "$code" -eq 1 ] || fail "the hook exited with $code, not 1 (files left in place)"
has_line 'uploaded GAME.ZIP' || fail "GAME.ZIP not reported uploaded"
has_line 'uploaded tool.zip' || fail "tool.zip not reported uploaded"
has_line 'refused TAKEN.ZIP: Error - Specified filename already exists.' || fail "TAKEN.ZIP not refused"
[ "$(cat "$work/board/FILES/GAMES/GAME.ZIP" 2>/dev/null)" = 'game bytes' ] || fail "GAME.ZIP not in the database"
[ "$(cat "$work/board/FILES/GAMES/TOOL.ZIP" 2>/dev/null)" = 'tool bytes' ] || fail "tool.zip not in the database"
[ "$(cat "$work/board/FILES/GAMES/TAKEN.ZIP")" = 'taken' ] || fail "the taken file changed"
for gone in GAME.ZIP GAME.ZIP.desc tool.zip TAKEN.ZIP TAKEN.ZIP.desc; do
  [ ! -e "$incoming/$gone" ] || fail "$gone left in the incoming directory"
done
for kept in TAKEN.ZIP TAKEN.ZIP.desc; do
  [ -f "$refused/$kept" ] || fail "$kept not among the refused"
done
[ -f "$incoming/.partial" ] || fail "the hook touched a name starting with a dot"
while IFS='|' read -r name report; do
  has_line "$report" || fail "no line: $report"
  [ -f "$refused/$name" ] && [ -f "$refused/$name.desc" ] || fail "$name: not among the refused with its .desc"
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
  fail "the hook refused other files than those of the tables and TAKEN.ZIP"
# Only the plain names reached the board, and the description lost its
# control characters and kept its blanks and cmd.exe's operators.
placed=$(cd "$work/board/FILES" && find . -type f | sort)
[ "$placed" = './GAMES/GAME.ZIP
./GAMES/TAKEN.ZIP
./GAMES/TOOL.ZIP' ] || fail "the file directories hold
$placed"
entries=$(cd "$work/board" && "$linux/quillet-catalogue" GAMES)
printf '%s\n' "$entries" | grep -qxF '  short description  A FINE  GAME & MORE<X>[1M !X! %PATH% ^C|D' ||
  fail "the description of GAME.ZIP was not stored as typed without its control characters"
! printf '%s\n' "$entries" | grep -q 'SECOND LINE' || fail "the second line of a .desc was stored"
[ "$(printf '%s\n' "$entries" | grep -c '^entry ')" -eq 2 ] || fail "the catalogue does not hold exactly two entries"

# Without UPLOAD_HOOK_DRIVE the hook maps a drive with subst. Where that
# maps nothing (wine), it must say so and stop before moving a file; where
# it works, the upload goes through and the drive is unmapped afterwards.
printf 'next bytes' >"$incoming/NEXT.ZIP"
run_hook 'B:\' "$(windows_name "$incoming")" GAMES
if [ "$code" -eq 2 ]; then
  printf '%s\n' "$output" | grep -q '^upload-hook: drive [D-Z]: does not show ' || fail "the failed mapping was not reported"
  [ -f "$incoming/NEXT.ZIP" ] || fail "the hook moved a file with no drive for it"
  [ -z "$(find "$incoming" -maxdepth 1 -name '.upload-hook-*')" ] || fail "the hook left its probe behind"
elif [ "$code" -eq 0 ]; then
  has_line 'uploaded NEXT.ZIP' || fail "NEXT.ZIP not uploaded through subst"
else
  fail "the hook exited with $code without a drive"
fi

# A directory that is no board: the first run says so, the hook stops with
# 2 and nothing is moved or filed among the refused.
mkdir "$work/notaboard" "$work/waiting"
printf 'a bytes' >"$work/waiting/A.ZIP"
echo 'A' >"$work/waiting/A.ZIP.desc"
printf 'b bytes' >"$work/waiting/B.ZIP"
rm "$incoming_drive"
ln -sfn "$work/waiting" "$incoming_drive"
UPLOAD_HOOK_DRIVE=L: run_hook "$(windows_name "$work/notaboard")" "$(windows_name "$work/waiting")" GAMES
[ "$code" -eq 2 ] || fail "the hook exited with $code in a directory that is no board, not 2"
has_line 'upload-hook: stopped at A.ZIP: Error - MAIN.CFG is missing.' || fail "the stop names neither file nor cause"
[ -f "$work/waiting/A.ZIP" ] && [ -f "$work/waiting/A.ZIP.desc" ] && [ -f "$work/waiting/B.ZIP" ] ||
  fail "the hook moved a file while the board was not set up"
[ ! -e "$work/waiting/refused" ] || fail "the hook filed uploads among the refused while the board was not set up"
! has_line 'uploaded B.ZIP' && ! printf '%s\n' "$output" | grep -q 'B\.ZIP:' || fail "the hook went on after the stop"

[ "$failures" -eq 0 ] && echo "upload hook under wine: ok"
[ "$failures" -eq 0 ]
