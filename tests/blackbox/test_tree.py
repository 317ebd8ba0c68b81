"""lowren-tree in real temporary directories: each case names the fixture,
the command line, and the tree, standard output, standard error and exit
status it must leave, byte for byte. A file holds its own original path,
so a file lost, replaced or duplicated shows in the tree."""

import os
import resource
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import harness  # noqa: E402
import lines  # noqa: E402

tree_of = harness.tree_of

PROTECTED = b": protected: holds small letters; -f renames it\n"
NOT_ASKED = b": a directory; -d or -D renames it\n"
TAKEN = b" belongs to another entry\n"
IMMUTABLE = b"T/FIXED.TXT: refused: the entry or its folder is immutable or append-only\n"
HIDDEN = b": hidden: left alone without -a\n"
VCS = b": a version-control folder: left alone without -a\n"
EXCLUDED = b": matches an --exclude pattern: left alone\n"


class Case:
    def __init__(self, title, fixture, arguments, tree, output=b"", error=b"", status=0,
                 links=()):
        self.title, self.fixture, self.arguments = title, fixture, arguments
        self.tree, self.output, self.error, self.status = tree, output, error, status
        self.links = links  # (link, target) pairs made after the fixture


CASES = [
    Case("a file without small letters, in a folder walked",
         ["T/README.TXT"], ["T"], [("T/readme.txt", "T/README.TXT")]),
    Case("a small letter in a folder above protects nothing",
         ["photos/IMG_1.JPG"], ["photos/IMG_1.JPG"], [("photos/img_1.jpg", "photos/IMG_1.JPG")]),
    Case("a PATH that is a file is renamed by its own name",
         ["photos/IMG_1.JPG", "photos/Keep.JPG"], ["photos/Keep.JPG", "photos/IMG_1.JPG"],
         [("photos/img_1.jpg", "photos/IMG_1.JPG"), "photos/Keep.JPG"]),
    Case("-v lists each rename and what the rules pass over, in the walk's order",
         ["T/README.TXT", "T/Mixed.Txt", "T/lower.txt", "T/SUB/X.C", "T/1234"], ["-v", "T"],
         [("T/readme.txt", "T/README.TXT"), "T/Mixed.Txt", "T/lower.txt", ("T/SUB/x.c", "T/SUB/X.C"),
          "T/1234"],
         b"T/Mixed.Txt" + PROTECTED + b"T/README.TXT -> T/readme.txt\n"
         b"T/SUB/X.C -> T/SUB/x.c\nT/SUB" + NOT_ASKED + b"T" + NOT_ASKED),
    Case("-f renames mixed case too",
         ["T/Mixed.Txt", "T/README.TXT"], ["-f", "T"],
         [("T/mixed.txt", "T/Mixed.Txt"), ("T/readme.txt", "T/README.TXT")]),
    Case("-d renames each folder after its entries",
         ["T/SUB/DEEP/X.C", "T/Other/"], ["-dv", "T"],
         [("t/other/", "T/Other/"), ("t/sub/deep/x.c", "T/SUB/DEEP/X.C")],
         b"T/Other -> T/other\nT/SUB/DEEP/X.C -> T/SUB/DEEP/x.c\nT/SUB/DEEP -> T/SUB/deep\n"
         b"T/SUB -> T/sub\nT -> t\n"),
    Case("-D capitalises each folder's own name, at any depth",
         ["T/SUB/DEEP/X.C", "T/other/"], ["-D", "T"],
         [("T/Other/", "T/other/"), ("T/Sub/Deep/x.c", "T/SUB/DEEP/X.C")]),
    Case("the later of -d and -D wins",
         ["T/SUB/"], ["-D", "-d", "T/SUB"], [("T/sub/", "T/SUB/")]),
    Case("options after the PATHs, and long options cut short",
         ["T/SUB/X.C"], ["T", "--verb", "-d"], [("t/sub/x.c", "T/SUB/X.C")],
         b"T/SUB/X.C -> T/SUB/x.c\nT/SUB -> T/sub\nT -> t\n"),
    Case("-- ends the options; a lone - is a PATH",
         ["-F", "-D/X.TXT", "-"], ["-d", "--", "-F", "-D", "-"],
         [("-f", "-F"), ("-d/x.txt", "-D/X.TXT"), "-"]),
    Case("names holding * ? blanks, newlines, quotes and bytes above 127",
         ["T/A*B.TXT", "T/Q?", "T/MY FILE", "T/NEW\nLINE", "T/IT'S", "T/\xc4PFEL"], ["-v", "T"],
         [("T/a*b.txt", "T/A*B.TXT"), ("T/q?", "T/Q?"), ("T/my file", "T/MY FILE"),
          ("T/new\nline", "T/NEW\nLINE"), ("T/it's", "T/IT'S"), ("T/\xc4pfel", "T/\xc4PFEL")],
         b"$'T/A*B.TXT' -> $'T/a*b.txt'\n$'T/IT\\047S' -> $'T/it\\047s'\n"
         b"$'T/MY FILE' -> $'T/my file'\n$'T/NEW\\012LINE' -> $'T/new\\012line'\n"
         b"$'T/Q?' -> $'T/q?'\n$'T/\\303\\204PFEL' -> $'T/\\303\\204pfel'\n"
         b"T" + NOT_ASKED),
    Case("a name that is taken: both kept, a line on standard error, exit 2",
         ["T/README.TXT", "T/readme.txt", "T/OTHER.TXT"], ["T"],
         ["T/README.TXT", "T/readme.txt", ("T/other.txt", "T/OTHER.TXT")],
         error=b"T/README.TXT: readme.txt" + TAKEN, status=2),
    Case("a missing PATH: a line, exit 2, the other PATHs done",
         ["T/A.TXT"], ["NOPE", "T", "T/GONE/"], [("T/a.txt", "T/A.TXT")],
         error=b"NOPE: no such file or directory\nT/GONE/: no such file or directory\n",
         status=2),
    Case("DIR/. renames the contents only",
         ["DIR/X.TXT"], ["-d", "DIR/."], [("DIR/x.txt", "DIR/X.TXT")]),
    Case("DIR/ is renamed, its trailing slash kept in the lines",
         ["DIR/X.TXT"], ["-dv", "DIR/"], [("dir/x.txt", "DIR/X.TXT")],
         b"DIR/X.TXT -> DIR/x.txt\nDIR/ -> dir/\n"),
    Case("a link to a folder is renamed with -d, never followed",
         ["OUT/INNER.TXT", "T/"], ["-d", "T"], ["OUT/INNER.TXT", "t/"],
         links=[("T/LINK", "../OUT"), ("T/DANGLING", "NOWHERE")]),
    Case("without -d a link to a folder stays, a dangling link is a file",
         ["OUT/INNER.TXT", "T/"], ["T"], ["OUT/INNER.TXT", "T/"],
         links=[("T/LINK", "../OUT"), ("T/DANGLING", "NOWHERE")]),
    Case("a PATH that is a link is renamed, not walked",
         ["OUT/INNER.TXT"], ["-d", "LINK"], ["OUT/INNER.TXT"], links=[("LINK", "OUT")]),
    Case("a PATH inside another is walked with it, whichever comes first",
         ["T/SUB/X.TXT", "T/Y.TXT"], ["-dv", "T/SUB", "T", "T/SUB/X.TXT", "T/."],
         [("t/sub/x.txt", "T/SUB/X.TXT"), ("t/y.txt", "T/Y.TXT")],
         b"T/SUB: inside another PATH given: walked with it\n"
         b"T/SUB/X.TXT -> T/SUB/x.txt\nT/SUB -> T/sub\nT/Y.TXT -> T/y.txt\nT -> t\n"
         b"T/SUB/X.TXT: inside another PATH given: walked with it\n"
         b"T/.: inside another PATH given: walked with it\n"),
    Case("one PATH given twice is walked once",
         ["T/A.TXT"], ["T", "T/"], [("T/a.txt", "T/A.TXT")]),
    Case("hidden entries are neither renamed nor entered; -v says so, once for a folder",
         ["T/.HIDDEN", "T/.GIT/HEAD", "T/.GIT/REFS/", "T/..DOTS", "T/...", "T/A.TXT"],
         ["-dv", "T"],
         [("t/.HIDDEN", "T/.HIDDEN"), ("t/.GIT/HEAD", "T/.GIT/HEAD"), ("t/.GIT/REFS/", "T/.GIT/REFS/"),
          ("t/..DOTS", "T/..DOTS"), ("t/...", "T/..."), ("t/a.txt", "T/A.TXT")],
         b"T/..." + HIDDEN + b"T/..DOTS" + HIDDEN + b"T/.GIT" + HIDDEN + b"T/.HIDDEN" + HIDDEN
         + b"T/A.TXT -> T/a.txt\nT -> t\n"),
    Case("-a walks hidden entries like any other",
         ["T/.HIDDEN", "T/.GIT/HEAD", "T/..DOTS", "T/..."], ["-ad", "T"],
         [("t/.hidden", "T/.HIDDEN"), ("t/.git/head", "T/.GIT/HEAD"), ("t/..dots", "T/..DOTS"),
          ("t/...", "T/...")]),
    Case("with -a an --exclude pattern still leaves its entries out",
         ["T/.GIT/HEAD", "T/.HIDDEN"], ["-av", "--exclude=.GIT", "T"],
         ["T/.GIT/HEAD", ("T/.hidden", "T/.HIDDEN")],
         b"T/.GIT" + EXCLUDED + b"T/.HIDDEN -> T/.hidden\nT" + NOT_ASKED),
    Case("a hidden PATH is taken as given; what is hidden inside it is not",
         [".HIDDEN/X.TXT", ".HIDDEN/.INNER/Y.TXT"], ["-dv", ".HIDDEN"],
         [(".hidden/x.txt", ".HIDDEN/X.TXT"), (".hidden/.INNER/Y.TXT", ".HIDDEN/.INNER/Y.TXT")],
         b".HIDDEN/.INNER" + HIDDEN + b".HIDDEN/X.TXT -> .HIDDEN/x.txt\n.HIDDEN -> .hidden\n"),
    Case("version-control folders are known by their marker, not by their name alone",
         ["T/CVS/Entries", "T/CVS/ROOT", "T/RCS/MAIN.C,v", "T/SCCS/s.MAIN.C", "T/_darcs/format",
          "U/CVS/ROOT", "U/RCS/MAIN.C,V", "U/SCCS/S.MAIN.C", "U/_darcs/FORMAT"],
         ["-dv", "T", "U"],
         [("t/CVS/Entries", "T/CVS/Entries"), ("t/CVS/ROOT", "T/CVS/ROOT"),
          ("t/RCS/MAIN.C,v", "T/RCS/MAIN.C,v"), ("t/SCCS/s.MAIN.C", "T/SCCS/s.MAIN.C"),
          ("t/_darcs/format", "T/_darcs/format"), ("u/cvs/root", "U/CVS/ROOT"),
          ("u/rcs/main.c,v", "U/RCS/MAIN.C,V"), ("u/sccs/s.main.c", "U/SCCS/S.MAIN.C"),
          ("u/_darcs/format", "U/_darcs/FORMAT")],
         b"T/_darcs" + VCS + b"T/CVS" + VCS + b"T/RCS" + VCS + b"T/SCCS" + VCS
         + b"T -> t\nU/_darcs/FORMAT -> U/_darcs/format\nU/CVS/ROOT -> U/CVS/root\n"
         b"U/CVS -> U/cvs\nU/RCS/MAIN.C,V -> U/RCS/main.c,v\nU/RCS -> U/rcs\n"
         b"U/SCCS/S.MAIN.C -> U/SCCS/s.main.c\nU/SCCS -> U/sccs\nU -> u\n"),
    Case("-a walks version-control folders; a PATH that is one is taken as given",
         ["T/CVS/Entries", "T/RCS/MAIN.C,v", "CVS/Entries", "CVS/ROOT"], ["-ad", "T", "CVS"],
         [("t/cvs/Entries", "T/CVS/Entries"), ("t/rcs/MAIN.C,v", "T/RCS/MAIN.C,v"),
          ("cvs/Entries", "CVS/Entries"), ("cvs/root", "CVS/ROOT")]),
    Case("a PATH that another PATH's walk leaves out on its way is walked on its own",
         [".CFG/X.TXT", "A.TXT", "T/BUILD/Y.TXT", "T/CVS/Entries", "T/CVS/ROOT", "T/SUB/Z.TXT"],
         ["--exclude=B*", "-v", ".", ".CFG/X.TXT", "T/BUILD/Y.TXT", "./T/CVS/ROOT",
          "T/SUB/Z.TXT"],
         [(".CFG/x.txt", ".CFG/X.TXT"), ("a.txt", "A.TXT"), ("T/BUILD/y.txt", "T/BUILD/Y.TXT"),
          "T/CVS/Entries", ("T/CVS/root", "T/CVS/ROOT"), ("T/SUB/z.txt", "T/SUB/Z.TXT")],
         b"./.CFG" + HIDDEN + b"./A.TXT -> ./a.txt\n./T/BUILD" + EXCLUDED + b"./T/CVS" + VCS
         + b"./T/SUB/Z.TXT -> ./T/SUB/z.txt\n./T/SUB" + NOT_ASKED + b"./T" + NOT_ASKED
         + b".CFG/X.TXT -> .CFG/x.txt\nT/BUILD/Y.TXT -> T/BUILD/y.txt\n"
         b"./T/CVS/ROOT -> ./T/CVS/root\n"
         b"T/SUB/Z.TXT: inside another PATH given: walked with it\n"),
    Case("with -a such a PATH is walked with the other",
         [".CFG/X.TXT"], ["-av", ".", ".CFG/X.TXT"], [(".CFG/x.txt", ".CFG/X.TXT")],
         b"./.CFG/X.TXT -> ./.CFG/x.txt\n./.CFG" + NOT_ASKED
         + b".CFG/X.TXT: inside another PATH given: walked with it\n"),
    Case("--exclude leaves out the entries whose own names match, a PATH's own too",
         ["T/MAIN.O", "T/BUILD/X.C", "T/SRC/BUILD", "T/SRC/A.C", "T/Z.TXT", "A.TXT", "B.TXT"],
         ["--exclude=*.O", "-dv", "--exclude", "BUILD", "--excl=[!B].TXT", "T", "A.TXT",
          "B.TXT"],
         [("t/MAIN.O", "T/MAIN.O"), ("t/BUILD/X.C", "T/BUILD/X.C"), ("t/src/BUILD", "T/SRC/BUILD"),
          ("t/src/a.c", "T/SRC/A.C"), ("t/Z.TXT", "T/Z.TXT"), "A.TXT", ("b.txt", "B.TXT")],
         b"T/BUILD" + EXCLUDED + b"T/MAIN.O" + EXCLUDED + b"T/SRC/A.C -> T/SRC/a.c\n"
         b"T/SRC/BUILD" + EXCLUDED + b"T/SRC -> T/src\nT/Z.TXT" + EXCLUDED + b"T -> t\n"
         b"A.TXT" + EXCLUDED + b"B.TXT -> b.txt\n"),
]

