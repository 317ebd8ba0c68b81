"""lowren-tree in the trees people have: a git checkout and a CVS one keep
working, the entries of a list from find are taken one by one, and -0
writes names as they are for scripts. Byte-exact output and exit status,
in real temporary directories."""

import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import harness  # noqa: E402

tree_of = harness.tree_of

HIDDEN = b": hidden: left alone without -a\n"
VCS = b": a version-control folder: left alone without -a\n"
NOT_DONE = b"; entries from there on were not done\n"


def git(directory, *arguments):
    return subprocess.run(["git", "-c", "user.name=Test", "-c", "user.email=test@example.org",
                           "-c", "init.defaultBranch=main", *arguments],
                          cwd=directory, capture_output=True)


class Checkouts(harness.TreeTest):

    maxDiff = None

    def make_git_checkout(self):
        if shutil.which("git") is None:
            self.skipTest("git is not installed (package git)")
        harness.make_tree(self.directory, ["README.TXT", "SRC/MAIN.C", "SRC/UTIL.H",
                                           "DOCS/INDEX.HTML", "lower.txt"])
        for step in (["init", "-q"], ["add", "-A"], ["commit", "-q", "-m", "Upper-case names"]):
            self.assertEqual(git(self.directory, *step).returncode, 0, step)
        return harness.read_tree(os.path.join(self.directory, ".git"))

    def test_git_checkout_keeps_working(self):
        """The work files are renamed; .git is not touched, so git still
        knows the repository, sees the renames and finds no damage."""
        repository = self.make_git_checkout()
        self.assertEqual(self.lowren_tree("-d", "."), (b"", b"", 0))
        self.assertEqual(harness.read_tree(os.path.join(self.directory, ".git")), repository)
        status = git(self.directory, "status", "--porcelain")
        self.assertEqual((status.returncode, status.stderr), (0, b""))
        self.assertEqual(sorted(status.stdout.splitlines()),
                         [b" D DOCS/INDEX.HTML", b" D README.TXT", b" D SRC/MAIN.C",
                          b" D SRC/UTIL.H", b"?? docs/", b"?? readme.txt", b"?? src/"])
        fsck = git(self.directory, "fsck", "--full", "--no-progress")
        self.assertEqual((fsck.returncode, fsck.stderr), (0, b""))
        self.assertEqual(git(self.directory, "add", "-A").returncode, 0)
        renames = git(self.directory, "status", "--porcelain").stdout
        self.assertEqual(sorted(renames.splitlines()),
                         [b"R  DOCS/INDEX.HTML -> docs/index.html", b"R  README.TXT -> readme.txt",
                          b"R  SRC/MAIN.C -> src/main.c", b"R  SRC/UTIL.H -> src/util.h"])

    def test_git_checkout_with_all(self):
        """-a walks .git like any other folder: its upper-case entries are
        renamed (the dry run shows them), as the option asks."""
        self.make_git_checkout()
        output, error, status = self.lowren_tree("-n", "-a", ".")
        self.assertEqual((error, status), (b"", 0))
        self.assertIn(b"./.git/HEAD -> ./.git/head\n", output)
        self.assertIn(b"./README.TXT -> ./readme.txt\n", output)
        output, error, status = self.lowren_tree("-nv", ".")
        self.assertEqual((error, status), (b"", 0))
        self.assertTrue(output.startswith(b"./.git" + HIDDEN), output)
        self.assertNotIn(b"./.git/", output)

    def test_cvs_checkout(self):
        """CVS folders at every level, known by their Entries file, are left
        as they are, with one line each under -v; a folder named CVS that
        holds no Entries is an upper-case folder like any other."""
        cvs = ["Entries", "Repository", "Root"]
        harness.make_tree(self.directory,
                          ["CVS/" + name for name in cvs] + ["SRC/CVS/" + name for name in cvs]
                          + ["MAKEFILE", "SRC/MAIN.C", "PHOTOS/CVS/IMG_1.JPG"])
        output, error, status = self.lowren_tree("-dv", ".")
        self.assertEqual((output, error, status),
                         (b"./CVS" + VCS + b"./MAKEFILE -> ./makefile\n"
                          b"./PHOTOS/CVS/IMG_1.JPG -> ./PHOTOS/CVS/img_1.jpg\n"
                          b"./PHOTOS/CVS -> ./PHOTOS/cvs\n./PHOTOS -> ./photos\n"
                          b"./SRC/CVS" + VCS + b"./SRC/MAIN.C -> ./SRC/main.c\n./SRC -> ./src\n",
                          b"", 0))
        self.assertTree(tree_of(["CVS/" + name for name in cvs]
                                + [("src/CVS/" + name, "SRC/CVS/" + name) for name in cvs]
                                + [("makefile", "MAKEFILE"), ("src/main.c", "SRC/MAIN.C"),
                                   ("photos/cvs/img_1.jpg", "PHOTOS/CVS/IMG_1.JPG")]))


