#!/usr/bin/env python3
"""Benchmarks of quillet and quillet-import against the plain copy they
have to make.

Builds release programs, runs each case and its baselines alternately for
several rounds, and writes the medians and ratios to docs/performance.md.

  bench/run.py [--quick] [--work DIR] [--imports] [--before REV]

--quick uses fewer rounds and skips the 1 GiB file. --imports runs only
the import's goals (10,000 files of 1 KiB and 1,000 ZIP files of 100 KiB
against cp + sync, their system calls per file, the import's memory per
file and against the size of its files) and prints them without writing
docs/performance.md. --before REV also builds the revision REV (from `git
archive`, in the work directory) and counts its system calls per file, for
the figures before and after a change. The work directory
(default: a new one under /var/tmp) must have room for about 3 GiB. The
import cases (10,000 files of 1 KiB, 1,000 ZIP files of 100 KiB) take the
longest: their shell loop runs quillet once per file, so they have fewer
rounds. The cases
marked ext4 run there when it is ext4 on a block device, else (as root) on a
loop-mounted ext4 image inside it; the btrfs cases need root too.
"""

import argparse
import io
import os
import platform
import shutil
import stat
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(TOP, "build-bench")
QUILLET = os.path.join(BUILD, "quillet")
QUILLET_IMPORT = os.path.join(BUILD, "quillet-import")
SAMPLE_BOARD = os.path.join(BUILD, "quillet-sample-board")
MiB = 1 << 20
# The built-in copy, never a command interpreter.
ENVIRONMENT = {name: value for name, value in os.environ.items() if name != "COMSPEC"}


def build(top=TOP, build_directory=BUILD, jobs=None):
    subprocess.run(["cmake", "-S", top, "-B", build_directory, "-DCMAKE_BUILD_TYPE=Release",
                    "-DQUILLET_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_directory, "-j", str(jobs or os.cpu_count() or 2),
                    "--target", "quillet", "quillet-import", "quillet-sample-board"], check=True,
                   stdout=subprocess.DEVNULL)


def build_revision(work, revision, jobs):
    """Builds `revision` of this repository from `git archive` under `work`;
    returns its quillet-import."""
    top = os.path.join(work, "before-src")
    shutil.rmtree(top, ignore_errors=True)
    os.makedirs(top)
    archive = subprocess.run(["git", "-C", TOP, "archive", revision], check=True,
                             stdout=subprocess.PIPE).stdout
    subprocess.run(["tar", "x", "-C", top], input=archive, check=True)
    build_directory = os.path.join(work, "before-build")
    build(top, build_directory, jobs)
    return os.path.join(build_directory, "quillet-import")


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


def timed(argvs, cwd, env=ENVIRONMENT):
    """Runs each argv in turn, with no shell between; returns the seconds."""
    start = time.perf_counter()
    for argv in argvs:
        status = subprocess.run(argv, cwd=cwd, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, env=env).returncode
        if status != 0:
            sys.exit(f"{argv} failed in {cwd}")
    return time.perf_counter() - start


def peak_memory(argv, cwd, env=ENVIRONMENT):
    """Runs argv under GNU time; returns its peak resident memory in KiB.

    The child's own rusage would count the memory of the forked Python
    interpreter before the exec; time(1) is small and measures the program.
    """
    with tempfile.NamedTemporaryFile("r") as out:
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", out.name, *argv], cwd=cwd,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True,
                       env=env)
        return int(out.read().strip())


class Command:
    def __init__(self, name, argvs, cwd, prepare=None, check=None, warm_up=True, env=None):
        """argvs: the commands that together make one run.

        prepare runs before each run and check after it, both untimed.
        warm_up=False spares a long command its warm-up run. env is added
        to the environment of its commands.
        """
        self.name, self.argvs, self.cwd, self.prepare = name, argvs, cwd, prepare
        self.check, self.warm_up = check, warm_up
        self.env = {**ENVIRONMENT, **(env or {})}
        self.seconds = []
        self.memory = None

    def run(self):
        if self.prepare:
            self.prepare()
        self.seconds.append(timed(self.argvs, self.cwd, self.env))
        if self.check:
            self.check()

    def measure_memory(self):
        if self.prepare:
            self.prepare()
        self.memory = peak_memory(self.argvs[0], self.cwd, self.env)

    @property
    def median(self):
        return statistics.median(self.seconds)