# Links are made relative to the fixture; their lines show them as
# read_tree does.
LINK_TREES = {
    "a link to a folder is renamed with -d, never followed":
        {b"t/link": ("link", b"../OUT"), b"t/dangling": ("link", b"NOWHERE")},
    "without -d a link to a folder stays, a dangling link is a file":
        {b"T/LINK": ("link", b"../OUT"), b"T/dangling": ("link", b"NOWHERE")},
    "a PATH that is a link is renamed, not walked": {b"link": ("link", b"OUT")},
}


def make_fixture(root, case):
    harness.make_tree(root, case.fixture)
    for link, target in case.links:
        os.symlink(target, os.path.join(root, link))


class TreeCases(harness.TreeTest):

    maxDiff = None

    def test_cases(self):
        for case in CASES:
            with self.subTest(case.title):
                self.fresh_directory()
                make_fixture(self.directory, case)
                result = self.lowren_tree(*case.arguments)
                expected = tree_of(case.tree)
                expected.update(LINK_TREES.get(case.title, {}))
                self.assertEqual(result, (case.output, case.error, case.status))
                self.assertTree(expected)

    def test_dry_run_changes_nothing_and_its_lines_give_the_run(self):
        """For every case: -n leaves the tree as it is, writes the errors
        and exit status of the real run, and its rename lines, applied in
        order, give the tree the real run leaves."""
        for case in CASES:
            with self.subTest(case.title):
                self.fresh_directory()
                make_fixture(self.directory, case)
                before = harness.read_tree(self.directory)
                output, error, status = self.lowren_tree("-n", *case.arguments)
                self.assertEqual(harness.read_tree(self.directory), before)
                self.assertEqual((error, status), (case.error, case.status))
                for old, new in lines.rename_lines(output, reasons_too=True):
                    os.rename(os.path.join(os.fsencode(self.directory), old),
                              os.path.join(os.fsencode(self.directory), new))
                expected = tree_of(case.tree)
                expected.update(LINK_TREES.get(case.title, {}))
                self.assertTree(expected)


    def test_dry_run_knows_that_an_immutable_entry_refuses(self):
        """An immutable entry refuses even root: -n says so as the run
        does (exit 2), and both leave the entry as it was."""
        self.fresh_directory()
        make_fixture(self.directory, Case("", ["T/FIXED.TXT", "T/FREE.TXT"], [], []))
        fixed = os.path.join(self.directory, "T", "FIXED.TXT")
        if subprocess.run(["chattr", "+i", fixed], capture_output=True).returncode != 0:
            self.skipTest("chattr +i is refused here (needs root and a file system that keeps it)")
        try:
            output, error, status = self.lowren_tree("-n", "T")
            if os.environ.get("LOWREN_BUILD") == "portable":
                # POSIX calls alone cannot tell the attribute: the dry run
                # answers as the mode bits allow.
                self.assertEqual((output, error, status),
                                 (b"T/FIXED.TXT -> T/fixed.txt\nT/FREE.TXT -> T/free.txt\n",
                                  b"", 0))
            else:
                self.assertEqual((output, error, status),
                                 (b"T/FREE.TXT -> T/free.txt\n", IMMUTABLE, 2))
                # The same as records, for scripts.
                self.assertEqual(self.lowren_tree("-0n", "T"),
                                 (b"T/FREE.TXT\0T/free.txt\0",
                                  b"T/FIXED.TXT\0refused: the entry or its folder is immutable"
                                  b" or append-only\0", 2))
            output, error, status = self.lowren_tree("T")
            self.assertEqual((output, status), (b"", 2))
            if os.environ.get("LOWREN_BUILD") != "portable":
                self.assertEqual(error, IMMUTABLE)
            self.assertTrue(os.path.exists(fixed))
        finally:
            subprocess.run(["chattr", "-i", fixed])

    def test_names_that_want_one_name(self):
        """Entries that want one free name are equal without regard to case:
        the first of them in the directory's own order gets it (the order
        of a tie), the others are left alone with a line each; the dry run
        says the same."""
        harness.make_tree(self.directory, ["T/TWO/X", "T/Two/Y", "T/two.d/", "T/AB", "T/Ab",
                                           "T/aB"])
        dry = self.lowren_tree("-n", "-fd", "T/.")
        output, error, status = self.lowren_tree("-fd", "T/.")
        self.assertEqual((dry[1], dry[2]), (error, status))
        self.assertEqual(status, 2)
        after = os.listdir(os.path.join(self.directory, "T"))
        self.assertEqual(len(after), 6)
        self.assertEqual(after.count("two") + after.count("ab"), 2)
        losers = sorted(name for name, _ in lines.reason_lines(error))
        self.assertEqual(sorted(os.fsencode(name) for name in after
                                if name not in ("two", "ab", "two.d")),
                         [loser[len(b"T/./"):] for loser in losers])
        self.assertEqual({reason for _, reason in lines.reason_lines(error)},
                         {b"two belongs to another entry", b"ab belongs to another entry"})


