"""The option group in the first argument and the usage text, seen from
outside: exact bytes on standard output, exit status, and the tree left
behind."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import harness  # noqa: E402
import model  # noqa: E402

PROGRAM = b"my lowren"  # argv[0]: shown in the usage text exactly as given

# A file with no lower-case letter, a protected file, two directories and
# one whose name begins with punctuation, each with something inside.
FIXTURE = ["README.TXT", "ReadMe.DOC", "PROJECT/INSIDE.TXT", "MyDir/X", "_TMP/"]
NAMES = ["README.TXT", "ReadMe.DOC", "PROJECT", "MyDir", "_TMP"]

UNCHANGED = harness.tree_of(FIXTURE)


def renamed(readme=False, readme_doc=False, project=None, mydir=None, tmp=None):
    """FIXTURE after a run: the flags say which entries changed, the strings
    give a directory's new name."""
    return harness.tree_of([
        ("readme.txt", "README.TXT") if readme else "README.TXT",
        ("readme.doc", "ReadMe.DOC") if readme_doc else "ReadMe.DOC",
        ((project or "PROJECT") + "/INSIDE.TXT", "PROJECT/INSIDE.TXT"),
        ((mydir or "MyDir") + "/X", "MyDir/X"),
        (tmp or "_TMP") + "/",
    ])


class UsageText(harness.TreeTest):

    # (program name, arguments after it). Each run prints the usage text
    # naming the program exactly as given and ends before any name is looked
    # at, even when letters before the bad one were already read.
    ROWS = ([(PROGRAM, [option] + NAMES)
             for option in ["-h", "-H", "-x", "-F", "/f", "/?", "/", "-fx", "-dh", "-f/", "-?",
                            "--?", "-D-?", "-fdD?"]]
            + [(name, []) for name in [PROGRAM, b"lowren", b"./bin/../lowren", b"",
                                       b"prog \xe9\xff name", b"a\nb", b"%s%n%%", b"N" * 5000]])

    def test_usage_text(self):
        for name, arguments in self.ROWS + [(os.fsencode(harness.program()), [])]:
            with self.subTest(name=name[:40], arguments=arguments[:1]):
                self.fresh_directory()
                harness.make_tree(self.directory, FIXTURE)
                self.assertEqual(self.lowren(*arguments, program_name=name),
                                 (model.usage_text(name), b"", 1))
                self.assertTree(UNCHANGED)


class OptionGroups(harness.TreeTest):

    def test_accepted_groups(self):
        rows = [
            # option argument, or None for names only -> the tree afterwards
            (None, renamed(readme=True)),
            ("-", renamed(readme=True)),
            ("--", renamed(readme=True)),
            ("-f", renamed(readme=True, readme_doc=True)),
            ("--f", renamed(readme=True, readme_doc=True)),
            ("-ff", renamed(readme=True, readme_doc=True)),
            ("-d", renamed(readme=True, project="project", mydir="mydir", tmp="_tmp")),
            ("-D", renamed(readme=True, project="Project", mydir="Mydir", tmp="_tmp")),
            ("-dD", renamed(readme=True, project="Project", mydir="Mydir", tmp="_tmp")),
            ("-Dd", renamed(readme=True, project="project", mydir="mydir", tmp="_tmp")),
            ("-DdD-d", renamed(readme=True, project="project", mydir="mydir", tmp="_tmp")),
            ("-fd", renamed(readme=True, readme_doc=True, project="project", mydir="mydir",
                            tmp="_tmp")),
            ("-f-d", renamed(readme=True, readme_doc=True, project="project", mydir="mydir",
                             tmp="_tmp")),
            ("-fD", renamed(readme=True, readme_doc=True, project="Project", mydir="Mydir",
                            tmp="_tmp")),
        ]
        for option, expected in rows:
            with self.subTest(option=option):
                self.fresh_directory()
                harness.make_tree(self.directory, FIXTURE)
                arguments = ([option] if option is not None else []) + NAMES
                self.assertEqual(self.lowren(*arguments), (b"", b"", 0))
                self.assertTree(expected)

    def test_option_group_alone(self):
        harness.make_tree(self.directory, FIXTURE)
        for option in ["-", "-f", "-d", "-fD"]:
            with self.subTest(option=option):
                self.assertEqual(self.lowren(option, program_name=PROGRAM), (b"", b"", 0))
                self.assertTree(UNCHANGED)

    def test_only_the_first_argument_holds_options(self):
        # A later "-f" or "-d" is a name like any other: protection stays on
        # and directories stay as they are. A file called "-f" is itself
        # protected by its lower-case f.
        harness.make_tree(self.directory, FIXTURE + ["-f", "-D"])
        out = self.lowren("ReadMe.DOC", "-f", "-d", "-D", *NAMES)
        self.assertEqual(out, (b"", b"", 0))
        self.assertTree(harness.tree_of([
            ("readme.txt", "README.TXT"), "ReadMe.DOC", "PROJECT/INSIDE.TXT", "MyDir/X",
            "_TMP/", "-f", ("-d", "-D")]))

    def test_empty_first_argument_is_a_name(self):
        harness.make_tree(self.directory, FIXTURE)
        out = self.lowren("", "-f", "ReadMe.DOC", "README.TXT", "PROJECT")
        self.assertEqual(out, (b"", b"", 0))
        self.assertTree(renamed(readme=True))


