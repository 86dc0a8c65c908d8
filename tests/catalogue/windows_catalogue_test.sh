#!/bin/sh
# windows_catalogue_test.sh WINE CATALOGUE_EXE LINUX_BUILD WINEPREFIX:
# quillet-catalogue.exe under wine against the Linux build's
# quillet-catalogue, on one sample board with one upload: every command
# line must print the same bytes on standard output and exit with the same
# code.
set -u
wine=$1 exe=$2 linux=$3 prefix=$4
export WINEPREFIX=$prefix WINEDEBUG=-all TZ=UTC
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
for tool in quillet quillet-sample-board quillet-catalogue; do
  [ -x "$linux/$tool" ] || { echo "FAIL: $linux/$tool is missing: build the Linux build first" >&2; exit 1; }
done
work=$(mktemp -d)
drive=$prefix/dosdevices/p:
trap 'rm -rf "$work" "$drive"' EXIT

"$linux/quillet-sample-board" "$work/board" >/dev/null
(cd "$work/board" && env -u COMSPEC "$linux/quillet" 'incoming\hello.txt' games Hello from the board \
  >/dev/null </dev/null) || fail "the upload into the sample board failed"
# Wine takes the working directory as P:\, the drive whose root holds it.
ln -s "$work/board" "$drive"

# Each case: the expected exit code, then the arguments.
check() {
  expected=$1
  shift
  (cd "$work/board" && "$linux/quillet-catalogue" "$@" >"$work/linux.out" 2>"$work/linux.err" </dev/null)
  linux_status=$?
  (cd "$work/board" && "$wine" "$exe" "$@" >"$work/windows.out" 2>"$work/windows.err" </dev/null)
  windows_status=$?
  [ "$linux_status" -eq "$expected" ] || fail "$*: the Linux build exited with $linux_status, not $expected"
  [ "$windows_status" -eq "$linux_status" ] || fail "$*: exit code $windows_status, not $linux_status"
  cmp "$work/linux.out" "$work/windows.out" || fail "$*: the output differs"
  if [ "$expected" -ne 0 ]; then
    grep -q '^quillet-catalogue: \|^usage: quillet-catalogue' "$work/windows.err" ||
      fail "$*: quillet-catalogue.exe said nothing on standard error"
  fi
}
check 0 GAMES
grep -q '^  file name          HELLO.TXT$' "$work/windows.out" ||
  fail "quillet-catalogue.exe does not list the upload"
check 0 games
check 0 --files 'DB\GAMES.DAT' 'DB\GAMES.BIN'
check 0 --files db/games.dat
check 0 --help
check 0 --version
check 1 UTILS
check 1 NOT.A.DB
check 1 --files NONE.DAT
check 1 --files DB
check 2
check 2 --frob

[ "$failures" -eq 0 ] || exit 1
echo "quillet-catalogue.exe lists as the Linux build does"
