#!/usr/bin/env python3
"""Benchmarks of quillet against the plain copy it has to make.

Builds a release quillet, runs each case and its baselines alternately for
several rounds, and writes the medians and ratios to docs/performance.md.

  bench/run.py [--quick] [--work DIR]

--quick uses fewer rounds and skips the 1 GiB file. The work directory
(default: a new one under /var/tmp) must have room for about 3 GiB.
"""

import argparse
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(TOP, "build-bench")
QUILLET = os.path.join(BUILD, "quillet")
SAMPLE_BOARD = os.path.join(BUILD, "quillet-sample-board")
MiB = 1 << 20


def build():
    subprocess.run(["cmake", "-S", TOP, "-B", BUILD, "-DCMAKE_BUILD_TYPE=Release",
                    "-DQUILLET_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, "-j", str(os.cpu_count() or 2), "--target",
                    "quillet", "quillet-sample-board"], check=True, stdout=subprocess.DEVNULL)


def make_board(directory, filler=0):
    args = [SAMPLE_BOARD, directory]
    if filler:
        args += ["--filler-databases", str(filler)]
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)


def write_file(path, size):
    block = os.urandom(MiB)
    with open(path, "wb") as out:
        left = size
        while left > 0:
            out.write(block[: min(left, MiB)])
            left -= MiB
    os.sync()


def timed(argvs, cwd):
    """Runs each argv in turn, with no shell between; returns the seconds."""
    start = time.perf_counter()
    for argv in argvs:
        status = subprocess.run(argv, cwd=cwd, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL).returncode
        if status != 0:
            sys.exit(f"{argv} failed in {cwd}")
    return time.perf_counter() - start


def peak_memory(argv, cwd):
    """Runs argv under GNU time; returns its peak resident memory in KiB.

    The child's own rusage would count the memory of the forked Python
    interpreter before the exec; time(1) is small and measures the program.
    """
    with tempfile.NamedTemporaryFile("r") as out:
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", out.name, *argv], cwd=cwd,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        return int(out.read().strip())


class Command:
    def __init__(self, name, argvs, cwd, prepare=None):
        """argvs: the commands that together make one run."""
        self.name, self.argvs, self.cwd, self.prepare = name, argvs, cwd, prepare
        self.seconds = []
        self.memory = None

    def run(self):
        if self.prepare:
            self.prepare()
        self.seconds.append(timed(self.argvs, self.cwd))

    def measure_memory(self):
        if self.prepare:
            self.prepare()
        self.memory = peak_memory(self.argvs[0], self.cwd)

    @property
    def median(self):
        return statistics.median(self.seconds)


def alternate(commands, rounds):
    """Runs the commands in turn, round after round, after one warm-up each."""
    for command in commands:
        command.run()
        command.seconds.clear()
    for _ in range(rounds):
        for command in commands:
            command.run()
    return commands


def removing(*paths):
    def prepare():
        for path in paths:
            if os.path.exists(path):
                os.remove(path)
    return prepare


def upload_case(work, size, rounds, label, copy_flags=()):
    """quillet uploading a file of `size` bytes, against cp (+ sync)."""
    board = os.path.join(work, "board")
    make_board(board)
    write_file(os.path.join(board, "INCOMING", "BIG.ZIP"), size)
    destination = os.path.join(board, "FILES", "GAMES", "BIG.ZIP")
    copy = os.path.join(board, "FILES", "UTILS", "BIG.ZIP")
    source = os.path.join(board, "INCOMING", "BIG.ZIP")
    cp = ["cp", *copy_flags, source, copy]
    commands = alternate([
        Command("quillet", [[QUILLET, "INCOMING\\BIG.ZIP", "GAMES", label]], board,
                removing(destination)),
        Command("cp + sync", [cp, ["sync", copy]], board, removing(copy)),
        Command("cp", [cp], board, removing(copy)),
    ], rounds)
    commands[0].measure_memory()
    shutil.rmtree(board)
    return commands


def small_uploads(boards, database, rounds):
    """A 1 KiB upload into `database` of each (board, name), alternately."""
    commands = []
    for board, name in boards:
        write_file(os.path.join(board, "INCOMING", "ONE.ZIP"), 1024)
        commands.append(Command(name, [[QUILLET, "INCOMING\\ONE.ZIP", database, "x"]], board,
                                removing(os.path.join(board, "FILES", database, "ONE.ZIP"))))
    alternate(commands, rounds)
    for board, _ in boards:
        shutil.rmtree(board)
    return commands


def catalogue_case(work, rounds):
    """A catalogue of 1,000,000 entries against an empty one."""
    small = os.path.join(work, "small")
    large = os.path.join(work, "large")
    make_board(small)
    make_board(large)
    entries = 1_000_000
    with open(os.path.join(large, "DB", "GAMES.DAT"), "wb") as out:
        out.truncate(entries * 582)
    with open(os.path.join(large, "DB", "GAMES.BIN"), "wb") as out:
        out.truncate(entries * 60)
    return small_uploads([(large, "1,000,000 entries"), (small, "0 entries")], "GAMES", rounds)


def lookup_case(work, rounds):
    """The database in record 32,766 of DATABASE.CFG against record 3."""
    one = os.path.join(work, "one")
    many = os.path.join(work, "many")
    make_board(one)
    make_board(many, filler=32766 - 3)
    return small_uploads([(many, "32,766 records"), (one, "3 records")], "TEXTS", rounds)


