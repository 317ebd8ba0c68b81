"""Names on the ANSI code pages of Western, Japanese and Korean Windows,
through the real lowren.exe. Wine (8.0) takes the ANSI code page from the
Unix locale, so the Japanese and Korean cases run under ja_JP.UTF-8 and
ko_KR.UTF-8, made with localedef into a temporary LOCPATH, after Wine has
been seen to report code page 932 or 949.

In the two-byte code pages the second byte of a character can have the
value of a capital, a small letter or (in 932) a backslash; it is none of
them. A command line typed in a Unicode shell reaches the program in UTF-16
(the launcher hands it to CreateProcessW); an argument with a character
that has no exact form in the ANSI code page names nothing, while the
others, exact non-ASCII characters among them, are handled as usual."""

import os
import shutil
import tempfile
import unittest

from wine_harness import LOWREN, WORK, WineTest, locale_environment, windows_path_text
import model


class CodePageTest(WineTest):
    """Runs under `locale` (none: the default, code page 1252)."""

    locale = None
    code_page_number = 1252

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if cls.locale is not None:
            cls.locale_directory = tempfile.mkdtemp(prefix="locales", dir=WORK)
            try:
                cls.environment = locale_environment(cls.locale, cls.code_page_number,
                                                     cls.locale_directory)
            except BaseException:
                shutil.rmtree(cls.locale_directory, ignore_errors=True)
                raise

    @classmethod
    def tearDownClass(cls):
        if cls.locale is not None:
            shutil.rmtree(cls.locale_directory, ignore_errors=True)
        super().tearDownClass()

    def encoded(self, text):
        return text.encode(self.code_page)

    def renamed(self, *pairs):
        """Rename requests, each given as (old, new) text."""
        return [(self.encoded(old), self.encoded(new)) for old, new in pairs]

    def assertNamesNothing(self, typed, tree, renamed):
        """Each argument of `typed` (texts without an exact ANSI form), typed
        in a Unicode shell together with the names of `renamed` (exact
        ones), leaves only those to be renamed, and nothing is searched for
        it."""
        self.make_tree(tree)
        for argument in typed:
            with self.subTest(argument=argument):
                line = "lowren %s %s" % (argument, " ".join(renamed))
                result = self.lowren(line)
                self.assertEqual(result.requests,
                                 self.renamed(*[(name, model.lower(name)) for name in renamed]))
                self.assertEqual(result.searches, [self.encoded(name) for name in renamed])
                self.assertEqual(result.stdout, b"")
                self.assertEqual(result.status, 0)


class Western(CodePageTest):
    code_page = "cp1252"

    def test_no_best_fit_look_alikes(self):
        # Converted with best fit, A with macron would become A, and the two
        # ideographs "??", a pattern.
        self.assertNamesNothing(["\u0100BC.TXT", "\u65e5\u672c.TXT", "\u65e5*", "\U0001F600.TXT",
                                 '"\u0100BC.TXT"'],
                                ["ABC.TXT", "AB.TXT", "CD.TXT", "\u00c4PFEL.TXT", "README.TXT"],
                                ["\u00c4PFEL.TXT", "README.TXT"])

    def test_a_look_alike_of_an_option_group_is_a_name_that_names_nothing(self):
        self.make_tree(["DIR/", "README.TXT", "ReadMe.TXT"])
        cases = [
            ("lowren \u2010d DIR README.TXT", [("README.TXT", "readme.txt")]),
            ("lowren \u2010f ReadMe.TXT", []),
            ("lowren \u2010h", []),
            ("lowren -d \u2010d DIR", [("DIR", "dir")]),
        ]
        for line, requests in cases:
            with self.subTest(line=line):
                result = self.lowren(line)
                self.assertEqual(result.requests, self.renamed(*requests))
                self.assertEqual(result.stdout, b"")
                self.assertEqual(result.status, 0)

    def test_a_search_passes_over_names_without_an_exact_form(self):
        # Converted with best fit, the entry with A with macron would stand
        # for ABC.TXT a second time.
        self.make_tree(["\u65e5\u672c.TXT", "AB.TXT", "\u00c4PFEL.TXT", "\u0100BC.TXT", "ABC.TXT"])
        result = self.lowren(b"lowren -f *.TXT")
        self.assertIn("\u0100BC.TXT", result.found[0], "the search must report it")
        self.assertEqual(result.requests, self.renamed(("AB.TXT", "ab.txt"),
                                                       ("ABC.TXT", "abc.txt"),
                                                       ("\u00c4PFEL.TXT", "\u00c4pfel.txt")))

    def test_argument_0_without_an_exact_form_is_shown_as_converted_but_not_expanded(self):
        folder = os.path.join(self.directory, "\u65e5\u672c")
        os.makedirs(folder)
        program = os.path.join(folder, "lowren.exe")
        shutil.copy(LOWREN, program)
        result = self.lowren(windows_path_text(program) + " -h", program=program)
        converted = windows_path_text(program).encode(self.code_page, "replace")
        self.assertEqual(result.stdout, model.usage_text(converted, text_mode=True))
        self.assertEqual(result.searches, [])
        self.assertEqual(result.status, 1)


