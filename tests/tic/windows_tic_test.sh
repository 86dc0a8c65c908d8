#!/bin/sh
# windows_tic_test.sh WINE TIC_EXE LINUX_BUILD WINEPREFIX:
# quillet-tic.exe under wine against the Linux build's quillet-tic. Each
# catalogues one file echo's file and its TIC into a sample board of its
# own, the areas file named once by --areas and once by quillet.conf; the
# boards must then hold the same bytes, but for each entry's upload time
# and stamp, and each inbound nothing but what the bad TIC left.
set -u
wine=$1 exe=$2 linux=$3 prefix=$4
export WINEPREFIX=$prefix WINEDEBUG=-all TZ=UTC
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
for tool in quillet-tic quillet-sample-board; do
  [ -x "$linux/$tool" ] || { echo "FAIL: $linux/$tool is missing: build the Linux build first" >&2; exit 1; }
done
work=$(mktemp -d)
board_drive=$prefix/dosdevices/i:
inbound_drive=$prefix/dosdevices/j:
trap 'rm -rf "$work" "$board_drive" "$inbound_drive"' EXIT

# The CRC-32 of a file, as a TIC gives it: gzip's trailer holds it.
crc() { gzip -c "$1" | tail -c8 | head -c4 | od -An -tx4 | tr -d ' \n' | tr a-f A-F; }
# deliver DIR NAME TEXT: NAME and its TIC in the inbound DIR, as a tosser
# leaves them.
deliver() {
  printf '%s\r\n' "$3" >"$1/$2"
  size=$(wc -c <"$1/$2" | tr -d ' ')
  printf 'Area NODES\r\nFrom 2:5020/1\r\nPw SECRET\r\nFile %s\r\nSize %s\r\nCrc %s\r\nDesc %s\r\nLdesc %s\r\nLdesc %s\r\n' \
    "$2" "$size" "$(crc "$1/$2")" "The weekly nodelist" "Nodelist for day 43" "of the zone" \
    >"$1/${2%.*}.TIC"
}
for side in linux windows; do
  "$linux/quillet-sample-board" "$work/$side" >/dev/null
  mkdir "$work/$side-in"
  deliver "$work/$side-in" NODELIST.Z43 "the nodes of the week"
  # One bad TIC beside it: its CRC is another file's.
  printf 'other bytes\r\n' >"$work/$side-in/OTHER.ZIP"
  printf 'Area NODES\r\nFrom 2:5020/1\r\nPw SECRET\r\nFile OTHER.ZIP\r\nCrc 12345678\r\n' \
    >"$work/$side-in/OTHER.TIC"
done
printf '# echoes\r\nNODES GAMES\r\nLINK 2:5020/1 SECRET\r\n' >"$work/windows-in/areas"
cp "$work/windows-in/areas" "$work/linux-in/areas"
# The drives are linked before wine starts: its server sees no drive that
# appears later.
ln -s "$work/windows" "$board_drive"
ln -s "$work/windows-in" "$inbound_drive"

# run SIDE ARGS...: the TIC run of that side, in its board.
run() {
  side=$1
  shift
  if [ "$side" = linux ]; then
    (cd "$work/linux" && "$linux/quillet-tic" "$@" >"$work/linux.out" 2>"$work/linux.err" </dev/null)
  else
    (cd "$work/windows" && "$wine" "$exe" "$@" >"$work/windows.out" 2>"$work/windows.err" </dev/null)
  fi
}
run linux --settle 0 --areas "$work/linux-in/areas" "$work/linux-in"; linux_status=$?
run windows --settle 0 --areas 'J:\areas' 'J:\'; windows_status=$?
[ "$linux_status" -eq 1 ] || { cat "$work/linux.out" "$work/linux.err" >&2; fail "the Linux run exited with $linux_status, not 1"; }
[ "$windows_status" -eq "$linux_status" ] ||
  { cat "$work/windows.out" "$work/windows.err" >&2; fail "quillet-tic.exe exited with $windows_status"; }