def mount_btrfs(work):
    """Mounts a btrfs file system on a loop device; returns (mount point, undo)."""
    if os.geteuid() != 0 or not shutil.which("mkfs.btrfs"):
        return None, None
    image = os.path.join(work, "btrfs.img")
    point = os.path.join(work, "btrfs")
    os.makedirs(point)
    with open(image, "wb") as out:
        out.truncate(4 << 30)
    try:
        subprocess.run(["mkfs.btrfs", "-q", image], check=True, capture_output=True)
        subprocess.run(["mount", "-o", "loop", image, point], check=True, capture_output=True)
    except subprocess.CalledProcessError:
        os.remove(image)
        return None, None

    def undo():
        subprocess.run(["umount", point], check=False)
        os.remove(image)
    return point, undo


def fmt_seconds(s):
    return f"{s * 1000:.1f} ms" if s < 1 else f"{s:.2f} s"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--work")
    options = parser.parse_args()
    build()
    work = options.work or tempfile.mkdtemp(prefix="quillet-bench-", dir="/var/tmp")
    os.makedirs(work, exist_ok=True)
    quick = options.quick

    rows = []  # (case, goal, measured, met)
    details = []

    def report(title, commands, baseline_index, goal_text, goal, against=None):
        lines = [f"### {title}", "", "| command | median | runs |", "|---|---|---|"]
        for c in commands:
            lines.append(f"| {c.name} | {fmt_seconds(c.median)} | {len(c.seconds)} |")
        ratio = commands[0].median / commands[baseline_index].median
        lines.append("")
        text = (f"Ratio {commands[0].name} / {commands[baseline_index].name}: **{ratio:.2f}**"
                + (f" (goal {goal_text})" if goal_text else ""))
        if against is not None:
            plain = commands[0].median / commands[against].median
            text += f"; against {commands[against].name} alone: {plain:.2f}"
        lines.append(text + ".")
        details.append("\n".join(lines) + "\n")
        if goal_text:
            rows.append((title, goal_text, f"{ratio:.2f}", "yes" if ratio <= goal else "**no**"))
        return ratio

    sizes = [(1 * MiB, "1 MiB", 15), (100 * MiB, "100 MiB", 9)]
    if not quick:
        sizes.append((1024 * MiB, "1 GiB", 5))
    memory = {}
    for size, label, rounds in sizes:
        commands = upload_case(work, size, 3 if quick else rounds, label)
        goal = 1.05 if size >= 100 * MiB else None
        report(f"Upload of {label} (ext4)", commands, 1, "≤ 1.05" if goal else "", goal or 0,
               against=2)
        memory[label] = commands[0].memory

    point, undo = mount_btrfs(work)
    if point:
        try:
            for size, label, rounds in sizes[1:]:
                commands = upload_case(point, size, 3 if quick else rounds, label,
                                       copy_flags=("--reflink=never",))
                report(f"Upload of {label} (btrfs, shared extents)", commands, 1, "≤ 0.1", 0.1,
                       against=2)
        finally:
            undo()
    else:
        details.append("### btrfs\n\nNo btrfs file system could be mounted here; "
                       "the shared-extent case was not measured.\n")

    commands = upload_case(work, 1024, 10 if quick else 40, "1 KiB")
    report("Upload of 1 KiB, banner to \"Done!\"", commands, 1, "≤ 2", 2, against=2)
    memory["1 KiB"] = commands[0].memory

    report("Catalogue size", catalogue_case(work, 10 if quick else 40), 1, "≤ 1.05", 1.05)
    report("Lookup in DATABASE.CFG", lookup_case(work, 10 if quick else 40), 1, "≤ 1.5", 1.5)

    largest = sizes[-1][1]
    extra = (memory[largest] - memory["1 KiB"]) / 1024
    details.append(f"### Memory\n\nPeak resident memory: {memory['1 KiB']} KiB for 1 KiB, "
                   f"{memory[largest]} KiB for {largest}.\n")
    rows.append((f"Memory, {largest} against 1 KiB", "≤ +4 MiB", f"{extra:+.2f} MiB",
                 "yes" if extra <= 4 else "**no**"))

    uname = platform.uname()
    fs = subprocess.run(["stat", "-f", "-c", "%T", work], capture_output=True,
                        text=True).stdout.strip()
    out = [
        "# Performance",
        "",
        "Measured by `bench/run.py`" + (" --quick" if quick else "") + f" on {time.strftime('%Y-%m-%d')}, "
        f"{uname.system} {uname.release} {uname.machine}, {os.cpu_count()} cores, "
        f"work directory on {fs}. Each case and its baselines run alternately, round after "
        "round, after one warm-up run each; times are wall-clock medians of whole processes. "
        "`cp + sync` is `cp` followed by `sync` of the copy, run one after the other with no "
        "shell: the same durability as the upload, which flushes its copy and the directory.",
        "",
        "| case | goal | measured | met |",
        "|---|---|---|---|",
        *[f"| {a} | {b} | {c} | {d} |" for a, b, c, d in rows],
        "",
        *details,
    ]
    notes = os.path.join(TOP, "bench", "notes.md")
    if os.path.exists(notes):
        out += ["## Notes", "", open(notes).read()]
    with open(os.path.join(TOP, "docs", "performance.md"), "w") as f:
        f.write("\n".join(out))
    if not options.work:
        shutil.rmtree(work, ignore_errors=True)
    print("\n".join(out))


if __name__ == "__main__":
    main()
