"""lowren-preview as its users meet it: the line it writes for each name,
byte for byte (each reason, the quoting of any name), its exit status, the
usage text, and that it never changes the tree. Exactness against lowren's
own runs is test_preview_exact.py's business."""

import os
import pwd
import shutil
import stat
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import harness  # noqa: E402
import model  # noqa: E402
import media  # noqa: E402
import mounts  # noqa: E402
from media import Medium, command, missing_requirement  # noqa: E402

PROTECTED = b"protected: holds small letters; -f renames it"
DIRECTORY = b"a directory; -d or -D renames it"
MISSING = b"no such file or directory"
UNMATCHED = b"a pattern that matched nothing"
WILDCARD = b"holds * or ?; lowren never looks such a name up"
NO_FINAL_NAME = b"no final name (a root or a drive)"
ALREADY = b"already so named"
ALIAS = b"may name an entry by its short 8.3 alias: left alone"
NO_PERMISSION = b"refused: no write permission on the folder"
READ_ONLY = b"refused: a read-only file system"
MOUNT_POINT = b"refused: another file system is mounted on it"
LINK_AS_FOLDER = b"refused: a link named with a trailing separator, as the folder it leads to"
STICKY = b"refused: a sticky folder, and neither it nor the entry is yours"
UNKNOWABLE = b": cannot be known beforehand ("

# A user who owns nothing here, for refusals that root never meets.
NOBODY = 65534


def link(name, target):
    return ("link", name, target)


def make_entries(root, entries):
    """make_tree's entries, and links given as link(name, target)."""
    harness.make_tree(root, [entry for entry in entries if not isinstance(entry, tuple)])
    for entry in entries:
        if isinstance(entry, tuple):
            os.symlink(entry[2], os.path.join(root, entry[1]))


class PreviewTest(harness.TreeTest):

    def setUp(self):
        harness.preview_program()
        super().setUp()

    def preview(self, *arguments, **options):
        return harness.run_preview(arguments, self.directory, **options)

    def check_rows(self, rows):
        """Rows of (title, entries, arguments, standard output, status): the
        preview writes exactly that, nothing on standard error, and leaves
        the tree as it was."""
        for title, entries, arguments, output, status in rows:
            with self.subTest(title):
                self.fresh_directory()
                make_entries(self.directory, entries)
                before = harness.read_tree(self.directory)
                self.assertEqual(self.preview(*arguments), (output, b"", status))
                self.assertTree(before)


