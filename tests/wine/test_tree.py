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
        result = self.tree(b"lowren-tree T -dv")
        self.assertEqual(result.requests, self.RENAMES)
        self.assertEqual((result.stdout, result.stderr, result.status),
                         (b"T\\Mixed.Txt: protected: holds small letters; -f renames it\n" +
                          b"".join(old + b" -> " + new + b"\n" for old, new in self.RENAMES),
                          b"", 0))

    def test_capitals_and_options_after_the_paths(self):
        self.make_tree(["PROJECT/SRC/MAIN.C", "PROJECT/docs/"])
        result = self.tree(b"lowren-tree PROJECT -D -f")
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