def alternate(commands, rounds):
    """Runs the commands in turn, round after round, after one warm-up each."""
    for command in commands:
        if command.warm_up:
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


def move_case(work, size, rounds, label):
    """quillet moving a fresh file of `size` bytes within one file system,
    against cp (+ sync) of a file of the same size.

    The move consumes its source, so each run starts from a new one, written
    and synced before the timing; each run must have linked it into place.
    """
    board = os.path.join(work, "board")
    make_board(board)
    source = os.path.join(board, "INCOMING", "MOVE.ZIP")
    destination = os.path.join(board, "FILES", "GAMES", "MOVE.ZIP")
    original = os.path.join(board, "INCOMING", "BIG.ZIP")
    copy = os.path.join(board, "FILES", "UTILS", "BIG.ZIP")
    write_file(original, size)
    inode = []

    def fresh_source():
        removing(destination)()
        write_file(source, size)
        inode[:] = [os.stat(source).st_ino]

    def linked():
        if os.path.exists(source) or os.stat(destination).st_ino != inode[0]:
            sys.exit(f"the move in {board} did not link its source into place")

    cp = ["cp", original, copy]
    commands = alternate([
        Command("quillet /M", [[QUILLET, "/M", "INCOMING\\MOVE.ZIP", "GAMES", label]], board,
                fresh_source, linked),
        Command("cp + sync", [cp, ["sync", copy]], board, removing(copy)),
        Command("cp", [cp], board, removing(copy)),
    ], rounds)
    shutil.rmtree(board)
    return commands


def count_flushes(work, move=False):
    """The fsync and fdatasync calls of a 1 KiB upload, by strace: of the first
    upload into a new board, which creates the board's files, and of the next
    one. None without strace."""
    if not shutil.which("strace"):
        return None
    board = os.path.join(work, "flushes")
    make_board(board)
    counts = []
    for name in ("ONE.ZIP", "TWO.ZIP"):
        write_file(os.path.join(board, "INCOMING", name), 1024)
        with tempfile.NamedTemporaryFile("r") as out:
            subprocess.run(["strace", "-f", "-c", "-e", "trace=fsync,fdatasync", "-o", out.name,
                            QUILLET, *(["/M"] if move else []), "INCOMING\\" + name, "GAMES",
                            "x"], cwd=board, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, check=True, env=ENVIRONMENT)
            calls = {"fsync": 0, "fdatasync": 0}
            for line in out.read().splitlines():
                fields = line.split()
                if fields and fields[-1] in calls:
                    calls[fields[-1]] = int(fields[3])
        counts.append(calls)
    shutil.rmtree(board)
    return counts


def flush_note(counts, what="a 1 KiB upload"):
    if counts is None:
        return f"Flushes of {what}: not counted (strace is not installed)."

    def text(calls):
        return (f"{calls['fdatasync'] + calls['fsync']} ({calls['fdatasync']} `fdatasync`, "
                f"{calls['fsync']} `fsync`)")
    first, later = counts
    return (f"Flushes of {what}, counted by `strace -f -c -e trace=fsync,fdatasync`: "
            f"{text(later)} once the board's files exist, as in every timed run; "
            f"{text(first)} for the first upload into a new board, which creates them.")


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


def large_directory_case(work, rounds, count=100_000):
    """A 1 KiB upload into a file directory of `count` files, against the
    same upload into an empty one and one `ls -f` of the large directory."""
    large = os.path.join(work, "large-directory")
    empty = os.path.join(work, "empty-directory")
    make_board(large)
    make_board(empty)
    files = os.path.join(large, "FILES", "GAMES")
    for n in range(count):
        open(os.path.join(files, f"F{n:07d}.BIN"), "wb").close()
    for board in (large, empty):
        write_file(os.path.join(board, "INCOMING", "ONE.ZIP"), 1024)
    os.sync()
    upload = [QUILLET, "INCOMING\\ONE.ZIP", "GAMES", "x"]
    commands = alternate([
        Command(f"quillet into {count:,} files", [upload], large,
                removing(os.path.join(files, "ONE.ZIP"))),
        Command("quillet into an empty directory", [upload], empty,
                removing(os.path.join(empty, "FILES", "GAMES", "ONE.ZIP"))),
        Command(f"ls -f of the {count:,} files", [["ls", "-f", files]], large),
    ], rounds)
    shutil.rmtree(large)
    shutil.rmtree(empty)
    return commands


