"""Races forced at the moments that matter: the built program is held by
strace at one system call at a time (after its status query, before its
rename, after a rename failed because the name was taken, after a link or
a directory it made in place of a rename, while it fetches the facts of a
directory, ...) and meanwhile another process takes the new name with a
file of its own, moves entries away, puts its own in their place, or turns
a symbolic link in the argument's prefix to another directory. Whatever
happens, no file may be replaced, lost or duplicated, and no name of the
program's own making may be left (ledger.py checks it).

Each file system runs in its own test; media it cannot mount here (needs
root, /dev/fuse, loop devices, the drivers) skip with the reason."""

import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import adversaries  # noqa: E402
import explore  # noqa: E402
import harness  # noqa: E402
import media  # noqa: E402
import tracing  # noqa: E402

# The library that makes chosen calls fail (tests/preload/failing_calls.c),
# preloaded into the program alone; FAILING_CALLS_RULES says which.
FAILING_CALLS = os.environ.get("FAILING_CALLS", "")

Case = explore.Case

FILES = {"T": ["ABC", "DEF", "def", "Mixed", "SUB/GHI"]}
FILE_ARGUMENTS = ["ABC", "DEF", "SUB/GHI", "Mixed"]
DIRECTORIES = {"T": ["DIR/INNER", "TAKEN/INNER", "taken/INNER", "Other/KEEP"]}
DIRECTORY_ARGUMENTS = ["-d", "DIR", "TAKEN", "Other"]
# One-letter names have a single other spelling, the easiest to fake; a
# clash of the user's own (B2, b2) and a longer one (CD, cd) follow.
CLASHES = {"T": ["A1", "B2", "b2", "CD", "cd", "EFG"]}

# The cases for every medium; FALLBACK_CASES only for media without a rename
# that refuses to replace, where a directory is renamed onto an empty one of
# the program's own making.
CASES = [
    Case("a file of another process takes the new name just before each rename",
         FILES, FILE_ARGUMENTS, adversaries.take_the_new_name, "renames"),
    Case("a file of another process takes the new name of a directory",
         DIRECTORIES, DIRECTORY_ARGUMENTS, adversaries.take_the_new_name, "renames", mode=1),
    Case("the entry is moved away at each moment", FILES, ["-f"] + FILE_ARGUMENTS,
         adversaries.move_away, "all", force=True),
    Case("the entry is moved away and another file put in its place at each moment",
         FILES, FILE_ARGUMENTS, adversaries.move_away_and_put_own, "all"),
    Case("a directory is moved away and a file put in its place at each moment",
         DIRECTORIES, DIRECTORY_ARGUMENTS, adversaries.move_away_and_put_own, "all", mode=1),
    Case("the entry is away during one call and back after it, for each call",
         FILES, FILE_ARGUMENTS, adversaries.Flicker, "around"),
    Case("a directory is away during one call and back after it, for each call",
         DIRECTORIES, DIRECTORY_ARGUMENTS, adversaries.Flicker, "around", mode=1),
    Case("listings and lookups are made to look as if the folder ignored case",
         CLASHES, ["*"], adversaries.Poisoner, "one run"),
]
FALLBACK_CASES = CASES + [
    Case("the empty directory made for a rename is replaced by a full one",
         DIRECTORIES, DIRECTORY_ARGUMENTS, adversaries.replace_the_new_directory,
         "made directories", mode=1),
    Case("the empty directory made for a rename is replaced by a file",
         DIRECTORIES, DIRECTORY_ARGUMENTS, adversaries.replace_the_new_directory_by_a_file,
         "made directories", mode=1),
]

# The change of case through a temporary name, made to run on the disk by
# a preload that has fstatfs report the kernel FAT driver's type. The disk
# still tells case apart, so the second rename of a clash finds its name
# taken and the entry goes back, which runs the way back as well.
TWO_STEPS = {"T": ["ABC", "abc", "DEF", "SUB/GHI", "SUB/ghi"]}
TWO_STEP_ARGUMENTS = ["ABC", "DEF", "SUB/GHI"]
TWO_STEP_DIRECTORIES = {"T": ["DIR/INNER", "dir/INNER", "OTHER/INNER"]}
TWO_STEP_CASES = [
    Case("another file takes each name of the two-step rename just before it",
         TWO_STEPS, TWO_STEP_ARGUMENTS, adversaries.take_the_new_name, "renames"),
    Case("another file takes each name of a directory's two-step rename",
         TWO_STEP_DIRECTORIES, ["-d", "DIR", "OTHER"], adversaries.take_the_new_name,
         "renames", mode=1),
    Case("the entry is moved away at each moment of a two-step rename",
         TWO_STEPS, TWO_STEP_ARGUMENTS, adversaries.move_away, "all"),
    Case("the entry is moved away and another file put in its place, two steps",
         TWO_STEPS, TWO_STEP_ARGUMENTS, adversaries.move_away_and_put_own, "all"),
    Case("the entry is away during one call of a two-step rename and back after it",
         TWO_STEPS, TWO_STEP_ARGUMENTS, adversaries.Flicker, "around"),
] + [
    Case(f"{adversaries.signal_name(number)} comes as each of two renames begins and ends",
         TWO_STEPS, TWO_STEP_ARGUMENTS, adversaries.interrupt_the_two_step_rename(number),
         "rename phases", interrupts=True)
    for number in adversaries.HELD_SIGNALS
]


