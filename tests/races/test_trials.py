"""Racing trials, without any delays: while the built program renames a
folder of a thousand names (`lowren '*'`, `-f '*'`, `-d '*'`), another
process keeps creating files of its own, with O_EXCL, under the lower-case
spellings of the names the program is about to reach, and moves each away
again at once. It never replaces or removes anything. The folder also holds
pairs of the user's own files whose names differ only in case. After each
trial nothing may be lost, duplicated or replaced, the attacker's files
included (ledger.py checks it), and every name must have its new name
unless another entry had that name at some time, on each file system this
machine can mount (on exFAT, where no lower-case spelling can be another
file, that is every name).

Each file system prints how many trials it ran and how many broke the
promise; a trial that broke it fails the test."""

import collections
import os
import shutil
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import harness  # noqa: E402
import model  # noqa: E402
import ledger as ledgers  # noqa: E402
import media  # noqa: E402

# A thousand names run in a few hundredths of a second on the disk, so
# that many trials fit in a test; more names per trial measured no more
# broken trials per second of testing.
NAMES = 1000
RUN_SECONDS = 120
LETTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"

# Trials per option set; FUSE media are slower per name.
TRIALS = {"disk": 20, "tmpfs": 20, "xfs": 15, "btrfs": 10, "ntfs-3g": 5, "bindfs": 5,
          "exfat-fuse": 3}


def folder_entries(options, case_twins=True, names=NAMES):
    """`names` names of one trial's folder: half of them with a single letter
    (whose one other spelling is the easiest to fake), the rest longer;
    mixed case for -f; every tenth a directory with a file inside for -d;
    and every fortieth a pair of the user's own names that differ only in
    case (left out where the medium ignores case)."""
    entries = []
    for i in range(names):
        if i % 2 == 0:
            name = f"{LETTERS[i // 2 % 26]}{i:05}"
        elif options == ["-f"]:
            name = f"Name{i:05}.Txt"
        else:
            name = f"NAME{i:05}.TXT"
        if options == ["-d"] and i % 10 == 1:
            entries.append(f"DIR{i:05}/INNER")
        else:
            entries.append(name)
        if case_twins and i % 40 == 3:
            entries += [f"VICTIM{i:05}", f"victim{i:05}"]
            if options == ["-d"]:
                entries += [f"VDIR{i:05}/INNER", f"vdir{i:05}/INNER"]
    return entries


def targets(entries):
    """(name, its lower-case spelling) for each top-level upper-case name
    whose lower-case spelling is free, in the order the program renames
    them (its matches sorted without regard to case)."""
    names = {entry.split("/")[0] for entry in entries}
    return [(os.fsencode(name), os.fsencode(name.lower()))
            for name in sorted(names, key=str.lower)
            if name.lower() != name and name.lower() not in names]


# The attacker works on the name this many places ahead of the first one
# the program has not renamed yet (the program moves on while it looks),
# and creates and moves away its lower-case spelling up to HAMMER times.
AHEAD = 4
HAMMER = 64


def first_still_named(paths):
    """The first of `paths`, pairs of (old, new) in the order the program
    renames them, whose old name is still there, found by bisection; the
    number of pairs when none is."""
    low, high = 0, len(paths)
    while low < high:
        middle = (low + high) // 2
        if os.path.lexists(paths[middle][0]):
            high = middle
        else:
            low = middle + 1
    return low


def attack(process, ledger, folder, order):
    """Until the program ends: finds (by bisection) the first name in
    `order` that still has its old spelling, then keeps creating and moving
    away the lower-case spelling of the name AHEAD places after it, until
    that spelling turns out to be taken (the program got there first)."""
    folder = os.fsencode(folder)
    paths = [(os.path.join(folder, old), os.path.join(folder, new)) for old, new in order]
    while process.poll() is None:
        low = first_still_named(paths)
        for _, lower in paths[low + AHEAD:low + AHEAD + 1]:
            for _ in range(HAMMER):
                if not ledger.create(lower):
                    break
                ledger.move_away(lower)