class QuestionMarkOption(harness.TreeTest):
    """"-?" is a pattern: it stands for the names in the current directory
    that match it, sorted without regard to case, and only when none does is
    it an option group (whose "?" asks for the usage text)."""

    def run_rows(self, rows):
        for entries, arguments, expected_out, expected_status, expected_tree in rows:
            with self.subTest(entries=entries, arguments=arguments):
                self.fresh_directory()
                harness.make_tree(self.directory, entries)
                out, err, status = self.lowren(*arguments, program_name=PROGRAM)
                self.assertEqual((out, err, status), (expected_out, b"", expected_status))
                self.assertTree(harness.tree_of(expected_tree))

    def test_question_mark_rows(self):
        usage = model.usage_text(PROGRAM)
        self.run_rows([
            # Nothing matches (one byte after "-" exactly): the usage text.
            (["README.TXT", "-", "-ab", "x-d"], ["-?", "README.TXT"], usage, 1,
             ["README.TXT", "-", "-ab", "x-d"]),
            # A file "-d" is the only match: it acts as option d.
            (["-d", "PROJECT/"], ["-?"], b"", 0, ["-d", "PROJECT/"]),
            (["-d", "PROJECT/"], ["-?", "PROJECT"], b"", 0, ["-d", "project/"]),
            # A directory "-D" works the same way, and is not renamed itself.
            (["-D/", "PROJECT/"], ["-?", "PROJECT"], b"", 0, ["-D/", "Project/"]),
            # The only match is a help letter: the usage text after all.
            (["-h", "README.TXT"], ["-?", "README.TXT"], usage, 1, ["-h", "README.TXT"]),
            # Sorted without regard to case: "-f" before "-X" (byte order would
            # put "-X" first, a bad option). "-X" is then a name and, forced,
            # becomes "-x"; so is README.TXT.
            (["-X", "-f", "ReadMe.TXT"], ["-?", "ReadMe.TXT"], b"", 0,
             [("-x", "-X"), "-f", ("readme.txt", "ReadMe.TXT")]),
            # "-A" sorts before "-d" and is a bad option.
            (["-d", "-A", "PROJECT/"], ["-?", "PROJECT"], usage, 1, ["-d", "-A", "PROJECT/"]),
            # "-d" first, then "-X" as a name: renamed (no lower-case letter).
            (["-X", "-d", "PROJECT/"], ["-?", "PROJECT"], b"", 0,
             [("-x", "-X"), "-d", "project/"]),
        ])


if __name__ == "__main__":
    unittest.main()