def write_small_files(directory, count, size):
    """`count` files of `size` random bytes, named F0000000.BIN and on."""
    os.makedirs(directory)
    for n in range(count):
        with open(os.path.join(directory, f"F{n:07d}.BIN"), "wb") as out:
            out.write(os.urandom(size))
    os.sync()


def zip_bytes(description, payload):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_STORED) as archive:
        archive.writestr("FILE_ID.DIZ", description)
        archive.writestr("GAME.DAT", payload)
    return buffer.getvalue()


def write_zips(directory, count, size):
    """`count` stored ZIP files of `size` bytes, named G0000000.ZIP and on:
    a FILE_ID.DIZ of three lines, then a member of random bytes."""
    os.makedirs(directory)
    for n in range(count):
        description = (f"GAME {n:04d} OF THE BENCHMARK\r\nAn archive of random bytes\r\n"
                       "written by bench/run.py\r\n").encode()
        overhead = len(zip_bytes(description, b""))
        data = zip_bytes(description, os.urandom(size - overhead))
        with open(os.path.join(directory, f"G{n:07d}.ZIP"), "wb") as out:
            out.write(data)
    os.sync()


def import_case(work, source, rounds, loop_warm_up=True):
    """quillet-import of every file of `source` into a fresh board, against
    a shell loop that runs quillet once per file and against cp of the same
    files followed by one sync.

    Each run starts from a fresh board or a fresh target directory, made
    and synced before the timing, and is checked to have catalogued (or
    copied) every file.
    """
    board = os.path.join(work, "board")
    target = os.path.join(work, "copy")
    names = sorted(os.listdir(source))

    def fresh_board():
        shutil.rmtree(board, ignore_errors=True)
        make_board(board)
        os.sync()

    def fresh_target():
        shutil.rmtree(target, ignore_errors=True)
        os.makedirs(target)
        os.sync()

    def catalogued():
        entries = os.path.getsize(os.path.join(board, "DB", "GAMES.DAT")) // 582
        placed = len(os.listdir(os.path.join(board, "FILES", "GAMES")))
        if entries != len(names) or placed != len(names):
            sys.exit(f"{board} holds {entries} entries and {placed} files, not {len(names)}")

    def copied():
        if len(os.listdir(target)) != len(names):
            sys.exit(f"{target} does not hold the {len(names)} files")

    description = "A BENCHMARK FILE"
    # The loop a sysop would write: the source directory is drive Y:.
    loop = ["sh", "-c", 'for f in "$@"; do "$0" /C "Y:\\\\$f" GAMES "' + description
            + '" || exit 1; done', QUILLET, *names]
    cp = ["cp", *[os.path.join(source, name) for name in names], target]
    commands = alternate([
        Command("quillet-import", [[QUILLET_IMPORT, "--description", description, "GAMES",
                                    source]], board, fresh_board, catalogued),
        Command("quillet loop", [loop], board, fresh_board, catalogued, warm_up=loop_warm_up,
                env={"QUILLET_DRIVE_Y": source}),
        Command("cp + sync", [cp, ["sync"]], work, fresh_target, copied),
    ], rounds)
    commands[0].measure_memory()
    shutil.rmtree(board, ignore_errors=True)
    shutil.rmtree(target, ignore_errors=True)
    return commands


IMPORT_NOTE = (
    "`quillet-import --description \"A BENCHMARK FILE\" GAMES DIR` catalogues every file of "
    "DIR into a fresh board. The quillet loop is `for f in ...; do quillet /C \"Y:\\$f\" "
    "GAMES \"A BENCHMARK FILE\"; done` in `sh`, with `QUILLET_DRIVE_Y` naming DIR, into a "
    "fresh board. `cp + sync` is one `cp` of the same files into a fresh directory on the same "
    "file system (for the goals against cp + sync, the file directory of a fresh board of its "
    "own), then "
    "one `sync`. Boards and directories are made, and everything is synced, "
    "before each timed run; each run is checked to have catalogued (or copied) every file.")