class Lines(PreviewTest):

    def test_what_lowren_would_do_with_each_name(self):
        self.check_rows([
            ("a rename", ["README.TXT"], ["README.TXT"], b"README.TXT -> readme.txt\n", 0),
            ("the very names handed to the rename", ["DOCS/README.TXT", "SUB/DATA/"],
             ["-D", "DOCS/README.TXT", "SUB/DATA/", "SUB"],
             b"DOCS/README.TXT -> DOCS/readme.txt\nSUB/DATA/ -> SUB/data/\nSUB -> Sub\n", 0),
            ("protected", ["ReadMe.TXT"], ["ReadMe.TXT"], b"ReadMe.TXT: " + PROTECTED + b"\n", 0),
            ("protected by its directory part", ["docs/README.TXT"], ["docs/README.TXT"],
             b"docs/README.TXT: " + PROTECTED + b"\n", 0),
            ("a directory without -d", ["DIR/"], ["DIR"], b"DIR: " + DIRECTORY + b"\n", 0),
            ("a link to a directory is one", ["DIR/", link("LINK", "DIR")], ["LINK"],
             b"LINK: " + DIRECTORY + b"\n", 0),
            ("already so named", ["readme.txt"], ["-f", "readme.txt"],
             b"readme.txt: " + ALREADY + b"\n", 0),
            ("no such file", [], ["NOSUCH"], b"NOSUCH: " + MISSING + b"\n", 2),
            ("a file named as a directory", ["FILE"], ["FILE/"], b"FILE/: " + MISSING + b"\n", 2),
            ("a pattern that matched nothing", ["README.TXT"], ["*.C"],
             b"$'*.C': " + UNMATCHED + b"\n", 2),
            ("a pattern no search can take", ["DIR/X"], ["*/X"],
             b"$'*/X': " + UNMATCHED + b"\n", 2),
            ("a name with a wildcard found by a pattern", ["A*B", "AXB"], ["A*"],
             b"$'A*B': " + WILDCARD + b"\nAXB -> axb\n", 2),
            ("over the length limit", [], ["A" * 4096],
             b"A" * 4096 + b": over the length limit of 4095 bytes\n", 2),
            ("the root has no final name", [], ["-d", "/", "//"],
             b"/: " + NO_FINAL_NAME + b"\n//: " + NO_FINAL_NAME + b"\n", 2),
            ("the new name belongs to another entry", ["README.TXT", "readme.txt"],
             ["README.TXT"], b"README.TXT: readme.txt belongs to another entry\n", 2),
            ("a match that clashes with an earlier match", ["README.TXT", "Readme.txt"],
             ["-f", "*"],
             b"README.TXT -> readme.txt\nReadme.txt: readme.txt belongs to another entry\n", 2),
            ("one name given twice", ["README.TXT"], ["README.TXT", "README.TXT"],
             b"README.TXT -> readme.txt\nREADME.TXT: " + MISSING + b"\n", 2),
            ("a directory renamed before a name inside it", ["DIR/FILE"],
             ["-fd", "DIR", "DIR/FILE", "dir/FILE"],
             b"DIR -> dir\nDIR/FILE: " + MISSING + b"\ndir/FILE -> dir/file\n", 2),
            ("a link named as the folder it leads to", ["DIR/", link("LINK", "DIR")],
             ["-d", "LINK/"], b"LINK/: " + LINK_AS_FOLDER + b"\n", 2),
            ("later names beginning with - are names", ["-X"], ["-", "-X"], b"-X -> -x\n", 0),
        ])

    def test_names_are_quoted_so_a_shell_takes_them_back(self):
        self.check_rows([
            ("a space", ["A B"], ["A B"], b"$'A B' -> $'a b'\n", 0),
            ("quotes", ["IT'S", 'SAY"HI"'], ["IT'S", 'SAY"HI"'],
             b"$'IT\\047S' -> $'it\\047s'\n$'SAY\"HI\"' -> $'say\"hi\"'\n", 0),
            ("a newline and a tab", [b"NL\nX", b"T\tY"], [b"NL\nX", b"T\tY"],
             b"$'NL\\012X' -> $'nl\\012x'\n$'T\\011Y' -> $'t\\011y'\n", 0),
            ("bytes from 0x80", [b"\xc9T\xc9.TXT", b"\x80"], [b"\xc9T\xc9.TXT", b"\x80A"],
             b"$'\\311T\\311.TXT' -> $'\\311t\\311.txt'\n$'\\200A': " + MISSING + b"\n", 2),
            ("a backslash", [b"A\\B"], [b"A\\B"], b"$'A\\134B' -> $'a\\134b'\n", 0),
            ("a leading dash stays plain", ["-X", "-Y"], ["-", "-X", "-Y"],
             b"-X -> -x\n-Y -> -y\n", 0),
            ("shell characters", ["$HOME", "A;B", "~X", "!X", "(X)"],
             ["$HOME", "A;B", "~X", "!X", "(X)"],
             b"$'$HOME' -> $'$home'\n$'A;B' -> $'a;b'\n$'~X' -> $'~x'\n"
             b"$'!X' -> $'!x'\n$'(X)' -> $'(x)'\n", 0),
            ("plain punctuation", ["A-B_C.D+E,F@G%H=I:J"], ["A-B_C.D+E,F@G%H=I:J"],
             b"A-B_C.D+E,F@G%H=I:J -> a-b_c.d+e,f@g%h=i:j\n", 0),
            ("the empty name", [], [""], b"$'': " + MISSING + b"\n", 2),
        ])

    def test_a_line_pasted_into_a_shell_names_the_entry(self):
        names = [b"A B", b"IT'S", b"NL\nX", b"\xc9T\xc9", b"$HOME", b"A\\B", b"-X", b"~X"]
        harness.make_tree(self.directory, names)
        out, _, status = self.preview("-", *names)
        self.assertEqual(status, 0)
        for line, name in zip(out.split(b"\n"), names):
            with self.subTest(name=name):
                old, new = line.split(b" -> ")
                # printf %s of each word as the shell reads it.
                shown = subprocess.run(
                    [b"bash", b"-c", b"printf '%s\\0' " + old + b" " + new],
                    capture_output=True, check=True).stdout.split(b"\0")[:2]
                self.assertEqual(shown, [name, model.lower(name)])

    def test_exit_status(self):
        self.check_rows([
            ("every name renamed or passed over as the options say",
             ["README.TXT", "ReadMe.TXT", "DIR/", "readme2.txt"],
             ["README.TXT", "ReadMe.TXT", "DIR"],
             b"README.TXT -> readme.txt\nReadMe.TXT: " + PROTECTED + b"\nDIR: " + DIRECTORY
             + b"\n", 0),
            ("one name left alone for another reason", ["README.TXT"], ["README.TXT", "NOSUCH"],
             b"README.TXT -> readme.txt\nNOSUCH: " + MISSING + b"\n", 2),
        ])

    def test_the_usage_text_names_the_program(self):
        for arguments in ([], ["-h"], ["-x", "README.TXT"], ["/"]):
            with self.subTest(arguments=arguments):
                self.assertEqual(self.preview(*arguments, program_name=b"lowren-preview"),
                                 (model.usage_text(b"lowren-preview"), b"", 1))

    HELP = (
        b"Usage: lowren-preview [-options] filename(s)\n"
        b"Says what lowren, given the same command line, would do with each name, in\n"
        b"lowren's order. It renames nothing and creates nothing. The options, the\n"
        b"patterns and the usage text are lowren's:\n"
        b"  -f   rename files even when their names hold lower-case letters\n"
        b"  -d   rename directories too, to lower case\n"
        b"  -D   rename directories too, to lower case with a capital first letter\n"
        b"  -h   show the usage text\n"
        b"\n"
        b"One line for each name, on standard output:\n"
        b"  OLD -> NEW                              lowren would rename OLD to NEW\n"
        b"  NAME: REASON                            it would leave NAME alone, and why\n"
        b"  NAME: cannot be known beforehand (WHY)  only trying would show\n"
        b"A name in a line may be pasted into a shell, where it names the same entry;\n"
        b"a whole line is no command: never paste one.\n"
        b"\n"
        b"Exit status:\n"
        b"  0    every name would be renamed, or left alone as the options say\n"
        b"  1    the usage text was shown\n"
        b"  2    some name would be left alone for another reason\n"
        b"  3    some outcome cannot be known beforehand, and no name gives status 2\n"
        b"  255  memory ran out\n"
        b"\n"
        b"lowren-preview --help alone shows this help, --version alone the version.\n")

    def test_help_and_version_alone_are_the_previews_own(self):
        version = (b"lowren-preview 1.0.0\n"
                   b"Licence: MIT. This is free software; there is no warranty.\n")
        usage = (model.usage_text(b"lowren-preview"), b"", 1)
        # A file named --help, matched by a pattern, is lowren's option group.
        harness.make_tree(self.directory, ["--help"])
        for arguments, expected in [
            (["--help"], (self.HELP, b"", 0)),
            (["--version"], (version, b"", 0)),
            (["--help", "X"], usage),
            (["--version", "X"], usage),
            (["--help", "--version"], usage),
            (["--HELP"], usage),
            (["--help="], usage),
            (["*"], usage),
            (["-", "--help", "--version"],
             (b"--help: " + PROTECTED + b"\n--version: " + MISSING + b"\n", b"", 2)),
        ]:
            with self.subTest(arguments=arguments):
                self.assertEqual(self.preview(*arguments, program_name=b"lowren-preview"),
                                 expected)

    def test_option_scan_is_lowrens(self):
        # An absolute path first is an option group, as for lowren; a file
        # named like an option group that sorts first is one too.
        harness.make_tree(self.directory, ["-f", "ReadMe.TXT"])
        self.assertEqual(self.preview("*"),
                         (b"ReadMe.TXT -> readme.txt\n", b"", 0))


