#!/bin/sh
# own_wine_prefix.sh TEMPLATE PREFIX COMMAND...: runs COMMAND with
# WINEPREFIX=PREFIX, a fresh copy of the prepared prefix TEMPLATE, and its
# own wine server, then stops that server and removes the copy.
#
# Tests that share one prefix share its wine server, and a drive linked
# into dosdevices while that server runs is missing from GetLogicalDrives
# until it restarts: a test that maps its drives while another test's
# program keeps the server up sees them as absent.
set -u
template=$1 prefix=$2
shift 2
stop_server() {
  [ -d "$prefix" ] || return 0
  WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
  WINEPREFIX=$prefix wineserver -w 2>/dev/null || true
}
stop_server
rm -rf "$prefix"
mkdir -p "$(dirname "$prefix")"
cp -a "$template" "$prefix" || exit 1
WINEPREFIX=$prefix "$@"
status=$?
stop_server
rm -rf "$prefix"
exit "$status"