def left_alone(ledger, options):
    """The test's top-level names that did not get their new name although
    no other entry ever had it (neither one of the user's own nor one the
    attacker made): a rename given up for nothing."""
    force, mode = options == ["-f"], 1 if options == ["-d"] else 0
    ours = {content: path for content, (_, path) in ledger.origins.items()
            if not content.startswith(b"attacker ")}
    # How many of the test's own names each lower-case spelling stands for
    # (two for a pair of the user's own that differ in case), and the names
    # the attacker took at some time.
    spellings = collections.Counter(name.lower() for name in
                                    {path.split(b"/")[0] for path in ours.values()})
    attacked = {path.lower() for content, (_, path) in ledger.origins.items()
                if content not in ours}
    files, _ = ledger.found()
    given_up = set()
    for content, _, relative, _, _ in files:
        if content not in ours:
            continue
        name, now = ours[content].split(b"/")[0], relative.split(b"/")[0]
        is_directory = b"/" in ours[content]
        if (is_directory and mode == 0) or (not is_directory and not force
                                            and model.has_lower(name)):
            continue  # not to be renamed
        new = name.lower()
        if now != new and spellings[new] == 1 and new not in attacked:
            given_up.add(os.fsdecode(now))
    return sorted(given_up)


class RacingTrials(unittest.TestCase):

    maxDiff = None

    def trials(self, file_system, case_twins=True):
        program = harness.program()
        make = media.FILE_SYSTEMS[file_system]
        base = make(self, watchdog_seconds=600)
        trials = TRIALS[file_system]
        broken = []
        started = time.monotonic()
        for options in ([], ["-f"], ["-d"]):
            for trial in range(trials):
                folder = os.path.join(base, f"{''.join(options)}-{trial}")
                force, mode = options == ["-f"], 1 if options == ["-d"] else 0
                ledger = ledgers.Ledger({"T": folder}, force, mode)
                entries = folder_entries(options, case_twins)
                ledger.make("T", entries)
                process = subprocess.Popen([program] + options + ["*"], cwd=folder,
                                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                           stderr=subprocess.STDOUT)
                attack(process, ledger, folder, targets(entries))
                output = process.communicate(timeout=RUN_SECONDS)[0]
                problems = ledger.problems()
                problems += [f"{name} was not renamed, and its new name was never taken"
                             for name in left_alone(ledger, options)]
                if problems or process.returncode != 0 or output:
                    broken.append((options, trial, process.returncode, output, problems))
                shutil.rmtree(folder)
                shutil.rmtree(folder + ".stash")
        runs = 3 * trials
        sys.stderr.write(f"\n  {file_system}: {runs} trials of {NAMES} names, {len(broken)} "
                         f"broke the promise ({time.monotonic() - started:.1f} s)\n")
        report = "\n".join(f"lowren {' '.join(options)} '*', trial {trial}: exit {status}, "
                           f"output {output[:200]!r}, {len(problems)} problems: {problems[:5]}"
                           for options, trial, status, output, problems in broken)
        if broken:
            self.fail(f"{len(broken)} of {runs} trials on {file_system}:\n" + report)

    def test_disk(self):
        self.trials("disk")

    def test_tmpfs(self):
        self.trials("tmpfs")

    def test_xfs(self):
        self.trials("xfs")

    def test_btrfs(self):
        self.trials("btrfs")

    def test_ntfs_3g(self):
        self.trials("ntfs-3g")

    def test_bindfs(self):
        self.trials("bindfs")

    def test_exfat_fuse(self):
        # Two names differing only in case are one name there.
        self.trials("exfat-fuse", case_twins=False)


def load_tests(loader, tests, pattern):
    """The portable build tells case apart on exfat-fuse and leaves its
    case-only renames alone: that trial is not part of its suite."""
    if harness.is_portable_build():
        return harness.leave_out(tests, {"test_exfat_fuse"})
    return tests


if __name__ == "__main__":
    unittest.main()