class CommandLine(harness.TreeTest):

    HELP = (b"Usage: lowren-tree [OPTION]... PATH...\n"
            b"  or:  lowren-tree [OPTION]... --files0-from=FILE\n"
            b"  or:  lowren-tree [-n] [-v] --undo[=JOURNAL]\n"
            b"  -f                      rename files whose names hold small letters too\n"
            b"  -d                      rename directories too, to lower case\n"
            b"  -D                      rename directories too, first letter capital\n"
            b"  -a, --all               hidden entries and version-control folders too\n"
            b"      --exclude=PATTERN   leave alone entries whose own names match PATTERN\n"
            b"      --files0-from=FILE  each entry FILE lists, NUL-ended, alone (- stdin)\n"
            b"  -n, --dry-run           rename nothing; list what would be renamed\n"
            b"  -v, --verbose           list each rename, and names the rules leave alone\n"
            b"  -0, --null              write names as they are, each field NUL-ended\n"
            b"  -x, --one-file-system   stay on the file system of each PATH\n"
            b"  -j, --jobs=N            N folders at once (default: the processors, up to\n"
            b"                          16)\n"
            b"      --undo[=JOURNAL]    put back the names of the newest run not undone\n"
            b"                          yet, or of the run JOURNAL records\n"
            b"      --no-journal        keep no journal of the renames (no --undo then)\n"
            b"  -h, --help              show this help and exit\n"
            b"      --version           show the version and exit\n")
    TRY = b"Try 'lowren-tree --help' for more information.\n"

    def test_help_version_and_usage_errors(self):
        harness.make_tree(self.directory, ["A.TXT"])
        version = b"lowren-tree 1.0.0\nLicence: MIT. This is free software; there is no warranty.\n"
        for arguments, expected in [
            (["-h"], (self.HELP, b"", 0)),
            (["--help", "A.TXT"], (self.HELP, b"", 0)),
            (["A.TXT", "-dh"], (self.HELP, b"", 0)),
            (["--he"], (self.HELP, b"", 0)),
            (["--version"], (version, b"", 0)),
            (["-q", "A.TXT"], (b"", b"lowren-tree: unknown option '-q'\n" + self.TRY, 1)),
            (["-dq", "A.TXT"], (b"", b"lowren-tree: unknown option '-q'\n" + self.TRY, 1)),
            (["--bogus", "A.TXT"],
             (b"", b"lowren-tree: unknown option '--bogus'\n" + self.TRY, 1)),
            (["--ver", "A.TXT"],
             (b"", b"lowren-tree: option '--ver' is ambiguous; possibilities: '--verbose' "
                   b"'--version'\n" + self.TRY, 1)),
            (["--v=1", "A.TXT"],
             (b"", b"lowren-tree: option '--v=1' is ambiguous; possibilities: '--verbose' "
                   b"'--version'\n" + self.TRY, 1)),
            (["--help=yes"],
             (b"", b"lowren-tree: option '--help' doesn't allow an argument\n" + self.TRY, 1)),
            (["--nu=", "A.TXT"],
             (b"", b"lowren-tree: option '--null' doesn't allow an argument\n" + self.TRY, 1)),
            (["A.TXT", "--exclude"],
             (b"", b"lowren-tree: option '--exclude' requires an argument\n" + self.TRY, 1)),
            (["--files0"],
             (b"", b"lowren-tree: option '--files0-from' requires an argument\n" + self.TRY,
              1)),
            (["--files0-from=-", "A.TXT"],
             (b"", b"lowren-tree: a PATH cannot be given with --files0-from\n" + self.TRY, 1)),
            (["-j"], (b"", b"lowren-tree: option requires an argument -- 'j'\n" + self.TRY, 1)),
            (["A.TXT", "-dj"],
             (b"", b"lowren-tree: option requires an argument -- 'j'\n" + self.TRY, 1)),
            (["-j0", "A.TXT"],
             (b"", b"lowren-tree: invalid number of jobs '0' (1 to 1024)\n" + self.TRY, 1)),
            (["--jobs=1025", "A.TXT"],
             (b"", b"lowren-tree: invalid number of jobs '1025' (1 to 1024)\n" + self.TRY, 1)),
            (["-j", "-2", "A.TXT"],
             (b"", b"lowren-tree: invalid number of jobs '-2' (1 to 1024)\n" + self.TRY, 1)),
            (["--jobs", "", "A.TXT"],
             (b"", b"lowren-tree: invalid number of jobs '' (1 to 1024)\n" + self.TRY, 1)),
            (["--jobs=4x", "-h"],
             (b"", b"lowren-tree: invalid number of jobs '4x' (1 to 1024)\n" + self.TRY, 1)),
            (["--jo"], (b"", b"lowren-tree: option '--jobs' requires an argument\n" + self.TRY, 1)),
            (["-q", "--help"], (b"", b"lowren-tree: unknown option '-q'\n" + self.TRY, 1)),
            ([], (b"", b"lowren-tree: no PATH given\n" + self.TRY, 1)),
            (["-d", "-v", "--"], (b"", b"lowren-tree: no PATH given\n" + self.TRY, 1)),
        ]:
            with self.subTest(arguments):
                self.assertEqual(self.lowren_tree(*arguments), expected)
                self.assertTree(tree_of(["A.TXT"]))


