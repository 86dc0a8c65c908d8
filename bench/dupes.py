#!/usr/bin/env python3
"""Benchmark of quillet-import's look for duplicates.

Builds a release quillet-import, writes a board whose database GAMES
catalogues ENTRIES files (default 100,000), and times, alternately for
several rounds, an import of BATCH files of 1 KiB (default 1,000) into
UTILS with --dupes=allow, with the default --dupes=warn, and with
--dupes-content. UTILS is emptied between runs. Prints the medians and
their ratios to the import that does not look. Not run in CI.

  bench/dupes.py [--entries N] [--batch N] [--rounds N] [--work DIR]
"""

import argparse
import glob
import os
import shutil
import statistics
import struct
import subprocess
import tempfile
import time

import check

IMPORT = os.path.join(check.BUILD, "quillet-import")
# The built-in copy, never a command interpreter.
ENVIRONMENT = {name: value for name, value in os.environ.items() if name != "COMSPEC"}


def build():
    subprocess.run(["cmake", "-S", check.TOP, "-B", check.BUILD, "-DCMAKE_BUILD_TYPE=Release",
                    "-DQUILLET_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", check.BUILD, "-j", str(min(4, os.cpu_count() or 2)), "--target",
                    "quillet-import", "quillet-sample-board"], check=True, stdout=subprocess.DEVNULL)


def empty_utils(root, count):
    """UTILS as the board had it before an import: no entries, no files."""
    for name in ("UTILS.DAT", "UTILS.BIN"):
        path = os.path.join(root, "DB", name)
        if os.path.exists(path):
            os.remove(path)
    for path in glob.glob(os.path.join(root, "FILES", "UTILS", "U*.ZIP")):
        os.remove(path)
    with open(os.path.join(root, "DATA", "DBSEQ.DAT"), "wb") as out:
        out.write(struct.pack("<i", count))


def timed_import(root, incoming, count, options):
    empty_utils(root, count)
    start = time.perf_counter()
    result = subprocess.run([IMPORT, "--board", root, *options, "UTILS", incoming],
                            env=ENVIRONMENT, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if result.returncode != 0:
        raise SystemExit("the import failed: " + result.stderr.decode(errors="replace")[-2000:])
    return elapsed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--entries", type=int, default=100_000)
    parser.add_argument("--batch", type=int, default=1000)
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--work")
    args = parser.parse_args()
    build()
    work = tempfile.mkdtemp(prefix="quillet-dupes-bench-", dir=args.work or "/var/tmp")
    try:
        root = os.path.join(work, "board")
        check.make_board(root, args.entries)
        incoming = os.path.join(work, "incoming")
        os.mkdir(incoming)
        for n in range(args.batch):
            with open(os.path.join(incoming, "U%07d.ZIP" % n), "wb") as out:
                out.write(bytes([n % 256]) * 1024)
        cases = {"--dupes=allow": ["--dupes=allow"], "--dupes=warn": [],
                 "--dupes-content": ["--dupes-content"]}
        for options in cases.values():
            timed_import(root, incoming, args.entries, options)  # the page cache warmed
        times = {name: [] for name in cases}
        for _ in range(args.rounds):
            for name, options in cases.items():
                times[name].append(timed_import(root, incoming, args.entries, options))
        base = statistics.median(times["--dupes=allow"])
        print(f"{args.batch} files beside {args.entries} catalogued:")
        for name, taken in times.items():
            median = statistics.median(taken)
            print(f"  {name}: {median:.3f} s, ratio {median / base:.2f}")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