class FileLists(harness.TreeTest):
    """--files0-from: each entry alone, in the order listed, never walked."""

    maxDiff = None

    def write_list(self, content, name="LIST"):
        with open(os.path.join(self.directory, name), "wb") as f:
            f.write(content)
        return "--files0-from=" + name

    def test_lists(self):
        for title, fixture, content, arguments, tree, expected in [
            ("entries in the order listed, a folder renamed but not walked",
             ["T/SUB/X.C", "T/A.TXT"], b"T/SUB/X.C\0T/SUB\0T\0", ["-dv"],
             [("t/sub/x.c", "T/SUB/X.C"), ("t/A.TXT", "T/A.TXT")],
             (b"T/SUB/X.C -> T/SUB/x.c\nT/SUB -> T/sub\nT -> t\n", b"", 0)),
            ("a folder without -d is passed over, its entries untouched",
             ["T/A.TXT"], b"T\0", ["-v"], ["T/A.TXT"],
             (b"T: a directory; -d or -D renames it\n", b"", 0)),
            ("the last entry may go without its NUL",
             ["A.TXT", "B.TXT"], b"A.TXT\0B.TXT", [], [("a.txt", "A.TXT"), ("b.txt", "B.TXT")],
             (b"", b"", 0)),
            ("an empty list does nothing", ["A.TXT"], b"", ["-v"], ["A.TXT"], (b"", b"", 0)),
            ("a missing entry has its line and exit 2, the others are done",
             ["A.TXT"], b"GONE\0A.TXT\0", [], [("a.txt", "A.TXT")],
             (b"", b"GONE: no such file or directory\n", 2)),
            ("an entry below a folder renamed before it is missing",
             ["T/X.TXT"], b"T\0T/X.TXT\0", ["-d"], [("t/X.TXT", "T/X.TXT")],
             (b"", b"T/X.TXT: no such file or directory\n", 2)),
            ("an empty name stops the run there, exit 1",
             ["A.TXT", "B.TXT"], b"A.TXT\0\0B.TXT\0", [], [("a.txt", "A.TXT"), "B.TXT"],
             (b"", b"lowren-tree: LIST: entry 2: an empty name" + NOT_DONE, 1)),
            ("an empty first name", ["A.TXT"], b"\0A.TXT", [], ["A.TXT"],
             (b"", b"lowren-tree: LIST: entry 1: an empty name" + NOT_DONE, 1)),
            ("a hidden entry or a version-control folder listed is taken as given",
             [".HIDDEN/X.TXT", "CVS/Entries"], b".HIDDEN\0CVS\0", ["-d"],
             [(".hidden/X.TXT", ".HIDDEN/X.TXT"), ("cvs/Entries", "CVS/Entries")], (b"", b"", 0)),
            ("--exclude leaves out a listed entry by its own name",
             ["T/MAIN.O", "T/MAIN.C"], b"T/MAIN.O\0T/MAIN.C\0", ["-v", "--exclude=*.O"],
             ["T/MAIN.O", ("T/main.c", "T/MAIN.C")],
             (b"T/MAIN.O: matches an --exclude pattern: left alone\nT/MAIN.C -> T/main.c\n",
              b"", 0)),
            ("a folder's own contents (.) and / rename nothing",
             ["T/A.TXT"], b".\0T/.\0/\0", ["-dv"], ["T/A.TXT"], (b"", b"", 0)),
            ("entries as find -depth lists them",
             ["D/SUB/X.C", "D/Y.TXT"], b"./D/SUB/X.C\0./D/SUB\0./D/Y.TXT\0./D\0.\0", ["-dv"],
             [("d/sub/x.c", "D/SUB/X.C"), ("d/y.txt", "D/Y.TXT")],
             (b"./D/SUB/X.C -> ./D/SUB/x.c\n./D/SUB -> ./D/sub\n./D/Y.TXT -> ./D/y.txt\n"
              b"./D -> ./d\n", b"", 0)),
        ]:
            with self.subTest(title):
                self.fresh_directory()
                harness.make_tree(self.directory, fixture)
                option = self.write_list(content)
                # The dry run renames nothing and says what the run says,
                # but where an entry lies below one renamed before it.
                before = harness.read_tree(self.directory)
                dry = self.lowren_tree("-n", *arguments, option)
                self.assertEqual(harness.read_tree(self.directory), before)
                if b"T/X.TXT" not in content:
                    self.assertEqual(dry[1:], expected[1:])
                self.assertEqual(self.lowren_tree(*arguments, option), expected)
                expected_tree = tree_of(tree)
                expected_tree[b"LIST"] = content
                self.assertTree(expected_tree)

    def test_lists_that_cannot_be_read(self):
        harness.make_tree(self.directory, ["A.TXT", "FOLDER/"])
        for option, error in [
            ("--files0-from=NOPE", b"lowren-tree: NOPE: no such file; nothing was done\n"),
            ("--files0-from=FOLDER", b"lowren-tree: FOLDER: entry 1: cannot be read" + NOT_DONE),
        ]:
            with self.subTest(option):
                self.assertEqual(self.lowren_tree(option), (b"", error, 1))
                self.assertTree(tree_of(["A.TXT", "FOLDER/"]))

    def test_list_from_find_on_standard_input(self):
        """find's selection, by age here, stays the selection: the new
        files are renamed, the old file and the folders are not."""
        harness.make_tree(self.directory, ["OLD.TXT", "NEW/A.TXT", "NEW/B B.TXT", "NEW/C\nD"])
        os.utime(os.path.join(self.directory, "OLD.TXT"), (0, 0))
        find = subprocess.run(["find", ".", "-depth", "-type", "f", "-newermt", "1971-01-01",
                               "-print0"], cwd=self.directory, capture_output=True, check=True)
        done = subprocess.run([harness.tree_program(), "--files0-from=-"], cwd=self.directory,
                              input=find.stdout, capture_output=True,
                              env=harness.program_environment(None))
        self.assertEqual((done.stdout, done.stderr, done.returncode), (b"", b"", 0))
        self.assertTree(tree_of(["OLD.TXT", ("NEW/a.txt", "NEW/A.TXT"),
                                 ("NEW/b b.txt", "NEW/B B.TXT"), ("NEW/c\nd", "NEW/C\nD")]))

    def test_a_million_entries_in_flat_memory(self):
        """The peak resident memory of a dry run over a list of 10,000 and
        of 1,000,000 entries (naming files already in lower case, so that
        nothing is written), read from standard input: measured by GNU
        time, which unlike this process adds no memory of its own."""
        if not os.path.exists("/usr/bin/time"):
            self.skipTest("/usr/bin/time is not installed (package time)")
        names = [b"folder/f%03d.txt" % i for i in range(1000)]
        harness.make_tree(self.directory, names)
        env = dict(harness.program_environment(None) or os.environ)
        # A sanitizer build would otherwise hold freed blocks back.
        env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS", ""),
                                                    "quarantine_size_mb=0"]))
        peaks = {}
        for count in (10_000, 1_000_000):
            with open(os.path.join(self.directory, "list"), "wb") as f:
                for i in range(count):
                    f.write(names[i % len(names)] + b"\0")
            with open(os.path.join(self.directory, "list"), "rb") as source:
                done = subprocess.run(["/usr/bin/time", "-f", "%M", harness.tree_program(), "-n",
                                       "--files0-from=-"], cwd=self.directory, stdin=source,
                                      capture_output=True, env=env, timeout=600)
            self.assertEqual((done.stdout, done.returncode), (b"", 0))
            peaks[count] = int(done.stderr.split()[-1])
        # A hundred times the entries, the same memory but for a little
        # noise of the allocator.
        self.assertLess(peaks[1_000_000], peaks[10_000] * 1.25 + 1024, peaks)


