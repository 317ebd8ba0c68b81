"""How both companions quote a name, as people read and paste it: in a
UTF-8 locale printable characters stand as they are inside $'...', while
what hides or deceives stays an octal escape; in the C locale every byte
above 127 is an escape. A quoted name pasted into bash or zsh names the
very entry."""

import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import harness  # noqa: E402


def utf8_locale():
    """A UTF-8 locale this machine has, or None."""
    listed = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split()
    for name in ("C.UTF-8", "C.utf8", "en_US.UTF-8", "en_US.utf8"):
        if name in listed:
            return name
    return None


def locale_environment(name):
    env = dict(os.environ)
    env["LC_ALL"] = name
    return env


def require_utf8_locale():
    name = utf8_locale()
    if name is None:
        raise unittest.SkipTest("no UTF-8 locale is installed (Debian: locales)")
    return name


# Names in the folder T, and the quoted old name that -n writes for each, in
# a UTF-8 locale and in the C locale.
NAMES = [
    ("CAF\u00c9.TXT", "$'T/CAF\u00c9.TXT'", "$'T/CAF\\303\\211.TXT'"),
    ("\u65e5\u672c.TXT", "$'T/\u65e5\u672c.TXT'", "$'T/\\346\\227\\245\\346\\234\\254.TXT'"),
    ("A\u200bB.TXT", "$'T/A\\342\\200\\213B.TXT'", "$'T/A\\342\\200\\213B.TXT'"),
    ("\u202eTXT.EXE", "$'T/\\342\\200\\256TXT.EXE'", "$'T/\\342\\200\\256TXT.EXE'"),
    ("\u0301X", "$'T/\\314\\201X'", "$'T/\\314\\201X'"),
    ("NO\u00a0BREAK", "$'T/NO\\302\\240BREAK'", "$'T/NO\\302\\240BREAK'"),
]


class QuotingTest(harness.TreeTest):

    def setUp(self):
        super().setUp()
        harness.make_tree(self.directory, ["T/" + name for name, _, _ in NAMES])

    def expected_lines(self, column):
        """-n's lines for NAMES, in the walk's order, each name quoted as
        `column` (1: UTF-8, 2: C) says."""
        quoted = sorted((os.fsencode(row[0]), row[column]) for row in NAMES)
        lines = []
        for _, old in quoted:
            lines.append("%s -> %s\n" % (old, lowered(old)))
        return "".join(lines).encode()

    def test_the_tree_writes_characters_in_a_utf8_locale_and_escapes_in_c(self):
        # A locale that is not installed is the C locale.
        for column, locale in ((1, require_utf8_locale()), (2, "C"), (2, "xx_XX.UTF-8")):
            with self.subTest(locale=locale):
                output, error, status = self.lowren_tree("-n", "T", env=locale_environment(locale))
                self.assertEqual(output, self.expected_lines(column))
                self.assertEqual((error, status), (b"", 0))

    def test_the_preview_quotes_as_the_tree_does(self):
        harness.preview_program()
        for locale, quoted in ((require_utf8_locale(), "$'T/CAF\u00c9.TXT'"),
                               ("C", "$'T/CAF\\303\\211.TXT'")):
            with self.subTest(locale=locale):
                output, error, status = harness.run_preview(
                    ["T/CAF\u00c9.TXT"], self.directory, env=locale_environment(locale))
                self.assertEqual((output, error, status),
                                 (("%s -> %s\n" % (quoted, lowered(quoted))).encode(), b"", 0))

    def test_a_pasted_name_names_the_entry(self):
        locale = require_utf8_locale()
        shells = ("bash", "zsh")
        for shell in shells:
            if shutil.which(shell) is None:
                self.skipTest("%s is not installed (scripts/test-all installs it)" % shell)
        harness.make_tree(self.directory, [
            b"T/MY FILE", b"T/IT'S", b"T/NEW\nLINE", b"T/A\\B", b"T/$HOME", b"T/*X",
            b"T/\xc9.TXT", os.fsencode("T/E\u0301.TXT"), os.fsencode("T/A\u2028B")])
        folder = os.path.join(os.fsencode(self.directory), b"T")
        on_disk = sorted(b"T/" + entry for entry in os.listdir(folder))
        output, _, _ = self.lowren_tree("-n", "T", env=locale_environment(locale))
        pasted = old_names(output)
        for shell in shells:
            with self.subTest(shell=shell):
                named = []
                for quoted in pasted:
                    said = subprocess.run([shell, "-c", b"printf '%s\\0' " + quoted],
                                          cwd=self.directory, capture_output=True,
                                          env=locale_environment(locale))
                    self.assertEqual((said.stderr, said.returncode), (b"", 0), quoted)
                    named.append(said.stdout[:-1])
                # Each pasted name is one entry's, and every entry is named.
                self.assertEqual(sorted(named), on_disk)

def lowered(quoted):
    """The new name of a quoted T/NAME: the ASCII letters of NAME in lower
    case (its escapes hold none)."""
    folder, _, name = quoted.rpartition("/")
    return folder + "/" + "".join(c.lower() if "A" <= c <= "Z" else c for c in name)


def old_names(output):
    """The quoted old name of each "OLD -> NEW" line, as bytes."""
    names = []
    for line in output.split(b"\n")[:-1]:
        if line.startswith(b"$'"):
            names.append(line[:line.index(b"'", 2) + 1])
        else:
            names.append(line.split(b" ")[0])
    return names


if __name__ == "__main__":
    unittest.main()
