#!/bin/sh
# at_terminal.sh COMMAND: runs the shell command line COMMAND at a terminal
# of its own, through script. script hands an end of its own standard input
# on to the terminal as the end-of-file key (Ctrl-D), which a console
# program reads as a key press at a moment no test controls; its input here
# is an empty pipe that stays open until it ends.
set -u
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
mkfifo "$dir/input" || exit 1
# Opened for reading and writing, the pipe never reaches its end.
exec 3<>"$dir/input"
script -qec "$1" /dev/null <&3
