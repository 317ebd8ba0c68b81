"""The examples of the README for Windows users (doc/windows-readme.txt,
README.txt in the zip), run as the command lines that cmd and PowerShell
hand over, and what that README promises about quoting, accented letters
and short names. Every example line of the README must have its row here,
so that an example cannot change without its test."""

import os
import re
import unittest

from wine_harness import WineTest

README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "doc",
                      "windows-readme.txt")

# Each example as the README writes it, the fixture it runs in, and the
# rename requests it must make, in order.
EXAMPLES = {
    'lowren README.TXT': (["README.TXT"], [(b"README.TXT", b"readme.txt")]),
    'lowren ReadMe.TXT': (["ReadMe.TXT"], []),
    'lowren -f ReadMe.TXT': (["ReadMe.TXT"], [(b"ReadMe.TXT", b"readme.txt")]),
    'lowren -D PROJECT': (["PROJECT/"], [(b"PROJECT", b"Project")]),
    # The matches are sorted; -F comes first and is a name, not options.
    'lowren - *': (["B.TXT", "-F", "Mixed.Txt", "A.TXT"],
                   [(b"-F", b"-f"), (b"A.TXT", b"a.txt"), (b"B.TXT", b"b.txt")]),
    'lowren -d SRC\\*.C DOCS': (["SRC/MAIN.C", "SRC/UTIL.C", "DOCS/"], [
        (b"SRC\\MAIN.C", b"SRC\\main.c"), (b"SRC\\UTIL.C", b"SRC\\util.c"),
        (b"DOCS", b"docs")]),
    'lowren MY" "DIR\\*.TXT': (["MY DIR/A.TXT", "MY DIR/B.TXT"], [
        (b"MY DIR\\A.TXT", b"MY DIR\\a.txt"), (b"MY DIR\\B.TXT", b"MY DIR\\b.txt")]),
}


def readme_examples():
    """The example command lines of the README: in its cmd section as they
    are typed, in its PowerShell section as PowerShell hands them over
    (without .\\ and the --% that PowerShell itself takes)."""
    with open(README, encoding="utf-8") as f:
        lines = f.read().splitlines()
    examples = []
    for line in lines:
        match = re.match(r"^    (?:\.\\)?(lowren .*?)(?:\s{2,}.*)?$", line)
        if match and "[-options]" not in line:  # the synopsis
            examples.append(match.group(1).replace("lowren --% ", "lowren "))
    return examples


class ReadmeExamples(WineTest):

    def test_every_example_has_its_row(self):
        examples = readme_examples()
        self.assertGreater(len(examples), len(EXAMPLES), "the README's examples were not found")
        self.assertEqual(sorted(set(examples)), sorted(EXAMPLES))

    def test_examples(self):
        for line, (fixture, requests) in EXAMPLES.items():
            with self.subTest(line):
                self.fresh_directory()
                self.make_tree(fixture)
                result = self.lowren(line.encode("ascii"))
                self.assertEqual((result.requests, result.stdout, result.stderr, result.status),
                                 (requests, b"", b"", 0))

    def test_a_leading_quote_keeps_a_pattern_from_expanding(self):
        # As PowerShell hands over 'MY DIR\*.TXT', and as "*.TXT" is typed.
        self.make_tree(["MY DIR/A.TXT", "B.TXT"])
        for line in (b'lowren "MY DIR\\*.TXT"', b'lowren "*.TXT"'):
            with self.subTest(line):
                self.assertEqual(self.lowren(line).requests, [])

    def test_patterns_match_short_names_too(self):
        # X.TXTX has the short name X~1.TXT, which *.TXT matches.
        self.make_tree(["X.TXTX", "Y.TXT"])
        self.assertEqual(self.lowren(b"lowren *.TXT").requests,
                         [(b"X.TXTX", b"x.txtx"), (b"Y.TXT", b"y.txt")])

    def test_accented_capitals_keep_their_case(self):
        self.make_tree(["\u00c4PFEL.TXT"])
        self.assertEqual(self.lowren(b"lowren \xc4PFEL.TXT").requests,
                         [(b"\xc4PFEL.TXT", b"\xc4pfel.txt")])


if __name__ == "__main__":
    unittest.main()