def import_case_memory(work, source):
    """The peak resident memory, in KiB, of an import of `source` into a
    fresh board."""
    board = os.path.join(work, "board")
    make_board(board)
    memory = peak_memory([QUILLET_IMPORT, "GAMES", source], board)
    shutil.rmtree(board)
    return memory


def count_import_flushes(work, source):
    """The fsync, fdatasync and syncfs calls of an import of `source` into a
    fresh board, by strace; None without strace."""
    if not shutil.which("strace"):
        return None
    board = os.path.join(work, "flushes")
    make_board(board)
    with tempfile.NamedTemporaryFile("r") as out:
        subprocess.run(["strace", "-f", "-c", "-e", "trace=fsync,fdatasync,syncfs", "-o",
                        out.name, QUILLET_IMPORT, "GAMES", source], cwd=board,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=ENVIRONMENT)
        calls = {"fsync": 0, "fdatasync": 0, "syncfs": 0}
        for line in out.read().splitlines():
            fields = line.split()
            if fields and fields[-1] in calls:
                calls[fields[-1]] = int(fields[3])
    shutil.rmtree(board)
    return calls


def count_system_calls(work, source, program=None, kept=None):
    """All the system calls, counted by `strace -f -c`, of an import of
    every file of `source` into a fresh board; None without strace. The
    board goes to `kept` (see set_aside) where it is given."""
    if not shutil.which("strace"):
        return None
    board = os.path.join(work, "calls")
    shutil.rmtree(board, ignore_errors=True)
    make_board(board)
    with tempfile.NamedTemporaryFile("r") as out:
        subprocess.run(["strace", "-f", "-c", "-o", out.name, program or QUILLET_IMPORT,
                        "--description", "A BENCHMARK FILE", "GAMES", source], cwd=board,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=ENVIRONMENT,
                       check=True)
        total = None
        for line in out.read().splitlines():
            fields = line.split()
            if fields and fields[-1] == "total":
                total = int(fields[3])
    if kept is None:
        shutil.rmtree(board)
    else:
        set_aside(board, kept)
    return total


def set_aside(path, kept):
    """Moves `path` out of the way under a new name, kept in `kept` for a
    removal after the last case.

    ext4 without a journal (the block device here) skips, when it allocates
    an inode, every free inode freed in the last minute: a board removed
    just before a run made the import's allocations scan past the 10,000
    inodes the run before freed, where cp's fresh directory mostly landed in
    another group. Nothing is removed between the runs or the cases, so
    both allocate from inodes free for long."""
    if os.path.exists(path):
        number = len(kept)
        while os.path.exists(f"{path}.{number}"):  # left by a run that stopped
            number += 1
        aside = f"{path}.{number}"
        os.rename(path, aside)
        kept.append(aside)


def import_against_copy(work, source, rounds, kept):
    """quillet-import of every file of `source` into a fresh board against
    cp of the same files and one sync, alternately, each run checked; the
    boards and copies are left in `kept` for the caller to remove."""
    board = os.path.join(work, "board")
    target = os.path.join(work, "copy")
    names = sorted(os.listdir(source))

    def fresh_board():
        set_aside(board, kept)
        make_board(board)
        os.sync()

    # cp copies into the file directory of a board of its own, made as the
    # import's is: both then place their files into a directory made the
    # same way at the same depth, where the file system allocates them
    # alike (its groups, its recently freed inodes).
    copy_directory = os.path.join(target, "FILES", "GAMES")

    def fresh_target():
        set_aside(target, kept)
        make_board(target)
        os.sync()

    def catalogued():
        entries = os.path.getsize(os.path.join(board, "DB", "GAMES.DAT")) // 582
        placed = len(os.listdir(os.path.join(board, "FILES", "GAMES")))
        if entries != len(names) or placed != len(names):
            sys.exit(f"{board} holds {entries} entries and {placed} files, not {len(names)}")

    def copied():
        if len(os.listdir(copy_directory)) != len(names):
            sys.exit(f"{copy_directory} does not hold the {len(names)} files")

    cp = ["cp", *[os.path.join(source, name) for name in names], copy_directory]
    commands = alternate([
        Command("quillet-import", [[QUILLET_IMPORT, "--description", "A BENCHMARK FILE",
                                    "GAMES", source]], board, fresh_board, catalogued),
        Command("cp + sync", [cp, ["sync"]], work, fresh_target, copied),
    ], rounds)
    commands[0].measure_memory()
    set_aside(board, kept)
    set_aside(target, kept)
    return commands


