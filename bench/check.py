#!/usr/bin/env python3
"""Benchmark of quillet-check against reading the same names and catalogue
with find and cat.

Builds a release quillet-check, writes a board whose database GAMES has
ENTRIES catalogue entries (default 100,000) and as many files, each entry
naming its file with the right size, and times, alternately for several
rounds, `quillet-check --board BOARD GAMES` against `find FILES/GAMES
-type f` plus `cat DB/GAMES.DAT DB/GAMES.BIN`. Prints the medians and
their ratio. Not run in CI.

  bench/check.py [--entries N] [--rounds N] [--work DIR]
"""

import argparse
import os
import shutil
import statistics
import struct
import subprocess
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(TOP, "build-bench")
CHECK = os.path.join(BUILD, "quillet-check")
SAMPLE_BOARD = os.path.join(BUILD, "quillet-sample-board")
ENTRY = 582


def build():
    subprocess.run(["cmake", "-S", TOP, "-B", BUILD, "-DCMAKE_BUILD_TYPE=Release",
                    "-DQUILLET_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, "-j", str(min(4, os.cpu_count() or 2)), "--target",
                    "quillet-check", "quillet-sample-board"], check=True, stdout=subprocess.DEVNULL)


def text(value, width):
    return value.encode("cp437").ljust(width, b" ")[:width]


def entry(name, size, number, offset, length):
    """One catalogue entry, field by field, little-endian."""
    record = bytearray(ENTRY)

    def put(at, data):
        record[at:at + len(data)] = data

    put(0, struct.pack("<h", 1))
    put(8, text("Bench Sysop", 40))
    put(48, text("", 40))
    put(88, text("0", 80))
    put(168, text("", 80))
    put(248, struct.pack("<h", 1))
    put(250, struct.pack("<h", 1))
    put(252, struct.pack("<i", 1798023801))
    put(256, struct.pack("<i", number))
    put(268, text("A BENCH FILE", 64))
    put(334, text("Wed Dec 23, 2026 11:03:21 UTC", 40))
    put(378, struct.pack("<i", size))
    put(382, text(name, 12))
    put(394, text("", 64))
    put(470, text("GAMES", 8))
    put(478, struct.pack("<i", offset))
    put(482, struct.pack("<i", length))
    put(494, text("", 24))
    put(518, text("", 64))
    return bytes(record)


def make_board(root, count):
    subprocess.run([SAMPLE_BOARD, root], check=True, stdout=subprocess.DEVNULL)
    files = os.path.join(root, "FILES", "GAMES")
    catalogue = bytearray()
    store = bytearray()
    description = b"A BENCH FILE\r\n\r\nUploaded by Quillet v1.1\r\n"
    for n in range(count):
        name = "F%07d.ZIP" % n
        body = b"x" * (n % 1000 + 1)
        with open(os.path.join(files, name), "wb") as out:
            out.write(body)
        catalogue += entry(name, len(body), n + 1, len(store) + 1, len(description))
        store += description
    with open(os.path.join(root, "DB", "GAMES.DAT"), "wb") as out:
        out.write(catalogue)
    with open(os.path.join(root, "DB", "GAMES.BIN"), "wb") as out:
        out.write(store)
    with open(os.path.join(root, "DATA", "DBSEQ.DAT"), "wb") as out:
        out.write(struct.pack("<i", count))


def timed(command, cwd):
    start = time.perf_counter()
    subprocess.run(command, cwd=cwd, check=False, stdout=subprocess.DEVNULL, shell=isinstance(command, str))
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--entries", type=int, default=100_000)
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--work")
    args = parser.parse_args()
    build()
    work = tempfile.mkdtemp(prefix="quillet-check-bench-", dir=args.work or "/var/tmp")
    try:
        root = os.path.join(work, "board")
        make_board(root, args.entries)
        check = [CHECK, "--board", root, "GAMES"]
        result = subprocess.run(check, capture_output=True, text=True)
        if result.returncode != 0:
            raise SystemExit("the bench board is not sound:\n" + result.stdout[-2000:])
        catalogue = " && cat DB/GAMES.DAT DB/GAMES.BIN > /dev/null"
        # find alone reads the names only; the check must also take each
        # file's length, as find does when it prints the sizes.
        baselines = {"find + cat": "find FILES/GAMES -type f > /dev/null" + catalogue,
                     "find -printf %s + cat": "find FILES/GAMES -type f -printf '%s\\n' > /dev/null" + catalogue}
        timed(check, root)
        for baseline in baselines.values():
            timed(baseline, root)  # everything from the page cache
        ours, theirs = [], {name: [] for name in baselines}
        for _ in range(args.rounds):
            ours.append(timed(check, root))
            for name, baseline in baselines.items():
                theirs[name].append(timed(baseline, root))
        a = statistics.median(ours)
        print(f"{args.entries} entries and files: quillet-check {a:.3f} s")
        for name, times in theirs.items():
            b = statistics.median(times)
            print(f"  {name}: {b:.3f} s, ratio {a / b:.2f}")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