class ShiftJis(CodePageTest):
    locale = "ja_JP.UTF-8"
    code_page_number = 932
    code_page = "cp932"

    # Second bytes: A 83 41 and I 83 43 look like capitals; BU 83 75, FU
    # 83 74, TO 83 67 like small letters; SO 83 5C and the ideograph 95 5C
    # like a backslash.
    A_I = "\u30a2\u30a4"
    BU_FU = "\u30d6\u30d5"
    SO_FU_TO = "\u30bd\u30d5\u30c8"
    HYO = "\u8868"

    def test_second_bytes_are_neither_capitals_nor_small_letters(self):
        self.make_tree([self.A_I + ".TXT", self.BU_FU + ".TXT", self.SO_FU_TO + ".TXT"])
        names = [self.A_I + ".TXT", self.BU_FU + ".TXT", self.SO_FU_TO + ".TXT"]
        result = self.lowren(b"lowren " + b" ".join(self.encoded(name) for name in names))
        self.assertEqual(result.requests, self.renamed(*[(n, model.lower(n)) for n in names]))

    def test_a_second_byte_5c_ends_no_prefix(self):
        self.make_tree([self.HYO + "A.TXT", self.HYO + "B.TXT", "OTHER.TXT",
                        self.SO_FU_TO + "/X.TXT", self.SO_FU_TO + "/Y.TXT"])
        result = self.lowren(b"lowren -f " + self.encoded(self.HYO + "*"))
        self.assertEqual(result.requests, self.renamed((self.HYO + "A.TXT", self.HYO + "a.txt"),
                                                       (self.HYO + "B.TXT", self.HYO + "b.txt")))
        result = self.lowren(b"lowren -f " + self.encoded(self.SO_FU_TO + "\\*.TXT"))
        prefix = self.SO_FU_TO + "\\"
        self.assertEqual(result.requests, self.renamed((prefix + "X.TXT", prefix + "x.txt"),
                                                       (prefix + "Y.TXT", prefix + "y.txt")))
        # The prefix is kept as written and only the final name converts.
        self.make_tree([self.SO_FU_TO + "/DATA/"])
        result = self.lowren(b"lowren -D " + self.encoded(self.SO_FU_TO + "\\DATA"))
        self.assertEqual(result.requests, self.renamed((prefix + "DATA", prefix + "data")))

    def test_a_second_byte_5c_does_not_escape_a_double_quote(self):
        name = "x" + self.HYO + "A B.TXT"
        self.make_tree([name])
        # Typed as bytes in the code page and as text in a Unicode shell.
        for line in [b"lowren -f " + self.encoded('x' + self.HYO + '"A B.TXT"'),
                     'lowren -f x' + self.HYO + '"A B.TXT"']:
            with self.subTest(line=line):
                result = self.lowren(line)
                self.assertEqual(result.requests, self.renamed((name, "x" + self.HYO + "a b.txt")))

    def test_characters_without_a_form_name_nothing_exact_ones_are_renamed(self):
        # Hangul and A with macron are not in code page 932; the ideographs
        # and the hyphen U+2010 (81 5D) are.
        self.assertNamesNothing(["\ud55c.TXT", "\ud55c*", "\u0100BC.TXT"],
                                ["\ud55c.TXT", "ABC.TXT", "\u65e5\u672c.TXT", "\u2010D.TXT",
                                 self.A_I + ".TXT"],
                                ["\u65e5\u672c.TXT", "\u2010D.TXT", self.A_I + ".TXT"])


class UnifiedHangul(CodePageTest):
    locale = "ko_KR.UTF-8"
    code_page_number = 949
    code_page = "cp949"

    # Second bytes: 81 41 and 81 43 look like capitals, 81 61 and 81 75
    # like small letters.
    CAPITALS = "\uac02\uac05"
    SMALL = "\uac35\uac4f"

    def test_second_bytes_are_neither_capitals_nor_small_letters(self):
        names = [self.CAPITALS + ".TXT", self.SMALL + ".TXT", self.SMALL + "/"]
        self.make_tree(names)
        result = self.lowren(b"lowren -d " + b" ".join(self.encoded(n.rstrip("/")) for n in names))
        self.assertEqual(result.requests, self.renamed(
            (self.CAPITALS + ".TXT", self.CAPITALS + ".txt"),
            (self.SMALL + ".TXT", self.SMALL + ".txt"),
            (self.SMALL, self.SMALL)))
        # Under D a two-byte first character stays as it is.
        result = self.lowren(b"lowren -D " + self.encoded(self.SMALL))
        self.assertEqual(result.requests, self.renamed((self.SMALL, self.SMALL)))

    def test_characters_without_a_form_name_nothing_exact_ones_are_renamed(self):
        # The simplified ideograph U+4E2A and the hyphen U+2010 are not in
        # code page 949; Hangul and katakana are.
        self.assertNamesNothing(["\u4e2a.TXT", "\u2010d", "\u4e2a*"],
                                ["\u4e2a.TXT", "\ud55c.TXT", "\u30a2.TXT", "DIR/"],
                                ["\ud55c.TXT", "\u30a2.TXT"])


if __name__ == "__main__":
    unittest.main()