def import_goals(work, rounds, before=None):
    """The import's goals: (rows, details) for the table and the text.

    1: 10,000 files of 1 KiB at most 1.3 times cp + sync, at most 12
    system calls a file; 2: 1,000 ZIP files of 100 KiB at most 1.3 times
    cp + sync; 5: at most 500 bytes of memory a file, and flat in the
    size of the files. `before`, a quillet-import of another revision, has
    its system calls counted beside.
    """
    sources = os.path.join(work, "goal-sources")
    shutil.rmtree(sources, ignore_errors=True)
    small, thousand, zips = (os.path.join(sources, name) for name in ("small", "1000", "zip"))
    few_small, few_large = (os.path.join(sources, name) for name in ("100-small", "100-large"))
    write_small_files(small, 10_000, 1024)
    write_small_files(thousand, 1_000, 1024)
    write_zips(zips, 1_000, 100 * 1024)
    write_small_files(few_small, 100, 1024)
    write_small_files(few_large, 100, 4 * MiB)
    rows, details = [], []
    kept = []  # the boards and copies of both cases, removed after them
    for title, source, files in (("Import of 10,000 files of 1 KiB", small, 10_000),
                                 ("Import of 1,000 ZIP files of 100 KiB", zips, 1_000)):
        commands = import_against_copy(work, source, rounds, kept)
        ratio = commands[0].median / commands[1].median
        calls = count_system_calls(work, source, kept=kept)
        calls_before = count_system_calls(work, source, before, kept) if before else None
        lines = [f"### {title}, against cp + sync", "", "| command | median | runs |",
                 "|---|---|---|"]
        for c in commands:
            lines.append(f"| {c.name} | {fmt_seconds(c.median)} | {len(c.seconds)} |")
        per_file = "not counted" if calls is None else f"{calls / files:.1f}"
        text = (f"Ratio quillet-import / cp + sync: **{ratio:.2f}** (goal ≤ 1.3). System "
                f"calls a file, counted by `strace -f -c` over the whole import: {per_file}")
        if calls_before is not None:
            text += f" (before: {calls_before / files:.1f})"
        lines += ["", text + ".", "", IMPORT_NOTE]
        details.append("\n".join(lines) + "\n")
        rows.append((f"{title}, against cp + sync", "≤ 1.3", f"{ratio:.2f}",
                     "yes" if ratio <= 1.3 else "**no**"))
        if files == 10_000 and calls is not None:
            before_text = f" (before: {calls_before / files:.1f})" if calls_before else ""
            rows.append((f"{title}, system calls a file", "≤ 12", per_file + before_text,
                         "yes" if calls / files <= 12 else "**no**"))
    for path in kept:
        shutil.rmtree(path, ignore_errors=True)
    memory = {
        "1,000": import_case_memory(work, thousand),
        "10,000": import_case_memory(work, small),
        "100 small": import_case_memory(work, few_small),
        "100 large": import_case_memory(work, few_large),
    }
    per_file = (memory["10,000"] - memory["1,000"]) * 1024 / 9000
    by_size = (memory["100 large"] - memory["100 small"]) / 1024
    details.append(
        "### Memory of an import, a file\n\nPeak resident memory of `quillet-import` into a "
        f"fresh board: {memory['1,000']} KiB for 1,000 files of 1 KiB, {memory['10,000']} KiB "
        f"for 10,000 ({per_file:.0f} bytes more a file); {memory['100 small']} KiB for 100 "
        f"files of 1 KiB, {memory['100 large']} KiB for 100 files of 4 MiB.\n")
    rows.append(("Memory of an import, a file", "≤ 500 bytes", f"{per_file:.0f} bytes",
                 "yes" if per_file <= 500 else "**no**"))
    rows.append(("Memory of an import, 100 files of 4 MiB against 1 KiB", "≤ +1 MiB",
                 f"{by_size:+.2f} MiB", "yes" if by_size <= 1 else "**no**"))
    shutil.rmtree(sources)
    return rows, details