grep -q '^added NODELIST.Z43 #1 "The weekly nodelist"' "$work/windows.out" ||
  fail "quillet-tic.exe did not say it added NODELIST.Z43: $(cat "$work/windows.out")"
grep -q "^bad .*OTHER.TIC: its file's CRC-32 does not match" "$work/windows.out" ||
  fail "quillet-tic.exe did not say OTHER.TIC is bad: $(cat "$work/windows.out")"

# A second echo, its areas file named by the board's quillet.conf.
deliver "$work/linux-in" NODELIST.Z44 "the nodes of the next week"
deliver "$work/windows-in" NODELIST.Z44 "the nodes of the next week"
printf 'QUILLET_TIC_AREAS=%s\n' "$work/linux-in/areas" >"$work/linux/quillet.conf"
chmod 600 "$work/linux/quillet.conf"
printf 'QUILLET_TIC_AREAS=J:\\areas\r\n' >"$work/windows/quillet.conf"
run linux --settle 0 "$work/linux-in"; linux_status=$?
run windows --settle 0 'J:\'; windows_status=$?
[ "$linux_status" -eq 0 ] || { cat "$work/linux.out" "$work/linux.err" >&2; fail "the second Linux run exited with $linux_status"; }
[ "$windows_status" -eq 0 ] ||
  { cat "$work/windows.out" "$work/windows.err" >&2; fail "the second run of quillet-tic.exe exited with $windows_status"; }
grep -q '^added NODELIST.Z44 #2 ' "$work/windows.out" ||
  fail "quillet-tic.exe did not say it added NODELIST.Z44: $(cat "$work/windows.out")"

# The inbound keeps the areas file and the bad TIC's, set aside.
(cd "$work/windows-in" && find . -type f | sort | tr '\n' ' ') >"$work/left"
[ "$(cat "$work/left")" = "./areas ./bad/OTHER.TIC ./bad/OTHER.TIC.reason ./bad/OTHER.ZIP " ] ||
  fail "the inbound holds $(cat "$work/left")"
(cd "$work/linux" && find . -type f ! -name quillet.conf | sort) >"$work/linux.files"
(cd "$work/windows" && find . -type f ! -name quillet.conf | sort) >"$work/windows.files"
diff "$work/linux.files" "$work/windows.files" >&2 || fail "the boards hold different files"
grep -qx './FILES/GAMES/NODELIST.Z43' "$work/windows.files" || fail "NODELIST.Z43 is not in GAMES' directory"
# Each entry's UploadTime (4 bytes at 252) and UploadStamp (40 bytes at
# 334) tell when the run was; every other byte must match.
while read -r file; do
  [ -f "$work/windows/$file" ] || continue
  if [ "$file" = ./DB/GAMES.DAT ]; then
    cmp -l "$work/linux/$file" "$work/windows/$file" | awk '
      { at = ($1 - 1) % 582; if (!((at >= 252 && at < 256) || (at >= 334 && at < 374))) bad = bad " " $1 - 1 }
      END { if (bad != "") { print "bytes differ at" bad; exit 1 } }' >&2 || fail "$file differs"
    [ "$(wc -c <"$work/windows/$file")" -eq $((2 * 582)) ] || fail "$file holds no two entries"
  else
    cmp "$work/linux/$file" "$work/windows/$file" >&2 || fail "$file differs"
  fi
done <"$work/linux.files"
grep -q 'of the zone' "$work/windows/DB/GAMES.BIN" 2>/dev/null || fail "the long description is not stored"

# No scanner on Windows: --scan is refused before anything is read.
run windows --scan 'scanner --all' 'J:\'; windows_status=$?
[ "$windows_status" -eq 2 ] || fail "quillet-tic.exe --scan exited with $windows_status, not 2"
grep -q '^quillet-tic: --scan is not supported on this system' "$work/windows.err" ||
  fail "quillet-tic.exe --scan said: $(cat "$work/windows.err")"

[ "$failures" -eq 0 ] && echo "quillet-tic.exe matches $linux/quillet-tic"
[ "$failures" -eq 0 ]
