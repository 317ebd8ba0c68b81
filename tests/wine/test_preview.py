"""lowren-preview.exe under Wine, on the ANSI code pages 1252 and 932: one
line per name as cmd would take it back (double quotes around a name with a
space or one of &|<>^%"), the exit status, that nothing is renamed, and the
lines on a console as UTF-16, whatever the console's code page."""

import os
import shutil
import subprocess
import unittest

from test_code_pages import CodePageTest
from wine_harness import PROBE, WINE, read_tree, wine_environment
import model

PREVIEW = os.environ.get("LOWREN_PREVIEW_EXE", "")
PREVIEW_FAULTS = os.environ.get("LOWREN_PREVIEW_FAULTS_EXE", "")

PROTECTED = b"protected: holds small letters; -f renames it"
ALREADY = b"already so named"
MISSING = b"no such file or directory"
NO_FINAL_NAME = b"no final name (a root or a drive)"
ALIAS = b"given as an entry's short 8.3 alias, not its own name"
PLANNING_OUT_OF_MEMORY = (b"lowren-preview: out of memory while planning: the names after the "
                          b"lines above were not looked at\n")


class PreviewTest(CodePageTest):

    @classmethod
    def setUpClass(cls):
        if not PREVIEW or not os.path.exists(PREVIEW):
            raise unittest.SkipTest("LOWREN_PREVIEW_EXE does not name lowren-preview.exe")
        super().setUpClass()

    def preview(self, line):
        """Runs lowren-preview.exe with the raw command line `line`; the
        tree must be as it was, and nothing asked to be renamed."""
        before = self.tree_now()
        result = self.lowren(line, program=PREVIEW)
        self.assertEqual(result.requests, [], "the preview asked for a rename")
        self.assertEqual(self.tree_now(), before)
        self.assertEqual(result.stderr, b"")
        return result.stdout, result.status

    def tree_now(self):
        return read_tree(self.directory)


class Western(PreviewTest):
    code_page = "cp1252"

    def test_lines_and_quoting(self):
        self.make_tree(["README.TXT", "Mixed.TXT", "A B.TXT", "R&D.TXT", "100%.TXT", "X^Y",
                        "DIR/", "\u00c4PFEL.TXT"])
        line = (b'lowren-preview -d README.TXT Mixed.TXT "A B.TXT" R&D.TXT 100%.TXT X^Y DIR '
                b'\xc4PFEL.TXT NOSUCH C:\\')
        self.assertEqual(self.preview(line), (
            b"README.TXT -> readme.txt\n"
            b"Mixed.TXT: " + PROTECTED + b"\n"
            b'"A B.TXT" -> "a b.txt"\n'
            b'"R&D.TXT" -> "r&d.txt"\n'
            b'"100%.TXT" -> "100%.txt"\n'
            b'"X^Y" -> "x^y"\n'
            b"DIR -> dir\n"
            b"\xc4PFEL.TXT -> \xc4pfel.txt\n"
            b"NOSUCH: " + MISSING + b"\n"
            b"C:\\: " + NO_FINAL_NAME + b"\n", 2))

    def test_the_stored_name_decides_what_is_already_so_named(self):
        # Found without regard to case, the entry is stored in lower case
        # already; named twice, it is after the first rename.
        self.make_tree(["readme.txt", "NOTES.TXT"])
        self.assertEqual(self.preview(b"lowren-preview -f README.TXT NOTES.TXT NOTES.TXT"), (
            b"README.TXT: " + ALREADY + b"\nNOTES.TXT -> notes.txt\nNOTES.TXT: " + ALREADY
            + b"\n", 0))

    def test_a_name_without_an_exact_form_names_nothing(self):
        # A best fit would make "ABC.TXT" of "\u0100BC.TXT"; lowren names
        # nothing by it, and the preview says why.
        self.make_tree(["ABC.TXT"])
        self.assertEqual(self.preview("lowren-preview \u0100BC.TXT ABC.TXT"), (
            b"?: holds a character the code page lacks; lowren names nothing by it\n"
            b"ABC.TXT -> abc.txt\n", 2))

    def test_a_name_given_as_a_short_alias(self):
        self.make_tree(["LONGFILENAME.TXT"])
        probe = subprocess.run([WINE, PROBE, "alias", "LONGFILENAME.TXT"], cwd=self.directory,
                               env=wine_environment(), stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=120)
        alias = probe.stdout.decode("ascii").strip().encode("ascii")
        self.assertNotEqual(alias, b"")
        self.assertEqual(self.preview(b"lowren-preview " + alias + b" LONGFILENAME.TXT"), (
            alias + b": " + ALIAS + b"\nLONGFILENAME.TXT -> longfilename.txt\n", 2))

    def test_out_of_memory_anywhere(self):
        # Built with an allocator whose n-th request fails: while the
        # argument list is built nothing is said, then lowren's message; in
        # the planning step the lines said so far come first (the plan
        # grows after 64 renames), then the preview's own words. Both end
        # with 255.
        if not PREVIEW_FAULTS or not os.path.exists(PREVIEW_FAULTS):
            self.skipTest("LOWREN_PREVIEW_FAULTS_EXE does not name the test build")
        self.make_tree(["F%02d.TXT" % i for i in range(70)] + ["SUB/B", "SUB/A"])
        line = b"lowren-preview -f *.TXT SUB\\* NOSUCH"
        normal = self.lowren(line, program=PREVIEW_FAULTS)
        self.assertEqual(normal.status, 2)
        self.assertEqual(normal.stdout.count(b"\n"), 73)
        said = {b"".join(normal.stdout.splitlines(True)[:count]) for count in range(74)}
        after_lines = 0
        while_building = 0
        for n in range(1, 200):
            result = self.lowren(line, program=PREVIEW_FAULTS,
                                 environment={"LOWREN_FAIL_ALLOCATION": str(n)})
            if result.status != 255:
                self.assertEqual((result.status, result.stdout), (2, normal.stdout))
                break
            with self.subTest(n=n):
                self.assertIn(result.stdout, said)
                self.assertEqual(result.requests, [])
                if result.stderr == model.OUT_OF_MEMORY:
                    self.assertEqual(result.stdout, b"")
                    while_building += 1
                else:
                    self.assertEqual(result.stderr, PLANNING_OUT_OF_MEMORY)
            after_lines += result.stdout != b""
        else:
            self.fail("the requests never end")
        self.assertGreater(after_lines, 0)
        self.assertGreater(while_building, 0)

    def test_usage_text(self):
        stdout, status = self.preview(b"lowren-preview -h")
        self.assertEqual((stdout, status), (model.usage_text(b"lowren-preview", text_mode=True), 1))

    def test_help_and_version_alone_are_the_previews_own(self):
        stdout, status = self.preview(b"lowren-preview --help")
        self.assertEqual((stdout.split(b"\n")[0], status),
                         (b"Usage: lowren-preview [-options] filename(s)", 0))
        self.assertEqual(self.preview(b"lowren-preview --version"), (
            b"lowren-preview 1.0.0\nLicence: MIT. This is free software; there is no warranty.\n",
            0))
        usage = (model.usage_text(b"lowren-preview", text_mode=True), 1)
        self.assertEqual(self.preview(b"lowren-preview --help X"), usage)
        self.assertEqual(self.preview(b"lowren-preview --version --help"), usage)


