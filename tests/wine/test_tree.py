"""lowren-tree.exe over Win32 under Wine: the walk (FindFirstFileW,
folders before their own rename, the order of lowren's matches), the dry
run, which asks for no rename, and the rename requests of the real run as
Wine's trace shows them (Wine 8.0 leaves the name of a case-only rename as
it was, so the requests are what is checked). A name without an exact form
in the code page is left alone with a line. (Wine 8.0 shows a Unix link as
a folder of its own and makes no reparse points, so the walk's refusal to
enter one cannot be shown here.)"""

import os
import unittest

from test_code_pages import CodePageTest
from wine_harness import LOWREN_TREE, WineTest


class Tree(WineTest):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if not LOWREN_TREE or not os.path.exists(LOWREN_TREE):
            raise unittest.SkipTest("lowren-tree.exe is not built")

    def tree(self, line, **options):
        return self.lowren(line, program=LOWREN_TREE, **options)

    FIXTURE = ["T/README.TXT", "T/Mixed.Txt", "T/SUB/A.TXT", "T/SUB/DEEP/B.C", "T/b.txt"]
    RENAMES = [(b"T\\README.TXT", b"T\\readme.txt"), (b"T\\SUB\\A.TXT", b"T\\SUB\\a.txt"),
               (b"T\\SUB\\DEEP\\B.C", b"T\\SUB\\DEEP\\b.c"), (b"T\\SUB\\DEEP", b"T\\SUB\\deep"),
               (b"T\\SUB", b"T\\sub"), (b"T", b"t")]

    def test_dry_run_lists_and_asks_for_nothing(self):
        self.make_tree(self.FIXTURE)
        result = self.tree(b"lowren-tree -n -d T")
        self.assertEqual(result.requests, [])
        self.assertEqual((result.stdout, result.stderr, result.status),
                         (b"".join(old + b" -> " + new + b"\n" for old, new in self.RENAMES),
                          b"", 0))
        self.assertTree({name.rstrip("/"): None if name.endswith("/") else name
                         for name in self.FIXTURE} | {"T": None, "T/SUB": None,
                                                      "T/SUB/DEEP": None})

    def test_the_rename_requests_of_the_walk(self):
        self.make_tree(self.FIXTURE)
        # One worker: with several, the requests of different folders
        # interleave (the lines do not).
        result = self.tree(b"lowren-tree T -dv -j1")
        self.assertEqual(result.requests, self.RENAMES)
        self.assertEqual((result.stdout, result.stderr, result.status),
                         (b"T\\Mixed.Txt: protected: holds small letters; -f renames it\n" +
                          b"".join(old + b" -> " + new + b"\n" for old, new in self.RENAMES),
                          b"", 0))

    def test_capitals_and_options_after_the_paths(self):
        self.make_tree(["PROJECT/SRC/MAIN.C", "PROJECT/docs/"])
        result = self.tree(b"lowren-tree PROJECT -D -f -j1")
        self.assertEqual(result.requests, [
            (b"PROJECT\\docs", b"PROJECT\\Docs"), (b"PROJECT\\SRC\\MAIN.C", b"PROJECT\\SRC\\main.c"),
            (b"PROJECT\\SRC", b"PROJECT\\Src"), (b"PROJECT", b"Project")])

    def test_a_name_without_an_exact_form_is_left_alone(self):
        self.make_tree(["T/\u0150RA.TXT", "T/OTHER.TXT"])
        result = self.tree(b"lowren-tree T")
        self.assertEqual(result.requests, [(b"T\\OTHER.TXT", b"T\\other.txt")])
        self.assertEqual(result.status, 2)
        self.assertRegex(result.stderr,
                         rb"^T\\.RA\.TXT: no exact form in the ANSI code page: left alone\n$")

    def test_a_path_without_an_exact_form_is_no_look_alike(self):
        # A best-fit conversion makes "ABC.TXT" of "\u0100BC.TXT"; that file
        # must stay as it is.
        self.make_tree(["ABC.TXT", "OTHER.TXT"])
        result = self.tree("lowren-tree \u0100BC.TXT OTHER.TXT")
        self.assertEqual(result.requests, [(b"OTHER.TXT", b"other.txt")])
        self.assertEqual((result.stderr, result.status),
                         (b"lowren-tree: a PATH holds a character that the code page lacks;"
                          b" left alone\n", 2))

    def test_hidden_version_control_and_excluded_entries_are_left_out(self):
        """The folder layer of Win32 tells the markers too: CVS holding
        Entries is left alone, a CVS folder without it is renamed."""
        self.make_tree(["T/.HIDDEN/X.TXT", "T/CVS/Entries", "T/OTHER/CVS/ROOT", "T/MAIN.O",
                        "T/A.TXT"])
        result = self.tree(b"lowren-tree -dv -j1 --exclude=*.O T")
        self.assertEqual(result.requests, [
            (b"T\\A.TXT", b"T\\a.txt"), (b"T\\OTHER\\CVS\\ROOT", b"T\\OTHER\\CVS\\root"),
            (b"T\\OTHER\\CVS", b"T\\OTHER\\cvs"), (b"T\\OTHER", b"T\\other"), (b"T", b"t")])
        self.assertEqual((result.stderr, result.status), (b"", 0))
        self.assertTrue(result.stdout.startswith(
            b"T\\.HIDDEN: hidden: left alone without -a\nT\\A.TXT -> T\\a.txt\n"
            b"T\\CVS: a version-control folder: left alone without -a\n"
            b"T\\MAIN.O: matches an --exclude pattern: left alone\n"), result.stdout)

    def test_a_list_of_entries_and_records(self):
        """--files0-from reads the list's bytes as they are (no line ends
        translated), each entry alone; -0 writes the names unquoted."""
        self.make_tree(["T/MY FILE.TXT", "T/SUB/B.TXT"])
        with open(os.path.join(self.directory, "LIST"), "wb") as f:
            f.write(b"T\\MY FILE.TXT\0T\\SUB\r\n\0T\\SUB\0")
        result = self.tree(b"lowren-tree -0 -d -n --files0-from=LIST")
        self.assertEqual(result.requests, [])
        self.assertEqual((result.stdout, result.stderr, result.status),
                         (b"T\\MY FILE.TXT\0T\\my file.txt\0T\\SUB\0T\\sub\0",
                          b"T\\SUB\r\n\0no such file or directory\0", 2))


