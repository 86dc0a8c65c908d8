#!/bin/sh
# wine_prefix.sh PREFIX: makes the wine prefix the Windows tests run in,
# afresh each time, so that no drive, file or setting of an earlier run or
# of the user's own prefix takes part.
set -eu
prefix=$1
# A server still serving the old prefix (a run that was killed) would
# serve the new one too, from files that are gone.
if [ -d "$prefix" ]; then
  WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
  WINEPREFIX=$prefix wineserver -w 2>/dev/null || true
fi
rm -rf "$prefix"
mkdir -p "$prefix"
WINEPREFIX=$prefix wineboot -i
# wineboot returns before the server has written the registry.
WINEPREFIX=$prefix wineserver -w
test -e "$prefix/drive_c/windows/system32/cmd.exe"