def mount_image(work, mkfs, size):
    """Mounts a new file system made by `mkfs` (its argv without the image) on
    a loop device; returns (mount point, undo), or (None, None)."""
    if os.geteuid() != 0 or not shutil.which(mkfs[0]):
        return None, None
    kind = mkfs[0].split(".")[-1]
    image = os.path.join(work, f"{kind}.img")
    point = os.path.join(work, kind)
    os.makedirs(point)
    with open(image, "wb") as out:
        out.truncate(size)
    try:
        subprocess.run([*mkfs, image], check=True, capture_output=True)
        subprocess.run(["mount", "-o", "loop", image, point], check=True, capture_output=True)
    except subprocess.CalledProcessError:
        os.remove(image)
        os.rmdir(point)
        return None, None

    def undo():
        subprocess.run(["umount", point], check=False)
        os.remove(image)
        os.rmdir(point)
    return point, undo


def mount_btrfs(work):
    return mount_image(work, ["mkfs.btrfs", "-q"], 4 << 30)


def file_system(path):
    """The type of the file system holding path, and whether it lies on a block device."""
    try:
        fields = subprocess.run(["findmnt", "-n", "-o", "FSTYPE,SOURCE", "-T", path],
                                capture_output=True, text=True).stdout.split()
    except FileNotFoundError:
        fields = []
    if len(fields) < 2:
        kind = subprocess.run(["stat", "-f", "-c", "%T", path], capture_output=True,
                              text=True).stdout.strip()
        return kind or "unknown", False
    try:
        block = stat.S_ISBLK(os.stat(fields[1]).st_mode)
    except OSError:
        block = False
    return fields[0], block


def ext4_directory(work):
    """Where the ext4 cases run: (directory, its description, undo).

    The work directory itself when it is ext4 on a block device, else a
    loop-mounted ext4 image in it, else the work directory as it is.
    """
    kind, block = file_system(work)
    if kind == "ext4" and block:
        return work, "ext4 on a block device", None
    point, undo = mount_image(work, ["mkfs.ext4", "-q", "-F"], 6 << 30)
    if point:
        return point, "a loop-mounted ext4 image", undo
    return work, kind, None


def fmt_seconds(s):
    return f"{s * 1000:.1f} ms" if s < 1 else f"{s:.2f} s"