class Refusals(PreviewTest):
    """What the system would refuse, and what only trying shows."""

    def as_nobody(self, arguments, program=None):
        if os.geteuid() != 0:
            self.skipTest("needs root to run the preview as another user")
        return harness.run_as_user(pwd.getpwuid(NOBODY), program or harness.preview_program(),
                                   arguments, self.directory)

    def test_a_folder_without_write_permission(self):
        harness.make_tree(self.directory, ["README.TXT", "OPEN/README.TXT"])
        os.chmod(self.directory, 0o555)
        os.chmod(os.path.join(self.directory, "OPEN"), 0o777)
        self.addCleanup(os.chmod, self.directory, 0o755)
        self.assertEqual(self.as_nobody(["README.TXT", "OPEN/README.TXT"]),
                         (b"README.TXT: " + NO_PERMISSION + b"\n"
                          b"OPEN/README.TXT -> OPEN/readme.txt\n", b"", 2))
        self.as_nobody(["README.TXT", "OPEN/README.TXT"], program=harness.program())
        self.assertTree(harness.tree_of(["README.TXT", ("OPEN/readme.txt", "OPEN/README.TXT")]))

    def test_a_sticky_folder_of_another_user(self):
        harness.make_tree(self.directory, ["README.TXT", "MINE.TXT"])
        os.chown(os.path.join(self.directory, "MINE.TXT"), NOBODY, NOBODY)
        os.chmod(self.directory, 0o1777)
        self.assertEqual(self.as_nobody(["README.TXT", "MINE.TXT"]),
                         (b"README.TXT: " + STICKY + b"\n"
                          b"MINE.TXT -> mine.txt\n", b"", 2))
        self.as_nobody(["README.TXT", "MINE.TXT"], program=harness.program())
        self.assertTree(harness.tree_of(["README.TXT", ("mine.txt", "MINE.TXT")]))

    def test_an_immutable_entry(self):
        if shutil.which("chattr") is None:
            self.skipTest("chattr not found (package e2fsprogs)")
        harness.make_tree(self.directory, ["README.TXT", "NOTES.TXT"])
        path = os.path.join(self.directory, "README.TXT")
        made = command(["chattr", "+i", path])
        if made.returncode != 0:
            self.skipTest("this file system keeps no immutable flag: "
                          + made.stderr.decode(errors="replace"))
        self.addCleanup(command, ["chattr", "-i", path])
        self.assertEqual(self.preview("README.TXT", "NOTES.TXT"),
                         (b"README.TXT: refused: the entry or its folder is immutable or "
                          b"append-only\n"
                          b"NOTES.TXT -> notes.txt\n", b"", 2))
        self.assertEqual(harness.run(["README.TXT", "NOTES.TXT"], self.directory)[2], 0)
        self.assertTree(harness.tree_of(["README.TXT", ("notes.txt", "NOTES.TXT")]))

    def test_folders_whose_access_control_lists_decide(self):
        """The kernel's own check answers for the access list: one that
        denies what the mode bits grant, and one that grants what they
        deny."""
        if shutil.which("setfacl") is None:
            self.skipTest("setfacl not found (package acl)")
        harness.make_tree(self.directory, ["DENIED/README.TXT", "GRANTED/README.TXT"])
        os.chmod(self.directory, 0o755)
        os.chmod(os.path.join(self.directory, "DENIED"), 0o777)
        os.chmod(os.path.join(self.directory, "GRANTED"), 0o755)
        for folder, access in (("DENIED", "r-x"), ("GRANTED", "rwx")):
            made = command(["setfacl", "-m", "u:%d:%s" % (NOBODY, access),
                            os.path.join(self.directory, folder)])
            if made.returncode != 0:
                self.skipTest("this file system keeps no access-control list: "
                              + made.stderr.decode(errors="replace"))
        names = ["DENIED/README.TXT", "GRANTED/README.TXT"]
        self.assertEqual(self.as_nobody(names),
                         (b"DENIED/README.TXT: " + NO_PERMISSION + b"\n"
                          b"GRANTED/README.TXT -> GRANTED/readme.txt\n", b"", 2))
        self.as_nobody(names, program=harness.program())
        self.assertTree(harness.tree_of(["DENIED/README.TXT",
                                         ("GRANTED/readme.txt", "GRANTED/README.TXT")]))

    def test_a_read_only_file_system(self):
        reason = missing_requirement([("mount", "mount")], fuse=False)
        if reason:
            self.skipTest(reason)
        medium = Medium(self)
        medium.mount_kernel(["-t", "tmpfs", "-o", "size=1m", "tmpfs"])
        harness.make_tree(medium.mount_point, ["README.TXT", "DIR/"])
        remounted = command(["mount", "-o", "remount,ro", medium.mount_point])
        self.assertEqual(remounted.returncode, 0, remounted.stderr)
        os.symlink(medium.mount_point, os.path.join(self.directory, "MEDIUM"))
        self.assertEqual(self.preview("-d", "MEDIUM/README.TXT", "MEDIUM/DIR"),
                         (b"MEDIUM/README.TXT: " + READ_ONLY + b"\nMEDIUM/DIR: " + READ_ONLY
                          + b"\n", b"", 2))

    def test_a_mount_point(self):
        reason = missing_requirement([("mount", "mount")], fuse=False)
        if reason:
            self.skipTest(reason)
        # Another file system, and a folder mounted on itself: the same file
        # system, yet a mount point.
        medium = Medium(self)
        medium.mount_kernel(["-t", "tmpfs", "-o", "size=1m", "tmpfs"])
        os.mkdir(os.path.join(self.directory, "OTHER"))
        mount_point = os.path.join(self.directory, "MNT")
        os.mkdir(mount_point)
        mounts.mount(self, ["--bind", mount_point], mount_point, self.failureException)
        mounts.mount(self, ["--bind", medium.mount_point], os.path.join(self.directory, "OTHER"),
                     self.failureException)
        self.assertEqual(self.preview("-d", "MNT", "OTHER"),
                         (b"MNT: " + MOUNT_POINT + b"\nOTHER: " + MOUNT_POINT + b"\n", b"", 2))
        self.assertEqual(harness.run(["-d", "MNT", "OTHER"], self.directory), (b"", b"", 0))
        self.assertEqual(sorted(os.listdir(self.directory)), ["MNT", "OTHER"])


