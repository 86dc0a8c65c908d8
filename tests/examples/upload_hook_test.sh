#!/bin/sh
# upload_hook_test.sh QUILLET SAMPLE_BOARD HOOK: runs the example upload hook
# with drive C mapped to a fresh sample board, as the README recommends, and
# checks what it uploaded, refused, kept and left to quillet; then runs it
# in a directory that is no board, where it must stop having moved nothing.
set -eu
quillet=$1
make_board=$2
hook=$3
case $quillet in /*) ;; *) quillet=$PWD/$quillet ;; esac
catalogue=${quillet%/*}/quillet-catalogue
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

for letter in A B C D E F G H I J K L M N O P Q R S T U V W X Y Z; do
  unset "QUILLET_DRIVE_$letter"
done
unset QUILLET_UPLOAD_DIRS COMSPEC
board=$work/board
"$make_board" "$board" >/dev/null
export QUILLET_DRIVE_C="$board"
# A drive the caller uses is not the hook's to take.
mkdir "$work/elsewhere"
export QUILLET_DRIVE_Z="$work/elsewhere"

# Every run of quillet is logged: its number of arguments and its file.
cat >"$work/quillet" <<'EOF'
#!/bin/sh
printf '%s %s\n' "$#" "$2" >>"$QUILLET_TEST_LOG"
exec "$QUILLET_TEST_REAL" "$@"
EOF
chmod +x "$work/quillet"
export QUILLET="$work/quillet" QUILLET_TEST_REAL="$quillet" QUILLET_TEST_LOG="$work/runs"

# The incoming directory lies on drive C, as /srv/bbs/incoming would.
incoming=$board/UP
refused=$incoming/refused
mkdir "$incoming"
printf 'game bytes' >"$incoming/GAME.ZIP"
echo 'A fine game' >"$incoming/GAME.ZIP.desc"
printf 'tool bytes' >"$incoming/tool.zip"
printf 'ctrl bytes' >"$incoming/CTRL.ZIP"
printf 'Two  blanks\tand\033[1mbold\177 GAMES\r\nsecond line\n' >"$incoming/CTRL.ZIP.desc"
printf 'taken' >"$board/FILES/GAMES/TAKEN.ZIP"
printf 'again' >"$incoming/TAKEN.ZIP"
echo 'Taken again' >"$incoming/TAKEN.ZIP.desc"
printf '' >"$incoming/EMPTY.ZIP"
# Too large for the board's fields: a failure report, not a refusal.
truncate -s 2G "$incoming/BIG.ZIP"
userfile=$(cksum <"$board/DATA/USERFILE.DAT")

# Names the hook refuses itself, as printf %b writes them, and the line it
# reports for each.
cases='LONGNAME123.ZIP|refused LONGNAME123.ZIP: not a plain DOS 8.3 name: more than 8 characters before the dot
X\\..\\..\\DATA\\USERFILE.DAT|refused X\..\..\DATA\USERFILE.DAT: not a plain DOS 8.3 name: a backslash
B\\..\\Z.ZIP UTILS|refused B\..\Z.ZIP UTILS: not a plain DOS 8.3 name: a backslash
TWO WORDS.ZIP|refused TWO WORDS.ZIP: not a plain DOS 8.3 name: a blank
ARCHIVE.ZIPX|refused ARCHIVE.ZIPX: not a plain DOS 8.3 name: more than 3 characters after the dot
A.TAR.GZ|refused A.TAR.GZ: not a plain DOS 8.3 name: more than one dot
NOEXT.|refused NOEXT.: not a plain DOS 8.3 name: nothing after the dot
con.zip|refused con.zip: not a plain DOS 8.3 name: con is a device name
Clock$|refused Clock$: not a plain DOS 8.3 name: Clock$ is a device name
LPT1|refused LPT1: not a plain DOS 8.3 name: LPT1 is a device name
com4.txt|refused com4.txt: not a plain DOS 8.3 name: com4 is a device name
A+B.ZIP|refused A+B.ZIP: not a plain DOS 8.3 name: a character DOS refuses (" + , ; < = > [ ] | : * ?)
WHAT?.ZIP|refused WHAT?.ZIP: not a plain DOS 8.3 name: a character DOS refuses (" + , ; < = > [ ] | : * ?)
X[1].ZIP|refused X[1].ZIP: not a plain DOS 8.3 name: a character DOS refuses (" + , ; < = > [ ] | : * ?)
A;B|refused A;B: not a plain DOS 8.3 name: a character DOS refuses (" + , ; < = > [ ] | : * ?)
ESC\0033[2J.ZIP|refused ESC?[2J.ZIP: not a plain DOS 8.3 name: a control character
TAB\tTAB.ZIP|refused TAB?TAB.ZIP: not a plain DOS 8.3 name: a control character
F\0303\0234NF.ZIP|refused F??NF.ZIP: not a plain DOS 8.3 name: a character outside ASCII
Dup.zip|refused Dup.zip: another incoming file has the same DOS name
DUP.ZIP|refused DUP.ZIP: another incoming file has the same DOS name'

while IFS='|' read -r encoded report; do
  name=$(printf '%b' "$encoded")
  printf 'refuse me' >"$incoming/$name"
  echo 'GAMES' >"$incoming/$name.desc"
done <<EOF
$cases
EOF

set +e
output=$("$hook" "$board" "$incoming" GAMES 2>&1)
code=$?
set -e
echo "$output"

has_line() {
  printf '%s\n' "$output" | grep -qxF -- "$1"
}

[ "$code" -eq 1 ] || fail "hook exited with $code, not 1 for the failed upload"
has_line 'uploaded GAME.ZIP' || fail "GAME.ZIP not reported uploaded"
has_line 'uploaded tool.zip' || fail "tool.zip not reported uploaded"
has_line 'uploaded CTRL.ZIP' || fail "CTRL.ZIP not reported uploaded"
has_line 'refused TAKEN.ZIP: Error - Specified filename already exists.' || fail "TAKEN.ZIP not refused"
# An empty file is "not found" for the board: a refusal like the others.
has_line 'refused EMPTY.ZIP: Error - File: Y:\EMPTY.ZIP, not found.' || fail "EMPTY.ZIP not refused"
printf '%s\n' "$output" | grep -q '^failed BIG.ZIP (error 63): Bad record number in module QUILLET' ||
  fail "BIG.ZIP not reported as failed"

[ "$(cat "$board/FILES/GAMES/GAME.ZIP")" = 'game bytes' ] || fail "GAME.ZIP not in the database"
[ "$(cat "$board/FILES/GAMES/TOOL.ZIP")" = 'tool bytes' ] || fail "tool.zip not in the database"
[ "$(cat "$board/FILES/GAMES/TAKEN.ZIP")" = 'taken' ] || fail "the taken file changed"
for gone in GAME.ZIP GAME.ZIP.desc tool.zip CTRL.ZIP CTRL.ZIP.desc TAKEN.ZIP EMPTY.ZIP; do
  [ ! -e "$incoming/$gone" ] || fail "$gone left in the incoming directory"
done
for kept in TAKEN.ZIP TAKEN.ZIP.desc EMPTY.ZIP; do
  [ -f "$refused/$kept" ] || fail "$kept not kept among the refused"
done
[ -f "$incoming/BIG.ZIP" ] || fail "BIG.ZIP not kept in place"

while IFS='|' read -r encoded report; do
  name=$(printf '%b' "$encoded")
  has_line "$report" || fail "no line: $report"
  [ -f "$refused/$name" ] && [ -f "$refused/$name.desc" ] || fail "$report: not among the refused"
  [ ! -e "$incoming/$name" ] && [ ! -e "$incoming/$name.desc" ] || fail "$report: left in place"
done <<EOF
$cases
EOF

# quillet ran for the plain names only, each passed through the hook's own
# drive (the highest one free) with the description as one argument.
runs=$(sort "$work/runs")
expected='3 Y:\BIG.ZIP
3 Y:\EMPTY.ZIP
3 Y:\tool.zip
4 Y:\CTRL.ZIP
4 Y:\GAME.ZIP
4 Y:\TAKEN.ZIP'
[ "$runs" = "$expected" ] || fail "quillet ran as
$runs
not as
$expected"

# Nothing but the uploads reached the file directories, and the user file
# stayed where it was, unchanged.
placed=$(cd "$board/FILES" && find . -type f | sort)
[ "$placed" = './GAMES/CTRL.ZIP
./GAMES/GAME.ZIP
./GAMES/TAKEN.ZIP
./GAMES/TOOL.ZIP' ] || fail "the file directories hold
$placed"
[ "$(cksum <"$board/DATA/USERFILE.DAT")" = "$userfile" ] || fail "USERFILE.DAT changed"

# Descriptions are stored without their control characters and with their
# blanks as typed; only the first line counts.
entries=$(cd "$board" && "$catalogue" --files DB/GAMES.DAT DB/GAMES.BIN)
printf '%s\n' "$entries" | grep -qF 'A FINE GAME' || fail "the description of GAME.ZIP was not stored"
printf '%s\n' "$entries" | grep -qxF '  short description  TWO  BLANKSAND[1MBOLD GAMES' ||
  fail "the description of CTRL.ZIP was not stored whole and without its control characters"
! printf '%s\n' "$entries" | grep -q 'SECOND LINE' || fail "the second line of a .desc was stored"
! LC_ALL=C grep -aq "$(printf '[\t\033\177]')" "$board/DB/GAMES.BIN" ||
  fail "a control character reached GAMES.BIN"

# The names that cmd.exe reads as operators or wildcards, as the Windows
# hook's test has them. DOS takes ! % ^ & ( ), so those are uploaded under
# their own names, with descriptions that hold the same characters stored
# as typed; | < > * ? it refuses, each file alone (G*.ZIP and T?OL.ZIP
# match names already uploaded).
hostile=$board/UP2
mkdir "$hostile"
taken_names='!BANG.ZIP
A!B!C.ZIP
%%.ZIP
%PATH%.ZIP
100%.ZIP
A&B.ZIP
C^D.ZIP
A^&B.ZIP
(A)!.ZIP'
refused_names='A|B.ZIP
A<B.ZIP
A>B.ZIP
G*.ZIP
T?OL.ZIP'
printf '%s\n%s\n' "$taken_names" "$refused_names" | while IFS= read -r name; do
  printf 'hostile bytes' >"$hostile/$name"
  printf 'Hostile !x! %%PATH%% ^c|d &e <f> %s\n' "$name" >"$hostile/$name.desc"
done
set +e
output=$("$hook" "$board" "$hostile" GAMES 2>&1)
code=$?
set -e
echo "$output"
[ "$code" -eq 0 ] || fail "hook exited with $code for the hostile names, not 0"
while IFS= read -r name; do
  has_line "uploaded $name" || fail "$name not reported uploaded"
  [ "$(cat "$board/FILES/GAMES/$name" 2>/dev/null)" = 'hostile bytes' ] || fail "$name not in the database"
  [ ! -e "$hostile/$name" ] && [ ! -e "$hostile/$name.desc" ] || fail "$name left in the incoming directory"
done <<EOF
$taken_names
EOF
while IFS= read -r name; do
  has_line "refused $name: not a plain DOS 8.3 name: a character DOS refuses (\" + , ; < = > [ ] | : * ?)" ||
    fail "$name not refused for its character"
  [ -f "$hostile/refused/$name" ] && [ -f "$hostile/refused/$name.desc" ] || fail "$name not among the refused"
done <<EOF
$refused_names
EOF
[ "$(cat "$board/FILES/GAMES/GAME.ZIP")" = 'game bytes' ] && [ "$(cat "$board/FILES/GAMES/TOOL.ZIP")" = 'tool bytes' ] ||
  fail "a wildcard name reached the files it matches"
[ "$(ls -A "$hostile")" = refused ] || fail "the hook left files in the incoming directory: $(ls -A "$hostile")"
entries=$(cd "$board" && "$catalogue" --files DB/GAMES.DAT DB/GAMES.BIN)
while IFS= read -r name; do
  upper=$(printf '%s' "$name" | tr a-z A-Z)
  printf '%s\n' "$entries" | grep -qxF "  short description  HOSTILE !X! %PATH% ^C|D &E <F> $upper" ||
    fail "the description of $name was not stored as typed"
done <<EOF
$taken_names
EOF

# In a directory that is no board, the first run says so and the hook stops:
# no upload is filed among the refused for a fault of the set-up.
notaboard=$work/notaboard
waiting=$work/waiting
mkdir "$notaboard" "$waiting"
printf 'a bytes' >"$waiting/A.ZIP"
echo 'A' >"$waiting/A.ZIP.desc"
printf 'b bytes' >"$waiting/B.ZIP"
: >"$work/runs"
set +e
output=$("$hook" "$notaboard" "$waiting" GAMES 2>&1)
code=$?
set -e
echo "$output"
diagnostics=$(cd "$notaboard" && QUILLET_DRIVE_Y="$waiting" QUILLET_UPLOAD_DIRS='Y:\' \
  "$quillet" /M 'Y:\A.ZIP' GAMES A 2>&1 >/dev/null | tr -d '\r' | grep -v '^$' || true)

[ "$code" -eq 2 ] || fail "hook exited with $code in a directory that is no board, not 2"
[ "$(cat "$waiting/A.ZIP")" = 'a bytes' ] && [ -f "$waiting/A.ZIP.desc" ] && [ -f "$waiting/B.ZIP" ] ||
  fail "the hook moved a file while the board was not set up"
[ ! -e "$waiting/refused" ] || fail "the hook filed uploads among the refused while the board was not set up"
[ "$(wc -l <"$work/runs")" -eq 1 ] || fail "the hook went on after quillet said the board is not set up"
has_line 'upload-hook: stopped at A.ZIP: Error - MAIN.CFG is missing.' || fail "the stop names neither file nor cause"
while IFS= read -r line; do
  [ -z "$line" ] || has_line "$line" || fail "quillet's diagnostic was not passed on: $line"
done <<EOF
$diagnostics
EOF
echo "upload hook: ok"