class ShiftJis(PreviewTest):
    locale = "ja_JP.UTF-8"
    code_page_number = 932
    code_page = "cp932"

    SO_FU_TO = "\u30bd\u30d5\u30c8"  # second bytes 5C, 74, 67
    HYO = "\u8868"                   # 95 5C

    def test_second_bytes_are_kept_as_they_are(self):
        # The last name ends in a second byte 5C, which is no trailing
        # separator: the rename planned for it holds its whole new name, so
        # that the name given again is already so named.
        names = [self.SO_FU_TO + ".TXT", self.HYO + " A.TXT", "NOTE" + self.HYO]
        self.make_tree(names + [self.SO_FU_TO + "/X.TXT"])
        line = b"lowren-preview " + b" ".join(
            [self.encoded(names[0]), b'"' + self.encoded(names[1]) + b'"',
             self.encoded(self.SO_FU_TO + "\\X.TXT"), self.encoded(names[2]),
             self.encoded(names[2])])
        self.assertEqual(self.preview(line), (
            self.encoded(names[0]) + b" -> " + self.encoded(self.SO_FU_TO + ".txt") + b"\n"
            + b'"' + self.encoded(names[1]) + b'" -> "' + self.encoded(self.HYO + " a.txt")
            + b'"\n' + self.encoded(self.SO_FU_TO + "\\X.TXT") + b" -> "
            + self.encoded(self.SO_FU_TO + "\\x.txt") + b"\n"
            + self.encoded(names[2]) + b" -> " + self.encoded("note" + self.HYO) + b"\n"
            + self.encoded(names[2]) + b": " + ALREADY + b"\n", 0))


class Console(PreviewTest):
    """Where standard output is a console, the lines go to it in UTF-16, and
    Wine's console shows them to the terminal it runs in, in the terminal's
    own UTF-8: names of code page 932 come out as the characters they are,
    not as their bytes. The terminal here is a pseudo-terminal that
    script(1) opens."""

    locale = "ja_JP.UTF-8"
    code_page_number = 932
    code_page = "cp932"

    def test_a_console_gets_the_characters(self):
        if shutil.which("script") is None:
            self.skipTest("script not found (package bsdutils)")
        name = "\u8868\u30bd.TXT"
        self.make_tree([name])
        environment = wine_environment()
        environment.update(self.environment)
        # Wine hands the argument over in UTF-16; the program takes it in
        # the code page, as typed in a Unicode console.
        completed = subprocess.run(
            ["script", "-qec", "%s %s %s" % (WINE, PREVIEW, name), "/dev/null"],
            cwd=self.directory, env=environment, stdin=subprocess.DEVNULL,
            capture_output=True, timeout=120)
        shown = completed.stdout.replace(b"\r", b"")
        self.assertIn((name + " -> " + "\u8868\u30bd.txt").encode("utf-8"), shown, shown)
        self.assertNotIn(self.encoded(name), shown)
