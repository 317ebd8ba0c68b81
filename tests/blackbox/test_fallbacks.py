"""The ways a rename takes when the system cannot simply refuse to replace,
and what is left when one of their steps fails: run on the built program
with a preloaded library (tests/preload/failing_calls.c) that makes chosen
calls fail, or report the kernel FAT driver's file system type or an SMB
share's, on this machine's own file system.

Each case gives the calls to fail, the tree before, the arguments and the
tree after; every file holds its original name, so a file lost, replaced or
left under two names shows. A count (@N) numbers the calls that a rule
matches, in the order the program makes them; the comments say which call
that is.

FAILING_CALLS names the preload library."""

import os
import signal
import unittest

import harness
import lines

LIBRARY = os.environ.get("FAILING_CALLS", "")
# This build has no exclusive rename and its case facts come from no Linux
# call: cases that need those are not part of its table.
PORTABLE = os.environ.get("LOWREN_BUILD") == "portable"

DIRECTORY = ["DIR/", "DIR/FILE"]
RENAMED_DIRECTORY = [("dir/FILE", "DIR/FILE")]
TEMPORARY = "lowren~.000"

# (title, rules, tree before, arguments, tree after, needs the Linux build)
CASES = [
    # A file: a second link under the new name, then the old one removed.
    ("file by link, EINVAL", "renameat2=EINVAL", ["README.TXT"], ["README.TXT"],
     [("readme.txt", "README.TXT")], False),
    ("file by link, ENOSYS", "renameat2=ENOSYS", ["README.TXT"], ["README.TXT"],
     [("readme.txt", "README.TXT")], False),
    ("link to a name that is taken", "renameat2=EINVAL", ["README.TXT", "readme.txt"],
     ["README.TXT"], ["README.TXT", "readme.txt"], False),
    # fstatat of the old name: 1 the status query, 2 what kind of entry it
    # is, 3 the check after the link.
    ("the old name no longer holds the linked file",
     "renameat2=EINVAL fstatat:README.TXT=ENOENT@3", ["README.TXT"], ["README.TXT"],
     ["README.TXT"], False),
    # A link that cannot be looked at is not known to be the program's own,
    # so it stays: the file has both names.
    ("the new link cannot be looked at", "renameat2=EINVAL fstatat:readme.txt=EIO",
     ["README.TXT"], ["README.TXT"], ["README.TXT", ("readme.txt", "README.TXT")], False),
    ("the old name cannot be removed", "renameat2=EINVAL unlinkat:README.TXT=EBUSY",
     ["README.TXT"], ["README.TXT"], ["README.TXT"], False),
    ("neither name can be removed", "renameat2=EINVAL unlinkat=EBUSY", ["README.TXT"],
     ["README.TXT"], ["README.TXT", ("readme.txt", "README.TXT")], False),
    ("linking fails for another reason", "renameat2=EINVAL linkat=EACCES", ["README.TXT"],
     ["README.TXT"], ["README.TXT"], False),

    # No hard links: renamed onto an empty file of its own.
    ("no hard links: EPERM", "renameat2=EINVAL linkat=EPERM", ["README.TXT"], ["README.TXT"],
     [("readme.txt", "README.TXT")], False),
    ("no hard links: EOPNOTSUPP", "renameat2=EINVAL linkat=EOPNOTSUPP", ["README.TXT"],
     ["README.TXT"], [("readme.txt", "README.TXT")], False),
    ("no more links: EMLINK", "renameat2=EINVAL linkat=EMLINK", ["README.TXT"],
     ["README.TXT"], [("readme.txt", "README.TXT")], False),
    ("no hard links: ENOSYS", "renameat2=ENOSYS linkat=ENOSYS", ["README.TXT"],
     ["README.TXT"], [("readme.txt", "README.TXT")], False),
    ("no hard links, the new name taken", "renameat2=EINVAL linkat=EPERM",
     ["README.TXT", "readme.txt"], ["README.TXT"], ["README.TXT", "readme.txt"], False),
    ("no hard links, the empty file cannot be made", "renameat2=EINVAL linkat=EPERM openat=EACCES",
     ["README.TXT"], ["README.TXT"], ["README.TXT"], False),
    ("no hard links, the rename onto it fails",
     "renameat2=EINVAL linkat=EPERM renameat=EXDEV", ["README.TXT"], ["README.TXT"],
     ["README.TXT"], False),
    # fstatat of the new name: 1 the check that it is still the empty file.
    ("no hard links, the empty file is not seen before the rename",
     "renameat2=EINVAL linkat=EPERM fstatat:readme.txt=ENOENT@1", ["README.TXT"],
     ["README.TXT"], ["README.TXT"], False),

    # A directory: renamed onto an empty directory of its own.
    ("directory, EINVAL", "renameat2=EINVAL", DIRECTORY, ["-d", "DIR"], RENAMED_DIRECTORY,
     False),
    ("directory, ENOSYS", "renameat2=ENOSYS", DIRECTORY, ["-d", "DIR"], RENAMED_DIRECTORY,
     False),
    ("directory with a trailing slash", "renameat2=EINVAL", DIRECTORY, ["-d", "DIR/"],
     RENAMED_DIRECTORY, False),
    ("directory, the new name taken by a file", "renameat2=EINVAL", DIRECTORY + ["dir"],
     ["-d", "DIR"], DIRECTORY + ["dir"], False),
    ("directory, the new name taken by a directory", "renameat2=EINVAL",
     DIRECTORY + ["dir/OTHER"], ["-d", "DIR"], DIRECTORY + ["dir/OTHER"], False),
    ("directory, the rename fails", "renameat2=EINVAL renameat=EBUSY", DIRECTORY,
     ["-d", "DIR"], DIRECTORY, False),
    ("directory, mkdir fails", "renameat2=EINVAL mkdirat=EACCES", DIRECTORY, ["-d", "DIR"],
     DIRECTORY, False),

    # Taken on what looks like the kernel's FAT: two renames through a
    # temporary name. renameat2: 1 the rename itself, 2 to the temporary
    # name, 3 on to the new name, 4 the way back.
    ("two steps", "renameat2=EEXIST@1 fstatfs=msdos", ["README.TXT"], ["README.TXT"],
     [("readme.txt", "README.TXT")], True),
    ("two steps for a directory", "renameat2=EEXIST@1 fstatfs=msdos", DIRECTORY,
     ["-d", "DIR"], RENAMED_DIRECTORY, True),
    ("two steps, the first temporary name taken", "renameat2=EEXIST@1 fstatfs=msdos",
     ["README.TXT", TEMPORARY], ["README.TXT"], [("readme.txt", "README.TXT"), TEMPORARY],
     True),
    ("two steps, the first step fails", "renameat2=EEXIST@1 renameat2=EXDEV@2 fstatfs=msdos",
     ["README.TXT"], ["README.TXT"], ["README.TXT"], True),
    ("two steps, a different file has the new name: the way back",
     "fstatfs=msdos", ["README.TXT", "readme.txt"], ["README.TXT"],
     ["README.TXT", "readme.txt"], True),
    ("two steps, the second and the way back fail: the temporary name stays",
     "renameat2=EEXIST@1 renameat2:lowren~.000=EEXIST fstatfs=msdos", ["README.TXT"],
     ["README.TXT"], [(TEMPORARY, "README.TXT")], True),
    ("two steps, the way back fails after a real clash",
     "renameat2=EEXIST@4 fstatfs=msdos", ["README.TXT", "readme.txt"], ["README.TXT"],
     [(TEMPORARY, "README.TXT"), "readme.txt"], True),
    ("two steps without an exclusive rename: by links", "renameat2=EINVAL linkat=EEXIST@1 "
     "fstatfs=msdos", ["README.TXT"], ["README.TXT"], [("readme.txt", "README.TXT")], True),
    ("two steps by links, the way back", "renameat2=EINVAL fstatfs=msdos",
     ["README.TXT", "readme.txt"], ["README.TXT"], ["README.TXT", "readme.txt"], True),
    ("two steps for a directory without an exclusive rename",
     "renameat2=EINVAL mkdirat=EEXIST@1 fstatfs=msdos", DIRECTORY, ["-d", "DIR"],
     RENAMED_DIRECTORY, True),

    # On what looks like an SMB share the exclusive rename is never tried
    # (made to fail with EXDEV here, which would leave the name as it is),
    # and every check of a name is a statx asked of the server. statx of the
    # old name: 1 what kind of entry it is, 2 the check after the link; of
    # the new name: 1 the link or the empty file just made, 2 the check
    # before the empty file is removed again.
    ("share: a file by link", "fstatfs=smb2 renameat2=EXDEV", ["README.TXT"], ["README.TXT"],
     [("readme.txt", "README.TXT")], True),
    ("share: a directory onto one of its own", "fstatfs=smb2 renameat2=EXDEV", DIRECTORY,
     ["-d", "DIR"], RENAMED_DIRECTORY, True),
    ("share: the old name cannot be asked of the server", "fstatfs=smb2 statx:README.TXT=EIO",
     ["README.TXT"], ["README.TXT"], ["README.TXT"], True),
    ("share: the old name no longer holds the linked file",
     "fstatfs=smb2 statx:README.TXT=ENOENT@2", ["README.TXT"], ["README.TXT"], ["README.TXT"],
     True),
    ("share: the new link cannot be asked of the server", "fstatfs=smb2 statx:readme.txt=EIO",
     ["README.TXT"], ["README.TXT"], ["README.TXT", ("readme.txt", "README.TXT")], True),
    ("share without hard links: onto an empty file", "fstatfs=smb2 linkat=EPERM renameat2=EXDEV",
     ["README.TXT"], ["README.TXT"], [("readme.txt", "README.TXT")], True),
    ("share without hard links, the empty file is not seen before the rename",
     "fstatfs=smb2 linkat=EPERM statx:readme.txt=ENOENT@1", ["README.TXT"], ["README.TXT"],
     ["README.TXT"], True),
    # The case-only variant taken, as on a share that ignores case: two
    # steps by links, with a lookup of the new name through the server and
    # one more in between. linkat of the old name: 1 to the new name, 2 to
    # the temporary name.
    ("share: two steps by links", "fstatfs=smb2 linkat:README.TXT=EEXIST@1", ["README.TXT"],
     ["README.TXT"], [("readme.txt", "README.TXT")], True),
    ("share: two steps for a directory", "fstatfs=smb2 mkdirat:dir=EEXIST@1", DIRECTORY,
     ["-d", "DIR"], RENAMED_DIRECTORY, True),
    ("share: a different file has the new name: the way back", "fstatfs=smb2",
     ["README.TXT", "readme.txt"], ["README.TXT"], ["README.TXT", "readme.txt"], True),
    ("share: the second step and the way back fail: the temporary name stays",
     "fstatfs=smb2 linkat:README.TXT=EEXIST@1 linkat:lowren~.000=EEXIST", ["README.TXT"],
     ["README.TXT"], [(TEMPORARY, "README.TXT")], True),

    # A name of the form of an 8.3 alias, where the file system may find an
    # entry by one (FAT here), is renamed only when the directory's listing
    # holds it; one listing (openat "." 1) serves every name after it, also
    # once a directory rename has made the directory part open again. The
    # portable build takes every file system for such a one.
    ("alias-like names, one listing for all",
     "fstatfs=msdos openat:.=EACCES@2", ["A~1.TXT", "D~1/", "B~1.TXT", "README.TXT"],
     ["-d", "A~1.TXT", "D~1", "B~1.TXT", "README.TXT"],
     [("a~1.txt", "A~1.TXT"), "d~1/", ("b~1.txt", "B~1.TXT"), ("readme.txt", "README.TXT")],
     False),
    ("alias-like names, the listing cannot be read: passed over",
     "fstatfs=msdos openat:.=EACCES", ["A~1.TXT", "D~1/", "README.TXT"],
     ["-d", "A~1.TXT", "D~1/", "README.TXT"],
     ["A~1.TXT", "D~1/", ("readme.txt", "README.TXT")], False),
    ("alias-like names where the file system has no aliases: no listing",
     "openat:.=EACCES", ["A~1.TXT", "D~1/"], ["-d", "A~1.TXT", "D~1/"],
     [("a~1.txt", "A~1.TXT"), "d~1/"], True),

    # Any other error: that name is passed over and the run goes on.
    ("EXDEV, then the next name", "renameat2=EXDEV@1", ["README.TXT", "OTHER.TXT"],
     ["README.TXT", "OTHER.TXT"], ["README.TXT", ("other.txt", "OTHER.TXT")], True),
    ("EPERM", "renameat2=EPERM", ["README.TXT"], ["README.TXT"], ["README.TXT"], True),
    ("EBUSY", "renameat2=EBUSY", DIRECTORY, ["-d", "DIR"], DIRECTORY, True),
    ("the directory cannot be looked at", "fstatat=EACCES", ["README.TXT"], ["README.TXT"],
     ["README.TXT"], False),
]