class CaseIgnoringMedia(unittest.TestCase):
    """Where lookups ignore case a case-only change of an existing entry is a
    rename, not a clash, and an entry stored in its new case already is so
    named."""

    @classmethod
    def setUpClass(cls):
        harness.preview_program()

    def test_exfat(self):
        medium = media.on_image(self, media.EXFAT_FUSE)
        harness.make_tree(medium.mount_point, ["README.TXT", "notes.txt", "DIR/FILE.TXT"])
        self.assertEqual(
            harness.run_preview(["-fd", "README.TXT", "readme.txt", "NOTES.TXT", "DIR",
                                 "dir/FILE.TXT", "DIR/FILE.TXT"], medium.mount_point),
            (b"README.TXT -> readme.txt\nreadme.txt: " + ALREADY + b"\nNOTES.TXT: " + ALREADY
             + b"\nDIR -> dir\ndir/FILE.TXT -> dir/file.txt\nDIR/FILE.TXT -> DIR/file.txt\n",
             b"", 0))
        medium.assert_intact(harness.tree_of(["README.TXT", "notes.txt", "DIR/FILE.TXT"]))


class ShortAliases(unittest.TestCase):
    """NTFS through ntfs-3g, whose lookups find an entry by its 8.3 alias
    too (test_media.py gives the entries aliases as Windows would)."""

    @classmethod
    def setUpClass(cls):
        harness.preview_program()

    def test_a_name_given_as_an_alias(self):
        medium = media.on_image(self, media.NTFS_3G)
        harness.make_tree(medium.mount_point, ["NAME WITH SPACES.TXT"])
        os.setxattr(os.path.join(medium.mount_point, "NAME WITH SPACES.TXT"),
                    "system.ntfs_dos_name", b"NAMEWI~1.TXT")
        self.assertEqual(
            harness.run_preview(["NAMEWI~1.TXT", "NAME WITH SPACES.TXT"], medium.mount_point),
            (b"$'NAMEWI~1.TXT': " + ALIAS + b"\n"
             b"$'NAME WITH SPACES.TXT' -> $'name with spaces.txt'\n", b"", 2))
        medium.assert_intact(harness.tree_of(["NAME WITH SPACES.TXT"]))


def load_tests(loader, tests, pattern):
    """The portable build tells case apart on every file system here and
    sees no immutable flag or mount point of the file system it is on: those
    groups are not part of its suite. The access-control lists it leaves to
    the kernel's own check, as the Linux build does."""
    if harness.is_portable_build():
        kept = unittest.TestSuite()
        for case in (Lines, ShortAliases):
            kept.addTests(loader.loadTestsFromTestCase(case))
        refusals = loader.loadTestsFromTestCase(Refusals)
        kept.addTests(harness.leave_out(unittest.TestSuite([refusals]),
                                        ["test_an_immutable_entry",
                                         "test_a_mount_point"]))
        return kept
    return tests


if __name__ == "__main__":
    unittest.main()
