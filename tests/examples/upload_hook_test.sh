#!/bin/sh
# upload_hook_test.sh QUILLET_IMPORT SAMPLE_BOARD HOOK: runs the example
# upload hook on a fresh sample board and checks what it uploaded (under
# the DOS names the import gives), refused (with the reasons beside the
# files), credited and left in place; that two overlapping runs never work
# the same files; that a scanner goes through to the import; that a name
# DOS cannot take is refused under an interpreter COMSPEC names; that an
# uploader who exchanges her uploads, or the hook's own directory, for
# links as the import starts gets no private file moved; that a name with
# "\n" or "\c" forges no line; that what a killed run left is filed; and
# that a board or an uploader that is wrong moves nothing.
set -eu
import=$1
make_board=$2
hook=$3
case $import in /*) ;; *) import=$PWD/$import ;; esac
catalogue=${import%/*}/quillet-catalogue
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
command -v zip >/dev/null || fail "zip is missing (it writes the test's archive)"

for letter in A B C D E F G H I J K L M N O P Q R S T U V W X Y Z; do
  unset "QUILLET_DRIVE_$letter"
done
unset QUILLET_UPLOAD_DIRS COMSPEC QUILLET_SCAN QUILLET_LOG
board=$work/board
"$make_board" "$board" >/dev/null
# A second user, to credit: the first record with another name.
head -c 1048 "$board/DATA/USERFILE.DAT" >"$work/user"
printf '%-40s' 'Jane Uploader' | dd of="$work/user" conv=notrunc 2>/dev/null
cat "$work/user" >>"$board/DATA/USERFILE.DAT"

# Every real run of the import is logged; while $work/hold exists a run
# waits, and a run that starts while another is inside says so.
cat >"$work/quillet-import" <<'EOF'
#!/bin/sh
case " $* " in *" --dry-run "*) exec "$QUILLET_TEST_REAL" "$@" ;; esac
# An uploader's move at the last moment before the import starts.
[ ! -e "$QUILLET_TEST_WORK/swap" ] || sh "$QUILLET_TEST_WORK/swap"
[ ! -e "$QUILLET_TEST_WORK/busy" ] || echo overlap >>"$QUILLET_TEST_WORK/runs"
: >"$QUILLET_TEST_WORK/busy"
echo run >>"$QUILLET_TEST_WORK/runs"
while [ -e "$QUILLET_TEST_WORK/hold" ]; do sleep 0.05; done
"$QUILLET_TEST_REAL" "$@"
code=$?
rm -f "$QUILLET_TEST_WORK/busy"
exit $code
EOF
chmod +x "$work/quillet-import"
export QUILLET_IMPORT="$work/quillet-import" QUILLET_TEST_REAL="$import" QUILLET_TEST_WORK="$work"

run_hook() {
  set +e
  output=$("$hook" "$@" 2>&1)
  code=$?
  set -e
  echo "$output"
}
has_line() {
  printf '%s\n' "$output" | grep -qxF -- "$1"
}
# Whether the output has "uploaded NAME as DOSNAME #N" for this start.
has_upload() {
  printf '%s\n' "$output" | START="$1 #" awk 'index($0, ENVIRON["START"]) == 1 { found = 1 } END { exit !found }'
}
entries() {
  (cd "$board" && "$catalogue" "$1")
}

# A name catalogued in another database already, and a file too large for
# the board's fields, which fails and stays.
mkdir "$work/earlier"
printf 'tool bytes' >"$work/earlier/TOOL.ZIP"
"$import" --board "$board" UTILS "$work/earlier/TOOL.ZIP" >/dev/null

incoming=$work/incoming
refused=$incoming/refused
mkdir "$incoming" "$work/diz"
printf 'game bytes' >"$incoming/GAME.ZIP"
echo 'A fine game' >"$incoming/GAME.ZIP.desc"
printf 'Two  blanks\tand\033[1mbold\177 GAMES\r\nsecond line\n' >"$incoming/CTRL.ZIP.desc"
printf 'ctrl bytes' >"$incoming/CTRL.ZIP"
# The archive's FILE_ID.DIZ comes before the .desc.
echo 'From the archive' >"$work/diz/FILE_ID.DIZ"
(cd "$work/diz" && zip -q "$incoming/DIZ.ZIP" FILE_ID.DIZ)
echo 'From the desc' >"$incoming/DIZ.ZIP.desc"
printf 'PK\003\004\024\000\000\000\010\000not deflated at all' >"$incoming/BROKEN.ZIP"
echo 'Broken' >"$incoming/BROKEN.ZIP.desc"
printf 'another tool' >"$incoming/tool.zip"
truncate -s 2G "$incoming/BIG.ZIP"
ln -s "$board/DATA/USERFILE.DAT" "$incoming/LINK.ZIP"
printf 'board list' >"$incoming/files.bbs"
: >"$incoming/.partial"

# Each name, as printf %b writes it, and what the hook says of it: an
# upload names the file it took under its own name and the DOS name the
# import gave it (its bytes are checked there); a refusal names the reason
# that goes beside the file.
cases='my game+1.zip|uploaded my game+1.zip as MYGAME~1.ZIP
A;B=C[1].ZIP|uploaded A;B=C[1].ZIP as A_B_C_~1.ZIP
WHAT?.ZIP|uploaded WHAT?.ZIP as WHAT_~1.ZIP
A_B.ZIP|uploaded A_B.ZIP as A_B.ZIP
A B.ZIP|uploaded A B.ZIP as AB~1.ZIP
long-name-here.zip|uploaded long-name-here.zip as LONG-N~1.ZIP
Dup.zip|uploaded Dup.zip as DUP~1.ZIP
DUP.ZIP|uploaded DUP.ZIP as DUP.ZIP
%PATH%!.ZIP|uploaded %PATH%!.ZIP as %PATH%!.ZIP
A&B^C.ZIP|uploaded A&B^C.ZIP as A&B^C.ZIP
ESC\0033[2J.ZIP|refused ESC?[2J.ZIP: its name holds a control character or a backslash
TAB\tTAB.ZIP|refused TAB?TAB.ZIP: its name holds a control character or a backslash
NEW\nLINE.ZIP|refused NEW?LINE.ZIP: its name holds a control character or a backslash
X\\..\\DATA\\USERFILE.DAT|refused X\..\DATA\USERFILE.DAT: its name holds a control character or a backslash'
each_case() {
  printf '%s\n' "$cases" | while IFS='|' read -r encoded report; do
    "$@" "$(printf '%b' "$encoded")" "$report"
  done
}
write_case() {
  printf 'bytes of %s' "$1" >"$incoming/$1"
}
each_case write_case

run_hook --settle 0 --uploader 'Jane Uploader' "$work/board" "$incoming" GAMES
[ "$code" -eq 1 ] || fail "the hook exited with $code, not 1 for the failed upload"

check_case() {
  name=$1 report=$2
  case $report in
    uploaded*) has_upload "$report" || fail "no line: $report #N" ;;
    *) has_line "$report" || fail "no line: $report" ;;
  esac
  [ ! -e "$incoming/$name" ] || fail "$report: $name left in place"
  case $report in
    uploaded*)
      dos=${report##* as }
      [ "$(cat "$board/FILES/GAMES/$dos")" = "bytes of $name" ] || fail "$report: not in the database"
      entries GAMES | grep -qxF "  file name          $dos" || fail "$report: not catalogued"
      ;;
    refused*)
      [ "$(cat "$refused/$name")" = "bytes of $name" ] || fail "$report: not among the refused"
      [ "$(cat "$refused/$name.reason")" = "${report#*: }" ] || fail "$report: the reason beside it differs"
      ;;
  esac
}
each_case check_case
! printf '%s\n' "$output" | grep -q '^renamed ' || fail "the hook renamed an upload itself"

# Uploads, with their descriptions: an archive's own first, else the first
# line of the .desc without its control characters, its blanks as typed.
for name in GAME.ZIP CTRL.ZIP DIZ.ZIP; do
  has_upload "uploaded $name as $name" || fail "$name not uploaded"
done
[ "$(cat "$board/FILES/GAMES/GAME.ZIP")" = 'game bytes' ] || fail "GAME.ZIP not in the database"
for gone in GAME.ZIP GAME.ZIP.desc CTRL.ZIP CTRL.ZIP.desc DIZ.ZIP DIZ.ZIP.desc; do
  [ ! -e "$incoming/$gone" ] || fail "$gone left in the incoming directory"
done
games=$(entries GAMES)
for description in 'A fine game' 'Two  blanksand[1mbold GAMES' 'From the archive'; do
  printf '%s\n' "$games" | grep -qxF "  short description  $description" || fail "no description: $description"
done
! printf '%s\n' "$games" | grep -q 'second line\|From the desc' || fail "a description came from the wrong place"
! LC_ALL=C grep -aq "$(printf '[\t\033\177]')" "$board/DB/GAMES.BIN" || fail "a control character reached GAMES.BIN"
# Every upload of the run is credited to the uploader.
[ "$(printf '%s\n' "$games" | grep -c '^  uploaded by        ')" -eq \
  "$(printf '%s\n' "$games" | grep -cxF '  uploaded by        Jane Uploader')" ] ||
  fail "an upload is not credited to Jane Uploader"

# Refusals: the file, its .desc and the reason, side by side.
for refusal in 'BROKEN.ZIP|damaged archive: *' 'tool.zip|duplicate of UTILS:TOOL.ZIP' \
  'LINK.ZIP|a symbolic link' 'files.bbs|a description list, which the import never catalogues'; do
  name=${refusal%%|*} reason=${refusal#*|}
  has_line "refused $name: $(cat "$refused/$name.reason" 2>/dev/null)" || fail "$name: no refusal line"
  case $(cat "$refused/$name.reason") in $reason) ;; *) fail "$name refused for $(cat "$refused/$name.reason")" ;; esac
  [ -e "$refused/$name" ] || [ -L "$refused/$name" ] || fail "$name not among the refused"
  [ ! -e "$incoming/$name" ] && [ ! -L "$incoming/$name" ] || fail "$name left in place"
done
[ -f "$refused/BROKEN.ZIP.desc" ] || fail "the .desc of BROKEN.ZIP did not go with it"
[ "$(cat "$board/FILES/UTILS/TOOL.ZIP")" = 'tool bytes' ] || fail "the earlier TOOL.ZIP changed"

# A failure: the file stays, and says why on standard error.
printf '%s\n' "$output" | grep -q '^failed BIG.ZIP: .*2 GiB or more' || fail "BIG.ZIP not reported as failed"
[ -f "$incoming/BIG.ZIP" ] || fail "BIG.ZIP not kept in place"
[ -e "$incoming/.partial" ] || fail "a dot name was touched"
# Nothing else stays, under its own name or another.
[ "$(LC_ALL=C ls -A "$incoming")" = "$(printf '.partial\nBIG.ZIP\nrefused')" ] ||
  fail "the incoming directory holds more than it should: $(LC_ALL=C ls -A "$incoming")"
rm "$incoming/BIG.ZIP"

# A second run over what is left finds nothing to do, and credits the
# first user without an uploader.
run_hook --settle 0 "$work/board" "$incoming" GAMES
[ "$code" -eq 0 ] && [ -z "$output" ] || fail "a second run over nothing new said $output ($code)"
printf 'late bytes' >"$incoming/LATE.ZIP"
run_hook --settle 0 "$work/board" "$incoming" GAMES
has_upload 'uploaded LATE.ZIP as LATE.ZIP' || fail "LATE.ZIP not uploaded"
entries GAMES | grep -A4 -xF '  file name          LATE.ZIP' | grep -qxF '  uploaded by        Sample Sysop' ||
  fail "LATE.ZIP not credited to the first user"

# A second refusal of a name keeps the first one and its reason.
printf 'PK\003\004\024\000\000\000\010\000not deflated again' >"$incoming/BROKEN.ZIP"
printf 'Broken again\n' >"$incoming/BROKEN.ZIP.desc"
run_hook --settle 0 "$work/board" "$incoming" GAMES
has_line "refused BROKEN.ZIP: $(cat "$refused/BROKEN.ZIP.2.reason" 2>/dev/null)" ||
  fail "the second BROKEN.ZIP was not refused"
grep -q 'not deflated again' "$refused/BROKEN.ZIP.2" || fail "the second BROKEN.ZIP is not kept as BROKEN.ZIP.2"
[ "$(cat "$refused/BROKEN.ZIP.2.desc")" = 'Broken again' ] || fail "the second .desc is not kept beside it"
[ -s "$refused/BROKEN.ZIP.2.reason" ] || fail "the second refusal has no reason"
grep -q 'not deflated at all' "$refused/BROKEN.ZIP" || fail "the first BROKEN.ZIP was overwritten"

# A file still being written waits, under its own name, for a later run;
# one that has settled is taken, with a DOS name of its own or not.
printf 'settled' >"$incoming/SETTLED.ZIP"
printf 'settled' >"$incoming/settled one.zip"
sleep 3.3
printf 'fresh' >"$incoming/FRESH.ZIP"
printf 'fresh' >"$incoming/fresh one.zip"
run_hook --settle 3 "$work/board" "$incoming" GAMES
[ "$code" -eq 0 ] || fail "a run that only uploaded and waited exited with $code"
has_upload 'uploaded SETTLED.ZIP as SETTLED.ZIP' || fail "SETTLED.ZIP not uploaded"
has_upload 'uploaded settled one.zip as SETTLE~1.ZIP' || fail "settled one.zip not uploaded"
has_line 'waiting FRESH.ZIP: still being written' || fail "FRESH.ZIP did not wait"
has_line 'waiting fresh one.zip: still being written' || fail "fresh one.zip did not wait"
[ -f "$incoming/FRESH.ZIP" ] && [ -f "$incoming/fresh one.zip" ] || fail "a file still being written was moved"
rm "$incoming/FRESH.ZIP" "$incoming/fresh one.zip"

# Two overlapping runs: the first holds its import until told; the second
# waits for the first to end, then files only what is left.
for n in 1 2 3; do printf 'first %s' "$n" >"$incoming/FIRST$n.ZIP"; done
: >"$work/runs"
: >"$work/hold"
"$hook" --settle 0 "$work/board" "$incoming" GAMES >"$work/out1" 2>&1 &
first=$!
tries=0
while [ ! -e "$work/busy" ]; do
  tries=$((tries + 1))
  [ "$tries" -le 400 ] || fail "the first run never started its import"
  sleep 0.05
done
printf 'second' >"$incoming/SECOND.ZIP"
"$hook" --settle 0 "$work/board" "$incoming" GAMES >"$work/out2" 2>&1 &
second=$!
sleep 0.5
kill -0 "$second" 2>/dev/null || fail "the second run ended while the first held its lock: $(cat "$work/out2")"
rm "$work/hold"
wait "$first" || fail "the first run failed: $(cat "$work/out1")"
wait "$second" || fail "the second run failed: $(cat "$work/out2")"
cat "$work/out1" "$work/out2"
! grep -q overlap "$work/runs" || fail "the two runs imported at once"
grep -qxF "upload-hook: another run is filing $(cd "$incoming" && pwd -P); waiting for it to end" "$work/out2" ||
  fail "the second run did not say it waits"
for n in 1 2 3; do
  grep -q "^uploaded FIRST$n.ZIP as FIRST$n.ZIP #" "$work/out1" || fail "FIRST$n.ZIP not uploaded by the first run"
  ! grep -q "FIRST$n" "$work/out2" || fail "the second run worked FIRST$n.ZIP too"
done
grep -q '^uploaded SECOND.ZIP as SECOND.ZIP #' "$work/out2" || fail "the second run did not upload SECOND.ZIP"
! grep -q SECOND "$work/out1" || fail "the first run worked SECOND.ZIP, which came after its listing"
[ "$(entries GAMES | grep -c '^  file name          FIRST\|^  file name          SECOND')" -eq 4 ] ||
  fail "the overlapping runs did not catalogue each file once"

# The scanner goes through to the import, its quoted words whole, for the
# files taken together and for one taken with its description: a clean
# file is catalogued, one the scanner refuses goes among the refused.
cat >"$work/scanner" <<'EOF'
#!/bin/sh
# scanner MARK FILE: refuses FILE when it holds MARK.
printf '%s\n' "$*" >>"$QUILLET_TEST_WORK/scanned"
! grep -qF -- "$1" "$2"
EOF
chmod +x "$work/scanner"
scanned=$work/scanned-incoming
mkdir "$scanned"
printf 'clean bytes' >"$scanned/CLEAN.ZIP"
printf 'bytes with BAD MARK inside' >"$scanned/INFECTED.ZIP"
echo 'Infected' >"$scanned/INFECTED.ZIP.desc"
run_hook --settle 0 --scan "'$work/scanner' 'BAD MARK'" "$board" "$scanned" GAMES
[ "$code" -eq 0 ] || fail "a scanned run exited with $code"
has_upload 'uploaded CLEAN.ZIP as CLEAN.ZIP' || fail "CLEAN.ZIP not uploaded past the scanner"
[ "$(cat "$board/FILES/GAMES/CLEAN.ZIP")" = 'clean bytes' ] || fail "CLEAN.ZIP not in the database"
has_line 'refused INFECTED.ZIP: refused by the scanner' || fail "INFECTED.ZIP not refused by the scanner"
[ "$(cat "$scanned/refused/INFECTED.ZIP.reason")" = 'refused by the scanner' ] ||
  fail "the reason beside INFECTED.ZIP is not the scanner's"
[ -f "$scanned/refused/INFECTED.ZIP" ] && [ -f "$scanned/refused/INFECTED.ZIP.desc" ] ||
  fail "INFECTED.ZIP and its .desc are not among the refused"
[ ! -e "$board/FILES/GAMES/INFECTED.ZIP" ] && ! entries GAMES | grep -qxF '  file name          INFECTED.ZIP' ||
  fail "INFECTED.ZIP reached the board"
[ "$(grep -c '^BAD MARK /dev/fd/[0-9]*$' "$work/scanned")" -eq 2 ] ||
  fail "the scanner was not called once per file with its words whole: $(cat "$work/scanned")"

# Under an interpreter that COMSPEC names, a name DOS cannot take cannot
# be handed to it: the import skips the file, and it is refused with that
# reason, its .desc beside it; the interpreter is never started for it.
cat >"$work/interpreter" <<'EOF'
#!/bin/sh
echo started >>"$QUILLET_TEST_WORK/interpreted"
exit 1
EOF
chmod +x "$work/interpreter"
spaced=$work/spaced-incoming
mkdir "$spaced"
printf 'odd bytes' >"$spaced/odd name.zip"
echo 'Odd' >"$spaced/odd name.zip.desc"
export COMSPEC="$work/interpreter"
run_hook --settle 0 "$board" "$spaced" GAMES
unset COMSPEC
has_line "refused odd name.zip: $(cat "$spaced/refused/odd name.zip.reason" 2>/dev/null)" ||
  fail "odd name.zip was not refused under COMSPEC: $output"
case $(cat "$spaced/refused/odd name.zip.reason") in
  *'unset COMSPEC'*) ;;
  *) fail "odd name.zip refused for $(cat "$spaced/refused/odd name.zip.reason")" ;;
esac
[ "$(cat "$spaced/refused/odd name.zip")" = 'odd bytes' ] && [ -f "$spaced/refused/odd name.zip.desc" ] ||
  fail "odd name.zip and its .desc are not among the refused"
[ ! -e "$work/interpreted" ] || fail "the interpreter was started"

# An uploader who exchanges her upload for a link to a private file of the
# board's user once the hook has looked at it gets nothing of that file:
# the hook hands the import its own directory, never a name she can reach.
# Nor does moving that directory away and putting a link to the board
# user's private directory in its place: the hook reaches it by the
# descriptor it holds. Her links stay for the next run, which refuses them.
raced=$work/raced-incoming
mkdir "$raced" "$work/private"
printf 'the private key' >"$work/private/ID_RSA"
chmod 600 "$work/private/ID_RSA"
printf 'her upload' >"$raced/KEY.ZIP"
printf 'her second' >"$raced/KEY2.ZIP"
printf 'described\n' >"$raced/KEY2.ZIP.desc"
mkdir "$work/private/all" "$work/private/1"
printf 'the private notes' >"$work/private/all/NOTES.TXT"
printf 'private 1' >"$work/private/1/ONE.TXT"
cat >"$work/swap" <<EOF
for name in KEY.ZIP KEY2.ZIP; do
  rm -f "$raced/\$name"
  ln -s "$work/private/ID_RSA" "$raced/\$name"
  [ "\$(id -u)" -ne 0 ] || chown -h nobody "$raced/\$name"
done
for stage in "$raced"/.upload-hook.*; do
  mv "\$stage" "$work/moved-stage"
  ln -s "$work/private" "\$stage"
  [ "\$(id -u)" -ne 0 ] || chown -h nobody "\$stage"
done
rm -f "$work/swap"
EOF
run_hook --settle 0 "$board" "$raced" GAMES
[ "$code" -eq 0 ] || fail "the raced run exited with $code: $output"
[ "$(cat "$work/private/ID_RSA")" = 'the private key' ] &&
  [ "$(cat "$work/private/all/NOTES.TXT")" = 'the private notes' ] &&
  [ "$(cat "$work/private/1/ONE.TXT")" = 'private 1' ] &&
  [ "$(LC_ALL=C ls -A "$work/private")" = "$(printf '1\nID_RSA\nall')" ] ||
  fail "a private file was moved, or something put beside them: $(ls -AR "$work/private")"
! entries GAMES | grep -q 'ID_RSA\|NOTES\|ONE.TXT' || fail "a private file was catalogued"
has_upload 'uploaded KEY.ZIP as KEY.ZIP' && has_upload 'uploaded KEY2.ZIP as KEY2.ZIP' ||
  fail "the uploads staged before the exchange were not uploaded: $output"
[ "$(cat "$board/FILES/GAMES/KEY.ZIP")" = 'her upload' ] || fail "KEY.ZIP is not her upload"
[ -L "$raced/KEY.ZIP" ] && [ -L "$raced/KEY2.ZIP" ] || fail "her links did not stay in place"
run_hook --settle 0 "$board" "$raced" GAMES
has_line 'refused KEY.ZIP: a symbolic link' || fail "her link was not refused: $output"
[ "$(cat "$work/private/ID_RSA")" = 'the private key' ] || fail "the private file was moved"

# A name holding "\n" or "\c" forges no line, as dash's echo would let it.
forged=$work/forged-incoming
mkdir "$forged"
forger='a\nuploaded FAKE.ZIP as FAKE.ZIP #999 \c'
printf 'forged' >"$forged/$forger"
run_hook --settle 0 "$board" "$forged" GAMES
! printf '%s\n' "$output" | grep -q '^uploaded FAKE.ZIP' || fail "a name forged a line: $output"
has_line "refused $forger: its name holds a control character or a backslash" ||
  fail "the forger's name is not said as it is: $output"

# What a run stopped by a kill left in its stage goes back, and is filed.
stopped=$work/stopped-incoming
mkdir -p "$stopped/.upload-hook.left/all" "$stopped/.upload-hook.left/1"
printf 'left' >"$stopped/.upload-hook.left/all/LEFT.ZIP"
printf 'left with desc' >"$stopped/.upload-hook.left/1/DESC.ZIP"
printf 'Left described\n' >"$stopped/.upload-hook.left/1.desc"
run_hook --settle 0 "$board" "$stopped" GAMES
has_upload 'uploaded LEFT.ZIP as LEFT.ZIP' && has_upload 'uploaded DESC.ZIP as DESC.ZIP' ||
  fail "what a stopped run left was not filed: $output"
entries GAMES | grep -qxF '  short description  Left described' || fail "DESC.ZIP lost its .desc"
[ -z "$(ls -A "$stopped")" ] || fail "the stopped run's stage stays: $(ls -A "$stopped")"

# A board that is not set up, or an uploader it lacks, moves nothing: nothing
# is filed among the refused for a fault of the set-up.
waiting=$work/waiting
mkdir "$work/notaboard" "$waiting"
printf 'a bytes' >"$waiting/A.ZIP"
echo 'A' >"$waiting/A.ZIP.desc"
printf 'b bytes' >"$waiting/b c.zip"
printf 'c bytes' >"$waiting/$(printf 'C\001.ZIP')"
listing=$(ls -A "$waiting")
for attempt in notaboard 'Nobody Here'; do
  if [ "$attempt" = notaboard ]; then
    run_hook --settle 0 "$work/notaboard" "$waiting" GAMES
  else
    run_hook --settle 0 --uploader "$attempt" "$board" "$waiting" GAMES
  fi
  [ "$code" -eq 2 ] || fail "the hook exited with $code for $attempt, not 2"
  [ "$(ls -A "$waiting")" = "$listing" ] || fail "the hook moved a file for $attempt"
  has_line "upload-hook: the board or the command is not set up; the uploads stay in $(cd "$waiting" && pwd -P)" ||
    fail "the hook did not say why it stopped for $attempt"
done
has_line 'quillet-import: no user of DATA\USERFILE.DAT is named Nobody Here' ||
  fail "the import's own diagnostic was not passed on"
echo "upload hook: ok"