# A signal that arrives between the first and the last step of one rename
# waits until the rename is complete: (title, rules, arguments), each on
# README.TXT, which must end as readme.txt with the program killed by it.
SIGNAL_CASES = [
    ("SIGINT between the two renames", "renameat2=EEXIST@1 fstatfs=msdos "
     "renameat2:lowren~.000=SIGINT", True, signal.SIGINT),
    ("SIGTERM between link and unlink", "renameat2=EINVAL unlinkat:README.TXT=SIGTERM", False,
     signal.SIGTERM),
    ("SIGHUP before the rename onto the empty file",
     "renameat2=EINVAL linkat=EPERM renameat=SIGHUP", False, signal.SIGHUP),
    ("SIGTERM between link and unlink on a share",
     "fstatfs=smb2 unlinkat:README.TXT=SIGTERM", True, signal.SIGTERM),
] + [
    # Every signal that ends a program and that it can hold.
    (f"{number.name} between the two renames", "renameat2=EEXIST@1 fstatfs=msdos "
     f"renameat2:lowren~.000={number.name}", True, number)
    for number in (signal.SIGQUIT, signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM,
                   signal.SIGXCPU, signal.SIGVTALRM, signal.SIGPROF, signal.SIGPIPE)
]

# Where neither the second step nor the way back can be made, the entry
# keeps its temporary name; lowren says nothing of it, lowren-tree names
# it: (title, rules, line on standard error).
STRANDED_CASES = [
    ("another entry took the name meanwhile",
     "renameat2=EEXIST@1 renameat2:lowren~.000=EEXIST fstatfs=msdos",
     b"./README.TXT: left as lowren~.000: another entry took readme.txt meanwhile\n"),
    ("the system refused both",
     "renameat2=EEXIST@1 renameat2:lowren~.000=EIO fstatfs=msdos",
     b"./README.TXT: left as lowren~.000: the system refused both readme.txt and the old name\n"),
]


