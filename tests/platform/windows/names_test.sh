#!/bin/sh
# names_test.sh WINE QUILLET_EXE IMPORT_EXE LINUX_BUILD WINEPREFIX: names
# that cmd.exe would read as its syntax, through quillet.exe and
# quillet-import.exe, once with cmd.exe as COMSPEC and once with COMSPEC
# cleared, so that the programs copy themselves (wine sets COMSPEC for
# every program it starts, so each run is started from a batch file that
# sets it first). Every printable character a DOS name may hold and the
# pairs cmd.exe acts on are tried in a file's name and in its directory's;
# each file arrives whole under its own name, or, where cmd.exe cannot be
# given the name safely (a second %), is refused with the reason; nothing but the
# copy runs (a file the injected commands would copy or delete stays as it
# is, and none appears), and every run ends within its bound.
set -u
wine=$1 quillet=$2 import=$3 linux=$4 prefix=$5
export WINEPREFIX=$prefix WINEDEBUG=-all
failures=0
fail() {
  printf "FAIL: %s\n" "$*" >&2
  failures=$((failures + 1))
}
[ -x "$linux/quillet-sample-board" ] || { echo "FAIL: $linux/quillet-sample-board is missing" >&2; exit 1; }
work=$(mktemp -d)
board_drive=$prefix/dosdevices/i:
uploads_drive=$prefix/dosdevices/j:
trap 'rm -rf "$work" "$board_drive" "$uploads_drive"' EXIT
mkdir "$work/up"
ln -s "$work/up" "$uploads_drive"

# A Unix path as wine's drive Z: names it.
dos() { printf 'Z:%s' "$1" | tr / '\\'; }
# A word as a batch file must spell it for cmd.exe to pass it on as it is.
batch_word() { printf '%s' "$1" | sed 's/[]^&|<>()[]/^&/g; s/%/%%/g'; }
# run COMSPEC PROGRAM ARGUMENT...: runs PROGRAM in I:\ from a batch file
# that sets COMSPEC (empty: cleared) first; its output goes to
# $work/out, its exit status to $status. A run that does not end within
# 30 seconds (a question waiting for its answer) is killed and fails.
run() {
  comspec=$1 program=$2
  shift 2
  line="@\"$(dos "$program")\""
  for word in "$@"; do line="$line $(batch_word "$word")"; done
  printf '@cd /d I:\\\r\n@set COMSPEC=%s\r\n%s\r\n@exit /b %%ERRORLEVEL%%\r\n' "$comspec" "$line" >"$work/run.cmd"
  # Wine's cmd.exe now and then fails to start a program it found a moment
  # before, saying it cannot recognize the whole line: such a run is tried
  # once more. A line it truly misreads fails the same way twice.
  for _ in 1 2; do
    timeout 30 "$wine" cmd /C "$(dos "$work/run.cmd")" >"$work/out" 2>&1 </dev/null
    status=$?
    grep -qF "Can't recognize '\"$(dos "$program")\"" "$work/out" || break
  done
  [ "$status" -ne 124 ] || fail "$program $*: still running after 30 seconds"
}

# Every printable character of a DOS name, alone, and what cmd.exe acts on.
names=
for c in '!' '#' '$' '%' '&' "'" '(' ')' '-' '@' '^' '_' '`' '{' '}' '~' 0 9 A Z; do
  names="$names A${c}B.ZIP"
done
names="$names X&&Y.ZIP X^^Y.ZIP %VAR%.ZIP %PATH%.ZIP !X!.ZIP !PATH!.ZIP (X).ZIP X&COPY X&DEL X&&DEL"
# Directories: an operator, a pair, the expansions, and a name that is no
# 8.3 name (read by its long name).
dirs="D&COPY D&&X D^(X)! D%PATH% D%X D!PATH! IN_&~UIX in&(^)!long"