def without_case_twins(cases):
    """The cases for a medium that ignores case: of entries whose paths
    differ only in case, the first one alone."""
    result = []
    for case in cases:
        entries = {}
        for label, names in case.entries.items():
            seen = set()
            entries[label] = []
            for name in names:
                key = name.lower() if isinstance(name, str) else name
                if key not in seen:
                    seen.add(key)
                    entries[label].append(name)
        result.append(Case(case.title, entries, case.arguments, case.adversary, case.moments,
                           case.force, case.mode, case.interrupts, case.modelled))
    return result


def require_strace():
    harness.program()
    if tracing.strace_path() is None:
        raise unittest.SkipTest("strace not found (package strace)")
    tried = subprocess.run([tracing.strace_path(), "-f", "--seccomp-bpf", "-o", os.devnull,
                            "true"], stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    if tried.returncode != 0:
        raise unittest.SkipTest("strace cannot trace a program here: "
                                + tried.stderr.decode(errors="replace").strip())


def failing_calls(rules):
    """The preload and environment that make the program's calls fail by
    `rules` (FAILING_CALLS_RULES)."""
    if not FAILING_CALLS or not os.path.exists(FAILING_CALLS):
        raise unittest.SkipTest("FAILING_CALLS does not name the library that makes calls "
                                "fail (tests/preload/failing_calls.c, built by CMake)")
    return FAILING_CALLS, dict(os.environ, FAILING_CALLS_RULES=rules)


class DelayedRaces(unittest.TestCase):

    maxDiff = None

    def setUp(self):
        require_strace()

    def explore_cases(self, folder, cases=CASES, preload=None, env=None):
        """Runs every case at each of its moments in subfolders of `folder`,
        asserting the ledger's verdict for each run."""
        program = harness.program()
        for case in cases:
            with self.subTest(case.title):
                def folders(number, case=case):
                    base = os.path.join(folder, f"{cases.index(case)}-{number}")
                    return {label: os.path.join(base, label) for label in case.entries}

                argv = [program] + case.arguments
                discovery, outcomes = explore.explore(case, folders, argv, "T",
                                                      preload=preload, env=env)
                failures = explore.verdicts(case, discovery, outcomes)
                if failures:
                    self.fail("\n\n".join(failures))
                sys.stderr.write("\n  " + explore.summary(case, outcomes) + "\n")

    def test_disk(self):
        self.explore_cases(media.on_disk(self))

    def test_tmpfs(self):
        self.explore_cases(media.on_tmpfs(self))

    def test_bindfs(self):
        self.explore_cases(media.on_bindfs(self), FALLBACK_CASES)

    def test_ntfs_3g(self):
        self.explore_cases(media.on_ntfs_3g(self), FALLBACK_CASES)

    def test_exfat_fuse(self):
        # Where a lower-case spelling is the entry itself no other file can
        # take it, and listings cannot be made to lie: only the cases that
        # move entries away can act there.
        moving = [case for case in CASES if case.adversary in (
            adversaries.move_away, adversaries.move_away_and_put_own, adversaries.Flicker)]
        self.explore_cases(media.on_exfat_fuse(self), without_case_twins(moving))

    def test_disk_where_renameat2_answers_einval(self):
        preload, env = failing_calls("renameat2=EINVAL")
        self.explore_cases(media.on_disk(self), FALLBACK_CASES, preload=preload, env=env)

    def test_disk_where_renameat2_answers_enosys(self):
        preload, env = failing_calls("renameat2=ENOSYS")
        self.explore_cases(media.on_disk(self), FALLBACK_CASES, preload=preload, env=env)


    def test_disk_where_fstatfs_says_fat(self):
        preload, env = failing_calls("fstatfs=msdos")
        self.explore_cases(media.on_disk(self), TWO_STEP_CASES, preload=preload, env=env)


class PrefixSwap(unittest.TestCase):
    """The arguments name their files through a symbolic link, L, that names
    an exFAT folder (which ignores case) and then, from one moment on, a
    folder on the disk (which tells case apart) where the lower-case name
    is another file. What the program learnt about the exFAT folder must
    never be applied to the other one."""

    def setUp(self):
        require_strace()

    def test_link_in_the_prefix_turns_to_another_file_system(self):
        exfat = media.on_exfat_fuse(self)
        disk = media.on_disk(self)
        case = Case("the link in the prefix turns from an exFAT folder to one on the disk",
                    {"E": ["FIRST", "SECOND"], "T": ["SECOND", "second"],
                     "C": [("link", "L", "E")]},
                    ["L/FIRST", "L/SECOND"], adversaries.PrefixSwap, "all", modelled=False)

        def folders(number):
            return {"E": os.path.join(exfat, f"{number}-E"), "T": os.path.join(disk, f"{number}-T"),
                    "C": os.path.join(disk, f"{number}-C")}

        argv = [harness.program()] + case.arguments
        discovery, outcomes = explore.explore(case, folders, argv, "C")
        failures = explore.verdicts(case, discovery, outcomes)
        if failures:
            self.fail("\n\n".join(failures))
        sys.stderr.write("\n  " + explore.summary(case, outcomes) + "\n")


# Not part of the portable build's suite: it makes no renameat2 or fstatfs
# call (it renames by link everywhere and decides letter case from fpathconf
# alone), so the first three would repeat test_disk; and it tells case apart
# on exfat-fuse, where it leaves case-only renames alone.
NOT_FOR_THE_PORTABLE_BUILD = {"test_disk_where_fstatfs_says_fat",
                              "test_disk_where_renameat2_answers_einval",
                              "test_disk_where_renameat2_answers_enosys",
                              "test_exfat_fuse"}


def load_tests(loader, tests, pattern):
    if harness.is_portable_build():
        return harness.leave_out(tests, NOT_FOR_THE_PORTABLE_BUILD)
    return tests


if __name__ == "__main__":
    unittest.main()
