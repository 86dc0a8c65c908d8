#!/bin/sh
# program_test.sh WINE QUILLET_EXE LINUX_BUILD WINEPREFIX: quillet.exe under
# wine against the Linux build's quillet. With no arguments both must
# print the same bytes and exit with the same code; an upload into a
# sample board on a wine drive, with wine's cmd.exe as COMSPEC, must end
# with "Done!" and leave the board's files as the Linux upload leaves
# them (its lock file included), but for the entry's upload time and
# stamp.
set -u
wine=$1 exe=$2 linux=$3 prefix=$4
export WINEPREFIX=$prefix WINEDEBUG=-all TZ=UTC
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
for tool in quillet quillet-sample-board; do
  [ -x "$linux/$tool" ] || { echo "FAIL: $linux/$tool is missing: build the Linux build first" >&2; exit 1; }
done
work=$(mktemp -d)
drive=$prefix/dosdevices/q:
trap 'rm -rf "$work" "$drive"' EXIT

# ---- No arguments ----
mkdir "$work/empty"
(cd "$work/empty" && "$linux/quillet" >"$work/linux.out" </dev/null); linux_status=$?
(cd "$work/empty" && "$wine" "$exe" >"$work/windows.out" </dev/null); windows_status=$?
cmp "$work/linux.out" "$work/windows.out" || fail "no arguments: the output differs"
[ "$linux_status" -eq 2 ] || fail "no arguments: the Linux build exited with $linux_status, not 2 (a usage error)"
[ "$windows_status" -eq "$linux_status" ] || fail "no arguments: exit code $windows_status, not $linux_status"

# ---- An upload through cmd.exe on drive Q: ----
"$linux/quillet-sample-board" "$work/linux" >/dev/null
"$linux/quillet-sample-board" "$work/windows" >/dev/null
diff -r "$work/linux" "$work/windows" >/dev/null || fail "the two sample boards differ before the upload"
ln -s "$work/windows" "$drive"

(cd "$work/linux" && env -u COMSPEC "$linux/quillet" 'incoming\hello.txt' games Hello from the sample board \
  >"$work/linux.out" </dev/null); linux_status=$?
before=$(date +%s)
# Wine takes the working directory as Q:\, the drive whose root holds it.
(cd "$work/windows" && COMSPEC='C:\windows\system32\cmd.exe' "$wine" "$exe" 'incoming\hello.txt' games \
  Hello from the sample board >"$work/windows.out" </dev/null); windows_status=$?
after=$(date +%s)

[ "$linux_status" -eq 0 ] || fail "upload: the Linux build exited with $linux_status"
[ "$windows_status" -eq 0 ] || fail "upload: quillet.exe exited with $windows_status"
tail -c 7 "$work/windows.out" | grep -q '^Done!' || fail "upload: quillet.exe did not end with Done!"
cmp "$work/linux.out" "$work/windows.out" || fail "upload: the output differs"

(cd "$work/linux" && find . -type f | sort) >"$work/linux.files"
(cd "$work/windows" && find . -type f | sort) >"$work/windows.files"
diff "$work/linux.files" "$work/windows.files" >&2 || fail "upload: the boards hold different files"
# No lock file of its own is left: the lock is a byte of DBSEQ.DAT.
! grep -q '/QUILLET\.LCK$' "$work/windows.files" || fail "upload: quillet.exe left a QUILLET.LCK"
# The catalogue entry's UploadTime (4 bytes at 252) and UploadStamp (40
# bytes at 334) tell when the run was; every other byte must match.
while read -r file; do
  [ -f "$work/windows/$file" ] || continue
  if [ "$file" = ./DB/GAMES.DAT ]; then
    cmp -l "$work/linux/$file" "$work/windows/$file" | awk '
      { at = $1 - 1; if (!((at >= 252 && at < 256) || (at >= 334 && at < 374))) bad = bad " " at }
      END { if (bad != "") { print "bytes differ at" bad; exit 1 } }' >&2 || fail "upload: $file differs"
  else
    cmp "$work/linux/$file" "$work/windows/$file" >&2 || fail "upload: $file differs"
  fi
done <"$work/linux.files"
# The entry's time is rounded to the nearest second, so it may be one
# past the clock read after the run.
stamp=$(od -An -tu4 -j252 -N4 "$work/windows/DB/GAMES.DAT" | tr -d ' ')
[ "$stamp" -ge "$before" ] && [ "$stamp" -le $((after + 1)) ] ||
  fail "upload: UploadTime $stamp is not between $before and $after"

[ "$failures" -eq 0 ] && echo "quillet.exe matches $linux/quillet"
[ "$failures" -eq 0 ]
