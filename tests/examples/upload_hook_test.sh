#!/bin/sh
# upload_hook_test.sh QUILLET SAMPLE_BOARD HOOK: runs the example upload hook
# against a fresh sample board and checks what it uploaded, refused and kept.
set -eu
quillet=$1
make_board=$2
hook=$3
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT

"$make_board" "$work/board" >/dev/null
incoming=$work/incoming
mkdir -p "$incoming"
printf 'game bytes' >"$incoming/GAME.ZIP"
echo 'A fine game' >"$incoming/GAME.ZIP.desc"
printf 'tool bytes' >"$incoming/tool.zip"
printf 'long name' >"$incoming/LONGNAME123.ZIP"
printf 'taken' >"$work/board/FILES/GAMES/TAKEN.ZIP"
printf 'again' >"$incoming/TAKEN.ZIP"
printf '' >"$incoming/EMPTY.ZIP"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

set +e
output=$(QUILLET=$quillet "$hook" "$work/board" "$incoming" GAMES 2>&1)
code=$?
set -e
echo "$output"

[ "$code" -eq 1 ] || fail "hook exited with $code, not 1 for the failed upload"
echo "$output" | grep -qx 'uploaded GAME.ZIP' || fail "GAME.ZIP not reported uploaded"
echo "$output" | grep -qx 'uploaded tool.zip' || fail "tool.zip not reported uploaded"
echo "$output" | grep -qx 'refused TAKEN.ZIP: Error - Specified filename already exists.' ||
  fail "TAKEN.ZIP not refused"
[ "$(cat "$work/board/FILES/GAMES/GAME.ZIP")" = 'game bytes' ] || fail "GAME.ZIP not in the database"
[ -f "$work/board/FILES/GAMES/TOOL.ZIP" ] || fail "tool.zip not in the database"
[ ! -e "$incoming/GAME.ZIP" ] && [ ! -e "$incoming/GAME.ZIP.desc" ] || fail "GAME.ZIP left behind"
[ -f "$incoming/refused/TAKEN.ZIP" ] || fail "TAKEN.ZIP not kept among the refused"
# An empty file is "not found" for the board: a refusal like the others.
[ -f "$incoming/refused/EMPTY.ZIP" ] || fail "EMPTY.ZIP not kept among the refused"
[ "$(cat "$work/board/FILES/GAMES/TAKEN.ZIP")" = 'taken' ] || fail "the taken file changed"
grep -q 'A FINE GAME' "$work/board/DB/GAMES.BIN" || fail "the description was not stored"

# A name that is no DOS name is a failure, not a refusal: it stays, and the
# hook says so with its exit code.
echo "$output" | grep -q '^failed LONGNAME123.ZIP (error 64): Bad file name in module QUILLET' ||
  fail "LONGNAME123.ZIP not reported as failed"
[ -f "$incoming/LONGNAME123.ZIP" ] || fail "LONGNAME123.ZIP not kept in place"
echo "upload hook: ok"