class NullRecords(harness.TreeTest):
    """-0: renames as OLD NUL NEW NUL on standard output, every other line
    as NAME NUL REASON NUL on standard error, names as they are."""

    maxDiff = None

    def test_records(self):
        for title, fixture, arguments, expected in [
            ("renames, a taken name, a name with a newline and a byte above 127",
             ["T/README.TXT", "T/readme.txt", "T/NEW\nLINE", "T/\xc4PFEL", "T/MY FILE"],
             ["-0n", "T"],
             (b"T/MY FILE\0T/my file\0T/NEW\nLINE\0T/new\nline\0"
              b"T/\xc3\x84PFEL\0T/\xc3\x84pfel\0",
              b"T/README.TXT\0readme.txt belongs to another entry\0", 2)),
            ("with -v the names passed over go to standard error too",
             ["T/Mixed.Txt", "T/.HIDDEN", "T/A.TXT"], ["--null", "-v", "T"],
             (b"T/A.TXT\0T/a.txt\0",
              b"T/.HIDDEN\0hidden: left alone without -a\0"
              b"T/Mixed.Txt\0protected: holds small letters; -f renames it\0"
              b"T\0a directory; -d or -D renames it\0", 0)),
            ("without -n or -v only what is left alone is written",
             ["T/A.TXT", "T/B.TXT", "T/b.txt"], ["-0", "T", "GONE"],
             (b"", b"T/B.TXT\0b.txt belongs to another entry\0"
                   b"GONE\0no such file or directory\0", 2)),
        ]:
            with self.subTest(title):
                self.fresh_directory()
                harness.make_tree(self.directory, fixture)
                self.assertEqual(self.lowren_tree(*arguments), expected)

    def test_records_of_a_list(self):
        """A list from find -print0 and -0 records: names with newlines
        and blanks go through both ways unquoted."""
        harness.make_tree(self.directory, ["A\nB.TXT", "C D.TXT"])
        with open(os.path.join(self.directory, "LIST"), "wb") as f:
            f.write(b"A\nB.TXT\0C D.TXT\0")
        self.assertEqual(self.lowren_tree("-0v", "--files0-from", "LIST"),
                         (b"A\nB.TXT\0a\nb.txt\0C D.TXT\0c d.txt\0", b"", 0))


if __name__ == "__main__":
    unittest.main()
