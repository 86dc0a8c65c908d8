#!/bin/sh
# import_test.sh WINE IMPORT_EXE WRITE_ARCHIVES_EXE LINUX_BUILD WINEPREFIX:
# quillet-import.exe under wine against the Linux build's quillet-import.
# Both import one folder (a ZIP, a 7z, a .tar.gz, a .tar.bz2 and a .tar.xz,
# each carrying a FILE_ID.DIZ, and a text whose name DOS cannot spell) into
# a sample board of their own; the boards
# must then hold the same files with the same bytes, but for each entry's
# upload time and stamp.
set -u
wine=$1 exe=$2 writer=$3 linux=$4 prefix=$5
export WINEPREFIX=$prefix WINEDEBUG=-all TZ=UTC
failures=0
fail() {
  printf "FAIL: %s\n" "$*" >&2
  failures=$((failures + 1))
}
for tool in quillet-import quillet-sample-board quillet-check quillet-list quillet-tic; do
  [ -x "$linux/$tool" ] || { echo "FAIL: $linux/$tool is missing: build the Linux build first" >&2; exit 1; }
done
work=$(mktemp -d)
board_drive=$prefix/dosdevices/i:
uploads_drive=$prefix/dosdevices/j:
trap 'rm -rf "$work" "$board_drive" "$uploads_drive"' EXIT

mkdir "$work/uploads"
"$linux/quillet-sample-board" "$work/linux" >/dev/null
"$linux/quillet-sample-board" "$work/windows" >/dev/null
# The drives are linked before wine starts: its server sees no drive that
# appears later.
ln -s "$work/windows" "$board_drive"
ln -s "$work/uploads" "$uploads_drive"
(cd "$work/uploads" && "$wine" "$writer" </dev/null) || fail "the archives were not written"
# The compressors Windows' libarchive has built in, through tar's.
mkdir "$work/members"
printf 'Packed with bzip2\r\n' >"$work/members/FILE_ID.DIZ"
printf 'notes\r\n' >"$work/members/NOTES.TXT"
tar -C "$work/members" -cjf "$work/uploads/notes.tar.bz2" FILE_ID.DIZ NOTES.TXT || fail "no .tar.bz2"
printf 'Packed with xz\r\n' >"$work/members/FILE_ID.DIZ"
tar -C "$work/members" -cJf "$work/uploads/more.tar.xz" FILE_ID.DIZ NOTES.TXT || fail "no .tar.xz"
# A name DOS cannot spell: each host reaches it its own way.
printf 'plain\r\n' >"$work/uploads/my file+1.txt"
[ "$(ls "$work/uploads" | sort | tr '\n' ' ')" = "docs.tar.gz more.tar.xz my file+1.txt notes.tar.bz2 space.zip tools.7z " ] ||
  fail "the upload folder holds $(ls "$work/uploads")"

# docs.tar.gz and my file+1.txt are no 8.3 names: both give each the same
# short one.
(cd "$work/linux" && "$linux/quillet-import" --short-names UTILS "$work/uploads" \
  >"$work/linux.out" 2>"$work/linux.err" </dev/null); linux_status=$?