def deep_tree(root, levels, name_length, files_per_level=1):
    """A chain of `levels` folders below `root`, each named by a run of the
    letter D of `name_length` bytes, made through descriptors so that the
    whole path may exceed PATH_MAX; each holds one file F.TXT. Returns the
    folder names."""
    names = []
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    for level in range(levels):
        name = (b"D%d" % level).ljust(name_length, b"D")
        for i in range(files_per_level):
            with open(os.open(b"F%d.TXT" % i, os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd),
                      "wb") as f:
                f.write(b"%d" % level)
        os.mkdir(name, dir_fd=fd)
        inner = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
        os.close(fd)
        fd = inner
        names.append(name)
    os.close(fd)
    return names


def walk_chain(root, names):
    """The names found at each level of a deep tree, read through
    descriptors: a list of sorted listings."""
    listings = []
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    for name in names:
        listings.append(sorted(os.fsencode(entry) for entry in os.listdir(fd)))
        inner = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
        os.close(fd)
        fd = inner
    listings.append(sorted(os.fsencode(name) for name in os.listdir(fd)))
    os.close(fd)
    return listings


def remove_deep(root):
    """Removes a tree too deep for shutil.rmtree's paths, from the bottom."""
    subprocess.run(["rm", "-rf", "--", root], check=False)