for interpreter in cmd builtin; do
  comspec=
  [ "$interpreter" = cmd ] && comspec='C:\windows\system32\cmd.exe'
  rm -rf "$work/board" "$work/up"/* "$board_drive"
  "$linux/quillet-sample-board" "$work/board" >/dev/null
  ln -s "$work/board" "$board_drive"
  # What an injected "COPY I:\FILES\GAMES" would copy, or a DEL delete.
  printf 'keep' >"$work/board/FILES/GAMES/KEEP.TXT"
  (cd "$work/board" && ls -a) >"$work/root.before"

  # ---- quillet.exe: a file's name, then a directory's ----
  for name in $names; do
    printf '%s' "$name" >"$work/up/$name"
    run "$comspec" "$quillet" "J:\\$name" games "$interpreter $name"
    expect_refusal=false
    [ "$interpreter" = cmd ] && case $name in *%*%*) expect_refusal=true ;; esac
    if $expect_refusal; then
      grep -q 'holds %' "$work/out" || fail "$interpreter: $name was not refused for its %: $(cat "$work/out")"
      [ ! -e "$work/board/FILES/GAMES/$name" ] || fail "$interpreter: $name was copied"
    else
      grep -q '^Done!' "$work/out" || fail "$interpreter: $name was not uploaded: $(cat "$work/out")"
      [ "$(cat "$work/board/FILES/GAMES/$name" 2>/dev/null)" = "$name" ] ||
        fail "$interpreter: $name did not arrive whole"
    fi
  done
  for dir in $dirs; do
    mkdir "$work/up/$dir"
    printf '%s' "$dir" >"$work/up/$dir/FROMDIR.TXT"
    run "$comspec" "$quillet" "J:\\$dir\\FROMDIR.TXT" texts "$interpreter $dir"
    expect_refusal=false
    [ "$interpreter" = cmd ] && case $dir in *%*%*) expect_refusal=true ;; esac
    if $expect_refusal; then
      grep -q 'holds %' "$work/out" || fail "$interpreter: J:\\$dir was not refused for its %: $(cat "$work/out")"
    else
      grep -q '^Done!' "$work/out" || fail "$interpreter: J:\\$dir\\FROMDIR.TXT was not uploaded: $(cat "$work/out")"
      [ "$(cat "$work/board/FILES/TEXTS/FROMDIR.TXT" 2>/dev/null)" = "$dir" ] ||
        fail "$interpreter: J:\\$dir\\FROMDIR.TXT did not arrive whole"
    fi
    rm -f "$work/board/FILES/TEXTS/FROMDIR.TXT"
  done

  # ---- quillet-import.exe: the same names in a folder whose own name
  # holds them too ----
  folder="$work/up/in&(^)!long/IM&X"
  mkdir -p "$folder"
  for name in $names; do printf 'import %s' "$name" >"$folder/$name"; done
  run "$comspec" "$import" UTILS "J:\\in&(^)!long\\IM&X"
  for name in $names; do
    expect_refusal=false
    [ "$interpreter" = cmd ] && case $name in *%*%*) expect_refusal=true ;; esac
    if $expect_refusal; then
      [ ! -e "$work/board/FILES/UTILS/$name" ] || fail "import, $interpreter: $name was copied"
      grep -q "holds %" "$work/out" || fail "import, $interpreter: no reason given for $name: $(cat "$work/out")"
    else
      [ "$(cat "$work/board/FILES/UTILS/$name" 2>/dev/null)" = "import $name" ] ||
        fail "import, $interpreter: $name did not arrive whole: $(cat "$work/out")"
    fi
  done

  # Nothing but the copies ran.
  [ "$(cat "$work/board/FILES/GAMES/KEEP.TXT" 2>/dev/null)" = keep ] || fail "$interpreter: KEEP.TXT was touched"
  (cd "$work/board" && ls -a) >"$work/root.after"
  diff "$work/root.before" "$work/root.after" >&2 || fail "$interpreter: the board's directory changed"
  for name in $names; do
    [ "$(cat "$work/up/$name")" = "$name" ] || fail "$interpreter: the source $name changed"
  done
done

[ "$failures" -eq 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
echo "names under cmd.exe and the built-in copy: all as names"