before=$(date +%s)
(cd "$work/windows" && "$wine" "$exe" --short-names UTILS 'J:\' \
  >"$work/windows.out" 2>"$work/windows.err" </dev/null); windows_status=$?
after=$(date +%s)
[ "$linux_status" -eq 0 ] || { cat "$work/linux.out" "$work/linux.err" >&2; fail "the Linux import exited with $linux_status"; }
[ "$windows_status" -eq 0 ] ||
  { cat "$work/windows.out" "$work/windows.err" >&2; fail "quillet-import.exe exited with $windows_status"; }

(cd "$work/linux" && find . -type f | sort) >"$work/linux.files"
(cd "$work/windows" && find . -type f | sort) >"$work/windows.files"
diff "$work/linux.files" "$work/windows.files" >&2 || fail "the boards hold different files"
# On disk as the host names them (the entries say SPACE.ZIP).
for name in SPACE.ZIP TOOLS.7Z DOCS~1.TGZ NOTES~1.TBZ MORE~1.TXZ MYFILE~1.TXT; do
  grep -qix "./FILES/UTILS/$name" "$work/windows.files" || fail "$name is not in the database's directory"
done
# Each entry's UploadTime (4 bytes at 252) and UploadStamp (40 bytes at
# 334) tell when the run was; every other byte must match.
while read -r file; do
  [ -f "$work/windows/$file" ] || continue
  if [ "$file" = ./DB/UTILS.DAT ]; then
    cmp -l "$work/linux/$file" "$work/windows/$file" | awk '
      { at = ($1 - 1) % 582; if (!((at >= 252 && at < 256) || (at >= 334 && at < 374))) bad = bad " " $1 - 1 }
      END { if (bad != "") { print "bytes differ at" bad; exit 1 } }' >&2 || fail "$file differs"
    [ "$(wc -c <"$work/windows/$file")" -eq $((6 * 582)) ] || fail "$file holds no six entries"
  else
    cmp "$work/linux/$file" "$work/windows/$file" >&2 || fail "$file differs"
  fi
done <"$work/linux.files"
# The descriptions are the archives' own.
for text in 'Space Trader v2.1' 'Trade across 40 systems' 'For MS-DOS 3.3 and up' 'Collected docs, 1993' \
  'Packed with bzip2' 'Packed with xz'; do
  grep -q "$text" "$work/windows/DB/UTILS.BIN" 2>/dev/null || fail "the descriptions lack \"$text\""
done
for record in 0 1 2 3 4 5; do
  stamp=$(od -An -tu4 -j$((record * 582 + 252)) -N4 "$work/windows/DB/UTILS.DAT" | tr -d ' ')
  [ -n "$stamp" ] && [ "$stamp" -ge "$before" ] && [ "$stamp" -le $((after + 1)) ] ||
    fail "entry $record: UploadTime $stamp is not between $before and $after"
done

# No scanner on Windows: --scan is refused, and nothing is written.
(cd "$work/windows" && find . -type f -exec cksum {} + | sort) >"$work/before.sums"
(cd "$work/windows" && "$wine" "$exe" --scan 'scanner --all' UTILS 'J:\' \
  >"$work/scan.out" 2>"$work/scan.err" </dev/null); scan_status=$?
[ "$scan_status" -eq 2 ] || fail "quillet-import.exe --scan exited with $scan_status, not 2"
grep -q '^quillet-import: --scan is not supported on this system' "$work/scan.err" ||
  fail "quillet-import.exe --scan said: $(cat "$work/scan.err")"
(cd "$work/windows" && find . -type f -exec cksum {} + | sort) >"$work/after.sums"
cmp -s "$work/before.sums" "$work/after.sums" || fail "quillet-import.exe --scan changed the board"

# ---- From another directory: --board, a --log named with backslashes,
# and a folder whose name DOS cannot take ----
mkdir "$work/uploads/new uploads+1" "$work/uploads/logs" "$work/elsewhere"
printf 'fresh\r\n' >"$work/uploads/new uploads+1/FRESH.TXT"
(cd "$work/linux" && "$linux/quillet-import" GAMES "$work/uploads/new uploads+1" \
  >"$work/linux.out" 2>"$work/linux.err" </dev/null); linux_status=$?
(cd "$work/elsewhere" && "$wine" "$exe" --board 'I:\' --log 'J:\logs\import.log' GAMES 'J:\new uploads+1' \
  >"$work/windows.out" 2>"$work/windows.err" </dev/null); windows_status=$?
[ "$linux_status" -eq 0 ] || { cat "$work/linux.out" "$work/linux.err" >&2; fail "--board: the Linux import exited with $linux_status"; }
[ "$windows_status" -eq 0 ] ||
  { cat "$work/windows.out" "$work/windows.err" >&2; fail "--board: quillet-import.exe exited with $windows_status"; }
cmp "$work/linux.out" "$work/windows.out" >&2 || fail "--board: the output differs"
cmp "$work/uploads/new uploads+1/FRESH.TXT" "$work/windows/FILES/GAMES/FRESH.TXT" >&2 ||
  fail "--board: FRESH.TXT is not in the board's GAMES directory"
cmp -l "$work/linux/DB/GAMES.DAT" "$work/windows/DB/GAMES.DAT" | awk '
  { at = ($1 - 1) % 582; if (!((at >= 252 && at < 256) || (at >= 334 && at < 374))) bad = bad " " $1 - 1 }
  END { if (bad != "") { print "bytes differ at" bad; exit 1 } }' >&2 || fail "--board: DB/GAMES.DAT differs"
[ -z "$(ls "$work/elsewhere")" ] || fail "--board: the import wrote $(ls "$work/elsewhere") where it was started"
grep -q "	GAMES	FRESH.TXT	added #" "$work/uploads/logs/import.log" 2>/dev/null ||
  fail "--log: J:\\logs\\import.log holds no line for FRESH.TXT"

# The other programs that take --board find the board there too.
printf 'GAMESECHO GAMES\r\n' >"$work/uploads/areas.txt"
mkdir "$work/uploads/inbound"
for run in "quillet-check:--board I:\\" "quillet-list:--board I:\\ GAMES" \
  "quillet-tic:--board I:\\ --areas J:\\areas.txt J:\\inbound"; do
  program=${run%%:*} args=${run#*:}
  linux_args=$(printf '%s' "$args" | sed "s|I:\\\\|$work/linux|; s|J:\\\\|$work/uploads/|g")
  # shellcheck disable=SC2086
  (cd "$work/elsewhere" && "$linux/$program" $linux_args >"$work/linux.out" 2>&1 </dev/null); linux_status=$?
  # shellcheck disable=SC2086
  (cd "$work/elsewhere" && "$wine" "$(dirname "$exe")/$program.exe" $args >"$work/windows.out" 2>&1 </dev/null)
  windows_status=$?
  [ "$linux_status" -eq 0 ] || { cat "$work/linux.out" >&2; fail "$program $linux_args exited with $linux_status"; }
  [ "$windows_status" -eq 0 ] || { cat "$work/windows.out" >&2; fail "$program.exe $args exited with $windows_status"; }
  cmp "$work/linux.out" "$work/windows.out" >&2 || fail "$program.exe $args: the output differs"
done
(cd "$work/elsewhere" && "$wine" "$(dirname "$exe")/quillet-hold.exe" --board 'I:\' -- \
  'C:\windows\system32\cmd.exe' /c exit 7 >"$work/windows.out" 2>&1 </dev/null); windows_status=$?
[ "$windows_status" -eq 7 ] || { cat "$work/windows.out" >&2; fail "quillet-hold.exe --board exited with $windows_status, not the command's 7"; }
[ -z "$(ls "$work/elsewhere")" ] || fail "--board: $(ls "$work/elsewhere") was written where the programs were started"

# ---- Texts and paths past ASCII, through every program: each reads its
# wide command line, so what code page 437 has is spelt as the board
# spells it (the test runs in a UTF-8 locale, which both hosts read) ----
bin=$(dirname "$exe")
(cd "$work/elsewhere" && "$wine" "$bin/quillet-sample-board.exe" 'J:\Nëw' >"$work/windows.out" 2>&1 </dev/null) ||
  { cat "$work/windows.out" >&2; fail "quillet-sample-board.exe J:\\Nëw failed"; }
[ -f "$work/uploads/Nëw/INCOMING/HELLO.TXT" ] || fail "quillet-sample-board.exe wrote no board into Nëw"
"$linux/quillet-sample-board" "$work/linux-accented" >/dev/null
mkdir "$work/uploads/földer"
printf 'accented\r\n' >"$work/uploads/földer/NOTES.TXT"
: >"$work/uploads/földer/EMPTY.TXT"
(cd "$work/linux-accented" && "$linux/quillet-import" --description 'Café ½ naïve' GAMES "$work/uploads/földer" \
  >"$work/linux.out" 2>&1 </dev/null)
[ $? -eq 1 ] || { cat "$work/linux.out" >&2; fail "the Linux import of földer did not add one file and skip one"; }
(cd "$work/elsewhere" && "$wine" "$exe" --board 'J:\Nëw' --description 'Café ½ naïve' GAMES 'J:\földer' \
  >"$work/windows.out" 2>&1 </dev/null)
[ $? -eq 1 ] || { cat "$work/windows.out" >&2; fail "quillet-import.exe of J:\\földer did not add one file and skip one"; }
# The host path of a skipped file has Windows' separator only.
skipped=$(LC_ALL=C grep -a '^skipped .*EMPTY\.TXT' "$work/windows.out")
[ -n "$skipped" ] && [ "$skipped" = "$(printf '%s' "$skipped" | tr -d /)" ] ||
  fail "quillet-import.exe named the skipped file as: $skipped, in: $(cat "$work/windows.out")"
printf 'Caf\202 \253 na\213ve' >"$work/accented.expected"
head -c 12 "$work/uploads/Nëw/DB/GAMES.BIN" | cmp - "$work/accented.expected" >&2 ||
  fail "quillet-import.exe stored the description as $(head -c 12 "$work/uploads/Nëw/DB/GAMES.BIN" | od -An -tx1)"
cmp "$work/linux-accented/DB/GAMES.BIN" "$work/uploads/Nëw/DB/GAMES.BIN" >&2 ||
  fail "the two hosts stored the accented description differently"
for run in "quillet-check:--board J:\Nëw" "quillet-list:--board J:\Nëw --output J:\lïst.txt GAMES" \
  "quillet-catalogue:--files J:\Nëw\DB\GAMES.DAT J:\Nëw\DB\GAMES.BIN" \
  "quillet-tic:--board J:\Nëw --areas J:\areas.txt J:\inbound" \
  "quillet-hold:--board J:\Nëw -- C:\windows\system32\cmd.exe /c exit 0"; do
  program=${run%%:*} args=${run#*:}
  # shellcheck disable=SC2086
  (cd "$work/elsewhere" && "$wine" "$bin/$program.exe" $args >"$work/windows.out" 2>&1 </dev/null)
  windows_status=$?
  [ "$windows_status" -eq 0 ] || { cat "$work/windows.out" >&2; fail "$program.exe $args exited with $windows_status"; }
done
grep -q 'NOTES.TXT' "$work/uploads/lïst.txt" 2>/dev/null || fail "quillet-list.exe wrote no lïst.txt listing NOTES.TXT"

[ "$failures" -eq 0 ] && echo "quillet-import.exe matches $linux/quillet-import"
[ "$failures" -eq 0 ]