class Fallbacks(harness.TreeTest):

    @classmethod
    def setUpClass(cls):
        harness.program()
        if not LIBRARY or not os.path.exists(LIBRARY):
            raise unittest.SkipTest("FAILING_CALLS does not name the preload library")

    @staticmethod
    def environment(rules):
        env = dict(os.environ, FAILING_CALLS_RULES=rules)
        env["LD_PRELOAD"] = " ".join(filter(None, [env.get("LD_PRELOAD", ""), LIBRARY]))
        env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS", ""),
                                                    "verify_asan_link_order=0"]))
        return env

    def run_with(self, rules, arguments):
        return self.lowren(*arguments, env=self.environment(rules))

    def test_cases(self):
        for title, rules, before, arguments, after, linux_only in CASES:
            if linux_only and PORTABLE:
                continue
            with self.subTest(title, rules=rules):
                self.fresh_directory()
                harness.make_tree(self.directory, before)
                self.assertEqual(self.run_with(rules, arguments), (b"", b"", 0))
                self.assertTree(harness.tree_of(after))

    def test_signals_wait_for_the_rename(self):
        for title, rules, linux_only, number in SIGNAL_CASES:
            if linux_only and PORTABLE:
                continue
            with self.subTest(title, rules=rules):
                self.fresh_directory()
                harness.make_tree(self.directory, ["README.TXT", "NEXT.TXT"])
                self.assertEqual(self.run_with(rules, ["README.TXT", "NEXT.TXT"]),
                                 (b"", b"", -number))
                # Killed once the rename was complete, before the next name.
                self.assertTree(harness.tree_of([("readme.txt", "README.TXT"), "NEXT.TXT"]))

    # The portable build makes no change in two steps: its table has none,
    # and it has no such test.
    if not PORTABLE:
        def test_an_entry_left_under_its_temporary_name_is_named(self):
            harness.tree_program()
            for title, rules, line in STRANDED_CASES:
                with self.subTest(title, rules=rules):
                    self.fresh_directory()
                    harness.make_tree(self.directory, ["README.TXT"])
                    self.assertEqual(self.run_with(rules, ["README.TXT"]), (b"", b"", 0))
                    self.assertTree(harness.tree_of([(TEMPORARY, "README.TXT")]))
                    self.fresh_directory()
                    harness.make_tree(self.directory, ["README.TXT"])
                    self.assertEqual(self.lowren_tree("-v", ".", env=self.environment(rules)),
                                     (b"", line, 2))
                    self.assertTree(harness.tree_of([(TEMPORARY, "README.TXT")]))

    def test_each_folder_of_a_walk_reads_its_own_alias_listing(self):
        # lowren-tree holds a folder open while it walks the folders inside
        # it. Every name below has the form of an 8.3 alias, on what looks
        # like FAT: each is renamed only because its own folder's listing
        # holds it, so a listing of one folder that answered for another
        # would leave names alone (exit 2).
        harness.tree_program()
        harness.make_tree(self.directory, ["T/AB~1.TXT", "T/CD~2/EF~3.TXT",
                                           "T/CD~2/GH~4/IJ~5.TXT", "T/KL~6/MN~7.TXT"])
        out, err, status = self.lowren_tree("-v", "-d", "T",
                                            env=self.environment("fstatfs=msdos"))
        self.assertEqual((err, status), (b"", 0), out)
        self.assertEqual(sorted(lines.rename_lines(out)), [
            (b"T", b"t"), (b"T/AB~1.TXT", b"T/ab~1.txt"), (b"T/CD~2", b"T/cd~2"),
            (b"T/CD~2/EF~3.TXT", b"T/CD~2/ef~3.txt"), (b"T/CD~2/GH~4", b"T/CD~2/gh~4"),
            (b"T/CD~2/GH~4/IJ~5.TXT", b"T/CD~2/GH~4/ij~5.txt"), (b"T/KL~6", b"T/kl~6"),
            (b"T/KL~6/MN~7.TXT", b"T/KL~6/mn~7.txt")])
        self.assertTree(harness.tree_of([
            ("t/ab~1.txt", "T/AB~1.TXT"), ("t/cd~2/ef~3.txt", "T/CD~2/EF~3.TXT"),
            ("t/cd~2/gh~4/ij~5.txt", "T/CD~2/GH~4/IJ~5.TXT"),
            ("t/kl~6/mn~7.txt", "T/KL~6/MN~7.TXT")]))


if __name__ == "__main__":
    unittest.main()