class Limits(harness.TreeTest):

    def test_paths_longer_than_path_max(self):
        # 45 levels of 200 bytes: 9 kB of path, over twice PATH_MAX.
        self.addCleanup(remove_deep, self.directory)
        names = deep_tree(self.directory, 45, 200)
        output, error, status = self.lowren_tree("-dv", ".")
        self.assertEqual((error, status), (b"", 0))
        lowered = [name.lower() for name in names]
        # Every level renamed: its file and the folder below it.
        self.assertEqual(walk_chain(self.directory, lowered),
                         [sorted([b"f0.txt", name]) for name in lowered] + [[]])
        # The deepest folder first, then the file beside it; the top's file
        # last, after the top folder.
        renames = lines.rename_lines(output)
        self.assertEqual(len(renames), 90)
        deepest = b"./" + b"/".join(names)
        self.assertEqual(renames[0], (deepest, deepest[:-200] + lowered[-1]))
        self.assertEqual(renames[1], (deepest[:-200] + b"F0.TXT", deepest[:-200] + b"f0.txt"))
        self.assertEqual(renames[-2:], [(b"./" + names[0], b"./" + lowered[0]),
                                        (b"./F0.TXT", b"./f0.txt")])
        self.assertGreater(len(deepest), 2 * 4096)

    def test_descriptor_limit_stops_the_walk(self):
        """Past the limit of open descriptors the walk stops with a line
        naming where, exit 1; what it renamed before is whole, nothing after
        it is touched."""
        self.addCleanup(remove_deep, self.directory)
        harness.make_tree(self.directory, ["A.TXT", "Z.TXT"])
        names = deep_tree(self.directory, 30, 8)

        def few_descriptors():
            resource.setrlimit(resource.RLIMIT_NOFILE, (16, 16))

        output, error, status = harness.run_tree(["-dv", "."], self.directory,
                                                 preexec_fn=few_descriptors)
        self.assertEqual(status, 1)
        self.assertEqual(output, b"./A.TXT -> ./a.txt\n")
        self.assertRegex(error, rb"^lowren-tree: \./D0D+(/D\d+D*)+: too many open folders "
                                rb"\(the descriptor limit\): stopped here; this entry, what "
                                rb"follows it in the walk and the PATHs after it were left as "
                                rb"they are\n$")
        listings = walk_chain(self.directory, names)
        self.assertEqual(listings[0], sorted([b"a.txt", b"F0.TXT", b"Z.TXT", names[0]]))
        self.assertEqual(listings[1:-1], [sorted([b"F0.TXT", name]) for name in names[1:]])


if __name__ == "__main__":
    unittest.main()
