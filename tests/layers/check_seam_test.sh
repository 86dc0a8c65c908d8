#!/usr/bin/env bash
# check_seam_test.sh CHECK_SEAM: runs the seam check over small trees, one
# line of code each, and asks it to name the line where code outside
# src/platform/ uses the machine, and to pass over comments, literals, look-
# alike names and the platform itself; the board writer goes through the
# host like every program.
set -euo pipefail
check=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# Each case: hit or pass, the file, the line of code.
cases=$(cat <<'LIST'
hit	src/upload/a.cpp	#include <filesystem>
hit	src/upload/a.cpp	namespace fs = std::filesystem;
hit	src/upload/a.h	void F(const std :: filesystem::path& p);
hit	src/upload/a.cpp	#include <fstream>
hit	src/upload/a.cpp	std::ifstream in(path);
hit	src/upload/a.cpp	std::ofstream out(path);
hit	src/upload/a.cpp	std::fstream both(path);
hit	src/upload/a.cpp	FILE* f = fopen(name, "rb");
hit	src/upload/a.cpp	std::fputs(text, stdout);
hit	src/upload/a.cpp	std::fprintf(out, "%d", 1);
hit	src/upload/a.cpp	printf("%d", 1);
hit	src/upload/a.cpp	puts("x");
hit	src/upload/a.cpp	std::fwrite(data, 1, n, out);
hit	src/upload/a.cpp	std::fflush(out);
hit	src/upload/a.cpp	Write(stderr);
hit	src/upload/a.cpp	bool shown = isatty(2) == 1;
hit	src/upload/a.cpp	if (chdir(board) != 0) return;
hit	src/upload/a.cpp	const char* home = std::getenv("HOME");
hit	src/upload/a.cpp	#include <unistd.h>
hit	src/upload/a.cpp	#include <fcntl.h>
hit	src/upload/a.cpp	# include <sys/stat.h>
hit	src/upload/a.cpp	#include <dirent.h>
hit	src/upload/a.cpp	#include <termios.h>
hit	src/upload/a.cpp	#include <windows.h>
hit	src/upload/a.cpp	archive_read_open_filename(reader, name, 65536);
hit	src/upload/a.cpp	archive_read_open_fd(reader, fd, 65536);
hit	src/upload/a.cpp	int fd = open(name, O_RDONLY);
hit	src/upload/a.cpp	int fd = ::open(name, O_RDONLY);
hit	src/upload/a.cpp	DIR* d = opendir(name);
hit	src/import/b.cpp	int fd = open(name, O_RDONLY); // a comment after the code
hit	src/describe/b.cpp	x = 1'000; FILE* f = fopen(name, "rb");
hit	src/programs/quillet_catalogue.cpp	std::printf("%s", text);
pass	src/upload/a.cpp	// fopen(name) and std::filesystem, in a comment
pass	src/upload/a.cpp	x = 1; /* printf("%d", x); isatty(2) */ y = 2;
pass	src/upload/a.cpp	Report("cannot open(the file) on stdout with fopen");
pass	src/upload/a.cpp	char quote = '"'; Report("printf");
pass	src/upload/a.cpp	auto file = host.OpenExisting(name);
pass	src/upload/a.cpp	auto file = host->open(name); stream.open(name);
pass	src/upload/a.cpp	Result Board::open(const Name& name);
pass	src/upload/a.cpp	std::snprintf(buffer, sizeof buffer, "%d", 1);
pass	src/upload/a.cpp	int reopened = 0; bool isopen = ReopenAll(); int stdouts = 1;
pass	src/upload/a.cpp	#include <cstdio>
pass	src/platform/posix/a.cpp	int fd = open(name, O_RDONLY);
pass	src/platform/a.cpp	#include <unistd.h>
hit	src/board/board_builder.cpp	std::ofstream out(path);
hit	src/programs/quillet_sample_board.cpp	std::fputs(text, stdout);
LIST
)

while IFS=$'\t' read -r expect file code; do
  tree=$work/tree
  rm -rf "$tree"
  mkdir -p "$(dirname "$tree/$file")"
  printf '// A probe for the seam check.\n%s\n' "$code" >"$tree/$file"
  status=0
  output=$(bash "$check" "$tree" 2>&1) || status=$?
  if [[ $expect == hit ]]; then
    if [[ $status -ne 1 || $output != *"$file:2: "* ]]; then
      echo "not named as a use of the machine ($file, status $status): $code"; echo "$output"
      failures=$((failures + 1))
    fi
  elif [[ $status -ne 0 ]]; then
    echo "named, but uses nothing ($file, status $status): $code"; echo "$output"
    failures=$((failures + 1))
  fi
done <<<"$cases"

# A block comment over several lines hides what it holds, and the line
# after it is read again.
mkdir -p "$work/block/src/upload"
printf '/* fopen(\n   printf(\n*/\nint x = 0;\nputs("x");\n' >"$work/block/src/upload/c.cpp"
status=0
output=$(bash "$check" "$work/block" 2>&1) || status=$?
if [[ $status -ne 1 || $output != *"src/upload/c.cpp:5: "* || $output == *"c.cpp:1:"* ||
      $output == *"c.cpp:2:"* ]]; then
  echo "a block comment was read as code, or the code after it was missed:"; echo "$output"
  failures=$((failures + 1))
fi

# Every hit of a tree is named, each on its own line.
mkdir -p "$work/many/src/upload" "$work/many/src/import"
printf '#include <unistd.h>\nint a;\nint b = isatty(0);\n' >"$work/many/src/upload/d.cpp"
printf 'int c = chdir("x");\n' >"$work/many/src/import/e.cpp"
status=0
output=$(bash "$check" "$work/many" 2>/dev/null) || status=$?
expected=$'src/import/e.cpp:1: chdir: int c = chdir("x");\nsrc/upload/d.cpp:1: system header: #include <unistd.h>\nsrc/upload/d.cpp:3: isatty: int b = isatty(0);'
if [[ $status -ne 1 || $output != "$expected" ]]; then
  echo "the hits of a tree with three were not named one a line:"; echo "$output"
  failures=$((failures + 1))
fi

# A directory with no src/ is an error, not a clean tree.
status=0
bash "$check" "$work/nothing" >/dev/null 2>&1 || status=$?
if [[ $status -ne 2 ]]; then
  echo "a tree without src/ gave status $status"
  failures=$((failures + 1))
fi

[[ $failures -eq 0 ]]