class ShiftJisTree(CodePageTest):
    """Code page 932, where the second byte of a two-byte character can be
    0x5C, a backslash: at the end of a PATH or of an entry's name it is no
    trailing separator."""

    locale = "ja_JP.UTF-8"
    code_page_number = 932
    code_page = "cp932"

    HYO = "\u8868"  # 95 5C

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if not LOWREN_TREE or not os.path.exists(LOWREN_TREE):
            raise unittest.SkipTest("lowren-tree.exe is not built")

    def test_a_second_byte_5c_ends_no_path(self):
        self.make_tree(["NOTE" + self.HYO, "T/DATA" + self.HYO + "/X.TXT"])
        line = b"lowren-tree -d " + self.encoded("NOTE" + self.HYO) + b" T"
        renames = self.renamed(("NOTE" + self.HYO, "note" + self.HYO),
                               ("T\\DATA" + self.HYO + "\\X.TXT", "T\\DATA" + self.HYO + "\\x.txt"),
                               ("T\\DATA" + self.HYO, "T\\data" + self.HYO), ("T", "t"))
        dry = self.lowren(line.replace(b"-d", b"-n -d"), program=LOWREN_TREE)
        self.assertEqual((dry.requests, dry.stderr, dry.status), ([], b"", 0))
        self.assertEqual(dry.stdout, b"".join(old + b" -> " + new + b"\n" for old, new in renames))
        result = self.lowren(line, program=LOWREN_TREE)
        self.assertEqual((result.requests, result.stderr, result.status), (renames, b"", 0))