def large_directory_report(ext4, ext4_name, rounds):
    """The large-directory case: its row against the goal and its details."""
    commands = large_directory_case(ext4, rounds)
    floor = commands[1].median + commands[2].median
    ratio = commands[0].median / floor
    title = f"Upload of 1 KiB into a file directory of 100,000 files ({ext4_name})"
    detail = "\n".join(
        [f"### {title}", "", "| command | median | runs |", "|---|---|---|",
         *[f"| {c.name} | {fmt_seconds(c.median)} | {len(c.seconds)} |" for c in commands],
         "", f"Ratio {commands[0].name} / ({commands[1].name} + {commands[2].name}): "
         f"**{ratio:.2f}** (goal ≤ 1.2).", "",
         "The new name is in the directory in no case, so the upload reads the whole "
         "directory once, comparing each name as it is read; `ls -f` reads it once "
         "without sorting."]) + "\n"
    row = (title + ", against the empty one + `ls -f`", "≤ 1.2", f"{ratio:.2f}",
           "yes" if ratio <= 1.2 else "**no**")
    return row, detail


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--work")
    parser.add_argument("--imports", action="store_true")
    parser.add_argument("--large-directory", action="store_true")
    parser.add_argument("--before")
    parser.add_argument("--jobs", type=int)
    options = parser.parse_args()
    build(jobs=options.jobs)
    work = options.work or tempfile.mkdtemp(prefix="quillet-bench-", dir="/var/tmp")
    os.makedirs(work, exist_ok=True)
    quick = options.quick
    before = build_revision(work, options.before, options.jobs) if options.before else None

    if options.large_directory:
        ext4, ext4_text, ext4_undo = ext4_directory(work)
        try:
            row, detail = large_directory_report(
                ext4, "ext4" if "ext4" in ext4_text else ext4_text, 5 if quick else 15)
        finally:
            if ext4_undo:
                ext4_undo()
        print("\n".join(["| case | goal | measured | met |", "|---|---|---|---|",
                         "| {} | {} | {} | {} |".format(*row), "", detail]))
        if not options.work:
            shutil.rmtree(work, ignore_errors=True)
        return

    if options.imports:
        ext4, ext4_text, ext4_undo = ext4_directory(work)
        try:
            rows, details = import_goals(ext4, 2 if quick else 5, before)
        finally:
            if ext4_undo:
                ext4_undo()
        print("\n".join(["| case | goal | measured | met |", "|---|---|---|---|",
                         *[f"| {a} | {b} | {c} | {d} |" for a, b, c, d in rows], "",
                         *details]))
        if not options.work:
            shutil.rmtree(work, ignore_errors=True)
        return

    rows = []  # (case, goal, measured, met)
    details = []

    def report(title, commands, baseline_index, goal_text, goal, against=None, note=None):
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
        if note:
            lines += ["", note]
        details.append("\n".join(lines) + "\n")
        if goal_text:
            rows.append((title, goal_text, f"{ratio:.2f}", "yes" if ratio <= goal else "**no**"))
        return ratio

    def import_report(title, commands):
        """The import against the loop (how many times faster) and against
        cp + sync (the ratio of the times)."""
        lines = [f"### {title}", "", "| command | median | runs |", "|---|---|---|"]
        for c in commands:
            lines.append(f"| {c.name} | {fmt_seconds(c.median)} | {len(c.seconds)} |")
        speedup = commands[1].median / commands[0].median
        ratio = commands[0].median / commands[2].median
        lines += ["", f"quillet-import is **{speedup:.1f}** times as fast as the quillet loop "
                  f"(goal ≥ 20); ratio quillet-import / cp + sync: **{ratio:.2f}** "
                  "(goal ≤ 1.3: see the case against cp + sync alone).",
                  "", IMPORT_NOTE]
        details.append("\n".join(lines) + "\n")
        rows.append((f"{title}, against the quillet loop", "≥ 20 times as fast",
                     f"{speedup:.1f} times", "yes" if speedup >= 20 else "**no**"))
        # Against cp + sync the goal is import_goals' row, measured without
        # the loop between.

    sizes = [(1 * MiB, "1 MiB", 15), (100 * MiB, "100 MiB", 9)]
    if not quick:
        sizes.append((1024 * MiB, "1 GiB", 5))
    memory = {}
    ext4, ext4_text, ext4_undo = ext4_directory(work)
    ext4_name = "ext4" if "ext4" in ext4_text else ext4_text
    try:
        for size, label, rounds in sizes:
            commands = upload_case(ext4, size, 3 if quick else rounds, label)
            goal = 1.05 if size >= 100 * MiB else None
            report(f"Upload of {label} ({ext4_name})", commands, 1, "≤ 1.05" if goal else "",
                   goal or 0, against=2)
            memory[label] = commands[0].memory

        size, label, rounds = sizes[-1]
        commands = move_case(ext4, size, 3 if quick else rounds, label)
        report(f"Move of {label} ({ext4_name}, one file system)", commands, 1, "≤ 0.05", 0.05,
               against=2, note=(
                   "`quillet /M` of a new file (written and synced before each run, untimed) "
                   "on the file system of its database: the file is linked beside its target "
                   "and renamed over the placeholder, so no byte is copied, and every run is "
                   "checked to have kept the source's inode. What remains is the upload "
                   "itself: the board files and their flushes. "
                   + flush_note(count_flushes(ext4, move=True), "a 1 KiB move")))

        row, detail = large_directory_report(ext4, ext4_name, 5 if quick else 15)
        rows.append(row)
        details.append(detail)

        sources = os.path.join(ext4, "sources")
        small, thousand, zips = (os.path.join(sources, name) for name in ("small", "1000", "zip"))
        write_small_files(small, 10_000, 1024)
        write_small_files(thousand, 1_000, 1024)
        write_zips(zips, 1_000, 100 * 1024)
        for title, source, rounds, warm in (
                ("Import of 10,000 files of 1 KiB", small, 1 if quick else 3, False),
                ("Import of 1,000 ZIP files of 100 KiB", zips, 2 if quick else 5, True)):
            commands = import_case(ext4, source, rounds, loop_warm_up=warm)
            import_report(f"{title} ({ext4_name})", commands)
            memory[title] = commands[0].memory
        goal_rows, goal_details = import_goals(ext4, 2 if quick else 5, before)
        rows += goal_rows
        details += goal_details
        memory["1,000 files"] = import_case_memory(ext4, thousand)
        memory["10,000 files"] = memory["Import of 10,000 files of 1 KiB"]
        import_flushes = count_import_flushes(ext4, thousand)
        shutil.rmtree(sources)
    finally:
        if ext4_undo:
            ext4_undo()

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
    upload_flushes = count_flushes(work)
    report("Upload of 1 KiB, banner to \"Done!\"", commands, 1, "≤ 2", 2, against=2,
           note=flush_note(upload_flushes))
    if upload_flushes is not None:
        # docs/design.md says why each of the six is needed.
        flushes = sum(upload_flushes[1].values())
        rows.append(("Flushes of a 1 KiB upload (copied, the board's files there)",
                     "≤ 6, the fewest that keep the failure table (8 before)", str(flushes),
                     "yes" if flushes <= 6 else "**no**"))
    memory["1 KiB"] = commands[0].memory

    report("Catalogue size", catalogue_case(work, 10 if quick else 40), 1, "≤ 1.05", 1.05)
    report("Lookup in DATABASE.CFG", lookup_case(work, 10 if quick else 40), 1, "≤ 1.5", 1.5)

    largest = sizes[-1][1]
    extra = (memory[largest] - memory["1 KiB"]) / 1024
    details.append(f"### Memory\n\nPeak resident memory: {memory['1 KiB']} KiB for 1 KiB, "
                   f"{memory[largest]} KiB for {largest}.\n")
    rows.append((f"Memory, {largest} against 1 KiB", "≤ +4 MiB", f"{extra:+.2f} MiB",
                 "yes" if extra <= 4 else "**no**"))

    grown = (memory["10,000 files"] - memory["1,000 files"]) / 1024
    flushes = ("not counted (strace is not installed)" if import_flushes is None else
               f"{sum(import_flushes.values())} ({import_flushes['syncfs']} `syncfs`, "
               f"{import_flushes['fdatasync']} `fdatasync`, {import_flushes['fsync']} `fsync`), "
               "counted by `strace -f -c -e trace=fsync,fdatasync,syncfs`")
    details.append(
        "### Memory of an import\n\nPeak resident memory of `quillet-import` into a fresh "
        f"board: {memory['1,000 files']} KiB for 1,000 files of 1 KiB, "
        f"{memory['10,000 files']} KiB for 10,000 "
        f"({grown * 1024 * 1024 / 9000:.0f} bytes more a file). Flushes of the import of "
        "1,000 files of 1 KiB under strace, which slows it so that batches may close at one "
        f"second: {flushes}; one `syncfs` a batch.\n")
    rows.append(("Memory of an import, 10,000 files against 1,000", "≤ +4 MiB",
                 f"{grown:+.2f} MiB", "yes" if grown <= 4 else "**no**"))

    uname = platform.uname()
    kind, block = file_system(work)
    fs = kind + (" on a block device" if block else "")
    if ext4 != work:
        fs += f"; the ext4 cases on {ext4_text}"
    out = [
        "# Performance",
        "",
        "Measured by `bench/run.py`" + (" --quick" if quick else "") + f" on {time.strftime('%Y-%m-%d')}, "
        f"{uname.system} {uname.release} {uname.machine}, {os.cpu_count()} cores, "
        f"work directory on {fs}. Each case and its baselines run alternately, round after "
        "round, after one warm-up run each; times are wall-clock medians of whole processes. "
        "`cp + sync` is `cp` followed by `sync` of the copy, run one after the other with no "
        "shell: the same durability as the upload, which flushes its copy and the directory "
        "(and then, in order, `DBSEQ.DAT`, the description store, the catalogue and "
        "`STATHIVE.DAT`, with the directories it changes).",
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
