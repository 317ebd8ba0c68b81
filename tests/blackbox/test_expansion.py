"""Patterns that the program expands itself (no shell involved): which names
they stand for, how each match is spelled, and in which order they reach the
option scan and the rename pass.

The order is not printed anywhere, but it shows: argv[0] is expanded too
and appears in the usage text; the second match of argv[0] becomes the
option argument; and under -f the members of a class of names that differ
only in case all want the same new name, so the first of them in the
vector's order is the one that gets it."""

import os
import random
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import harness  # noqa: E402
import model  # noqa: E402


def listing(directory):
    """The names of `directory` in the order readdir reports them."""
    with os.scandir(os.fsencode(directory)) as entries:
        return [entry.name for entry in entries]


class PatternForms(harness.TreeTest):

    ROWS = [
        # (title, tree before, arguments, tree after)
        ("letters match without case", ["A.TXT", "B.txt", "C.DOC"], ["*.txt"],
         [("a.txt", "A.TXT"), "B.txt", "C.DOC"]),
        ("a prefix is kept as written", ["DIR/A.TXT", "DIR/B.TXT", "A.TXT", "B.TXT/"],
         ["DIR/*.TXT"], [("DIR/a.txt", "DIR/A.TXT"), ("DIR/b.txt", "DIR/B.TXT"), "A.TXT",
                         "B.TXT/"]),
        ("a lower-case prefix protects", ["dir/A.TXT", "A.TXT"], ["dir/*"],
         ["dir/A.TXT", "A.TXT"]),
        ("a lower-case prefix, forced", ["dir/A.TXT", "A.TXT"], ["-f", "dir/*"],
         [("dir/a.txt", "dir/A.TXT"), "A.TXT"]),
        ("./ prefix", ["XA", "XB/", "YA"], ["./X*"], [("xa", "XA"), "XB/", "YA"]),
        ("double slash prefix", ["DIR/XA"], ["DIR//*"], [("DIR/xa", "DIR/XA")]),
        # The names these would stand for if the current directory were
        # searched are all there, and none is renamed.
        ("a backslash prefix finds nothing", ["DIR\\XA", "DIR\\DIR\\XA", "DIR/XA"],
         ["DIR\\X*"], ["DIR\\XA", "DIR\\DIR\\XA", "DIR/XA"]),
        ("a leading backslash finds nothing", ["\\XA", "\\\\XA"], ["\\X*"],
         ["\\XA", "\\\\XA"]),
        ("a drive colon finds nothing", ["C:XA", "C:C:XA"], ["C:X*"], ["C:XA", "C:C:XA"]),
        ("a later colon finds nothing", ["X:Y:XA", ":XA"], ["X:Y:X*", ":X*"],
         ["X:Y:XA", ":XA"]),
        ("only the nearest separator counts", ["A:B/XA", "S\\D/XA"], ["A:B/X*", "S\\D/X*"],
         [("A:B/xa", "A:B/XA"), ("S\\D/xa", "S\\D/XA")]),
        ("separators after the wildcard are bytes of the name", ["DIR/XA\\Y", "XA:Y"],
         ["DIR/X*\\Y", "X*:Y"], [("DIR/xa\\y", "DIR/XA\\Y"), ("xa:y", "XA:Y")]),
        ("a wildcard in a directory part finds nothing", ["DIR/A.TXT"],
         ["D*/A.TXT", "*/A.TXT", "DI?/*", "*/"], ["DIR/A.TXT"]),
        ("a prefix that is no directory finds nothing", ["FILE", "NOSUCH/"],
         ["FILE/*", "NOSUCH/*", "MISSING/*"], ["FILE", "NOSUCH/"]),
        ("names beginning with a dot match *", [".HIDDEN", ".A.TXT", "VISIBLE", ".x"], ["*"],
         [(".hidden", ".HIDDEN"), (".a.txt", ".A.TXT"), ("visible", "VISIBLE"), ".x"]),
        ("*.* matches names without a dot", ["README", "A.TXT", "NODOT/"], ["*.*"],
         [("readme", "README"), ("a.txt", "A.TXT"), "NODOT/"]),
        ("X.* matches X itself but not XY", ["X", "X.Y", "XY", "X.Y.Z"], ["X.*"],
         [("x", "X"), ("x.y", "X.Y"), "XY", ("x.y.z", "X.Y.Z")]),
        ("*.TXT needs the extension", ["README", "A.TXT", "B.TXT.GZ"], ["*.TXT"],
         ["README", ("a.txt", "A.TXT"), "B.TXT.GZ"]),
        ("? is exactly one byte", ["A.TXT", "AB.TXT", ".TXT", b"\xc4.TXT"], ["?.TXT"],
         [("a.txt", "A.TXT"), "AB.TXT", ".TXT", (b"\xc4.txt", b"\xc4.TXT")]),
        ("directories are matched too", ["PROJECT/INSIDE.TXT", "README.TXT"], ["-d", "*"],
         [("project/INSIDE.TXT", "PROJECT/INSIDE.TXT"), ("readme.txt", "README.TXT")]),
        ("directories stay without d", ["PROJECT/INSIDE.TXT", "README.TXT"], ["*"],
         ["PROJECT/INSIDE.TXT", ("readme.txt", "README.TXT")]),
        # A match that holds "*" or "?" itself is never renamed: the pass
        # cannot tell it from a pattern that matched nothing.
        ("found names holding wildcards", ["AB*", "WHAT?", "PLAIN"], ["*", "AB*", "WHAT?"],
         ["AB*", "WHAT?", ("plain", "PLAIN")]),
        ("a pattern that matches nothing", ["README.TXT"], ["Q*", "README.TXT", "*.Q"],
         [("readme.txt", "README.TXT")]),
        # Each pattern's matches stay together where the pattern stood: the
        # file inside A is renamed before A itself. Sorted together, A would
        # come first, and A/X would then no longer exist.
        ("two patterns keep their own runs", ["A/X"], ["-d", "A/*", "A*"],
         [("a/", "A/"), ("a/x", "A/X")]),
        # The names are found before anything is renamed: "sub/*" names no
        # directory at start-up, so it stays a pattern and renames nothing.
        ("expanded before the pass", ["SUB/X"], ["-fd", "SUB", "sub/*"],
         [("sub/", "SUB/"), ("sub/X", "SUB/X")]),
    ]

    def test_pattern_forms(self):
        for title, before, arguments, after in self.ROWS:
            with self.subTest(title):
                self.fresh_directory()
                harness.make_tree(self.directory, before)
                self.assertEqual(self.lowren(*arguments), (b"", b"", 0))
                self.assertTree(harness.tree_of(after))


class ProgramNameIsExpanded(harness.TreeTest):
    """argv[0] goes through the expansion like every other argument."""

    ROWS = [
        # (tree, program name, arguments, stdout, status, tree after)
        # Nothing but "." and ".." matches: the pattern stays as written.
        ([], b"*", [], model.usage_text(b"*"), 1, []),
        ([], b".*", [], model.usage_text(b".*"), 1, []),
        ([], b".?", [], model.usage_text(b".?"), 1, []),
        # "." and ".." are never among the matches, ".A" is.
        ([".A"], b".*", [], model.usage_text(b".A"), 1, [".A"]),
        # The first match in case-blind order is argv[0]; the second, a help
        # letter, is the option argument. (Byte order would put -hZ first.)
        (["-hZ", "-hy"], b"-h?", [], model.usage_text(b"-hy"), 1, ["-hZ", "-hy"]),
        (["-hZ", "-hy"], b"-h?", ["README.TXT"], model.usage_text(b"-hy"), 1,
         ["-hZ", "-hy"]),
        # One match and no arguments: that match is the whole vector.
        (["-hX"], b"-h*", [], model.usage_text(b"-hX"), 1, ["-hX"]),
        # The second match is argument 1, here a name: no usage text though
        # nothing followed the program's name.
        (["LOWREA", "LOWREB"], b"LOWRE?", [], b"", 0, ["LOWREA", ("lowreb", "LOWREB")]),
        # "+prog", then "-f" as the option group, then a name it forces.
        (["+prog", "-f", "ReadMe.TXT"], b"*", [], b"", 0,
         ["+prog", "-f", ("readme.txt", "ReadMe.TXT")]),
        (["+prog", "-f", "ReadMe.TXT"], b"*", ["OTHER.TXT"], b"", 0,
         ["+prog", "-f", ("readme.txt", "ReadMe.TXT")]),
    ]

    def test_program_name_rows(self):
        for before, name, arguments, out, status, after in self.ROWS:
            with self.subTest(before=before, name=name, arguments=arguments):
                self.fresh_directory()
                harness.make_tree(self.directory, before)
                self.assertEqual(self.lowren(*arguments, program_name=name), (out, b"", status))
                self.assertTree(harness.tree_of(after))


class TieOrder(harness.TreeTest):
    """Names equal without regard to case keep the order the exchange sort
    leaves them in, which is not the order the directory reported them in
    and not a stable sort either."""

    def arrange(self, classes, wanted):
        """Creates, in a fresh directory below the test directory, one file
        for each spelling in `classes` (class name -> spellings), all with
        one suffix, trying suffix after suffix until the directory lists the
        classes in the order `wanted` (a string of class names). Returns the
        directory and, per class, its spellings in listing order."""
        for attempt in range(500):
            directory = os.path.join(self.directory, "try%d" % attempt)
            os.mkdir(directory)
            suffix = b"%d" % attempt
            names = {spelling + suffix: role for role, spellings in classes.items()
                     for spelling in spellings}
            harness.make_tree(directory, names)
            listed = listing(directory)
            if "".join(names[name] for name in listed) == wanted:
                return directory, {role: [name for name in listed if names[name] == role]
                                   for role in classes}
        self.fail("no suffix gives the listing order %s" % wanted)

    def test_examples(self):
        # The runs b, B, a -> a, B, b and B, b, a -> a, b, B: of two names
        # equal without case that are listed before a smaller name, the
        # second listed ends up first (two smaller names rotate them back).
        # The run B1, a, b1, A -> a, A, b1, B1:
        # a class with nothing smaller keeps its listing order. Under -f the
        # first of each class in the final order gets the lower-case name
        # (names already in lower case keep theirs).
        rows = [
            # classes, listing order, class -> position (in listing order) of the winner
            ({"K": [b"bX", b"BX"], "S": [b"a"]}, "KKS", {"K": 1}),
            ({"K": [b"B1X", b"b1X"], "S": [b"aY", b"AY"]}, "KSKS", {"K": 1, "S": 0}),
            ({"K": [b"B1X", b"b1X"], "S": [b"aY", b"AY"]}, "SKKS", {"K": 1, "S": 0}),
            ({"K": [b"B1X", b"b1X"], "S": [b"aY", b"AY"]}, "KKSS", {"K": 0, "S": 0}),
            ({"K": [b"B1X", b"b1X"], "S": [b"aY", b"AY"]}, "SSKK", {"K": 0, "S": 0}),
            # Three members: one run and two smaller names leave the third
            # listed in front; [K], a smaller one, [K, K], a smaller one, the
            # second listed.
            ({"K": [b"CX", b"Cx", b"cX"], "S": [b"a", b"b"]}, "KKKSS", {"K": 2}),
            ({"K": [b"CX", b"Cx", b"cX"], "S": [b"a", b"b"]}, "KSKKS", {"K": 1}),
        ]
        for classes, wanted, winners in rows:
            with self.subTest(classes=classes, wanted=wanted):
                self.fresh_directory()
                directory, listed = self.arrange(classes, wanted)
                before = harness.read_tree(directory)
                self.assertEqual(harness.run([b"-f", b"*"], directory), (b"", b"", 0))
                expected = dict(before)
                for role, position in winners.items():
                    winner = listed[role][position]
                    expected[model.lower(winner)] = expected.pop(winner)
                self.assertEqual(harness.read_tree(directory), expected)

    def check_against_model(self, arguments, program_name=b"lowren"):
        out, status, expected, _ = model.run(arguments, self.directory, program_name,
                                             harness.read_tree(self.directory))
        result = self.lowren(*arguments, program_name=program_name)
        self.assertEqual(result, (out, b"", status))
        self.assertTree(expected)

    KEYS = [b"ab", b"ab_", b"a", b"b", b"_b", b"ab1", b"a_b", b"b\x80", b"ba", b"abc"]

    def tie_heavy_names(self, rng, count):
        """Up to `count` distinct spellings of a few keys, in a random order;
        the all-lower-case spelling is rare, so that each class has a name to
        fight over."""
        names = []
        for _ in range(count):
            key = rng.choice(self.KEYS)
            spelling = bytes(byte - 32 if 0x61 <= byte <= 0x7A and rng.random() < 0.6
                             else byte for byte in key)
            if spelling == key and rng.random() < 0.8:
                continue
            if spelling not in names:
                names.append(spelling)
        rng.shuffle(names)
        return names

    def test_random_tie_classes(self):
        # Files only (-f '*'), files and directories (-fD: a file of a class
        # wants the lower-case name, a directory the capitalised one), and
        # the same inside a subdirectory reached through a prefix.
        for seed in range(24):
            rng = random.Random(seed)
            names = self.tie_heavy_names(rng, rng.randint(8, 70))
            variant = seed % 3
            with self.subTest(seed=seed, names=names):
                self.fresh_directory()
                base = b"SUB/" if variant == 2 else b""
                entries = [base + name + (b"/" if variant and rng.random() < 0.4 else b"")
                           for name in names]
                harness.make_tree(self.directory, entries)
                arguments = [[b"-f", b"*"], [b"-fD", b"*"], [b"-fd", b"SUB/*"]][variant]
                self.check_against_model(arguments)

    def test_program_name_pattern_picks_the_first(self):
        # Every match begins with -h, so argument 1 always asks for the usage
        # text, which shows argument 0: the first name of the sorted run.
        for seed in range(12):
            rng = random.Random(100 + seed)
            names = [b"-h" + name for name in self.tie_heavy_names(rng, rng.randint(2, 30))]
            with self.subTest(seed=seed, names=names):
                self.fresh_directory()
                harness.make_tree(self.directory, names)
                self.check_against_model([], program_name=b"-h*")

    def test_second_match_is_the_option_group(self):
        # The program's name "-*" matches "-" (sorted first) and spellings of
        # one option group such as -dd, -dD, -Dd, -DD (dashes inserted at
        # random give other listing orders). The second name of the sorted
        # run becomes the option group, and its last letter decides how the
        # directory PROJ is renamed; the other spellings follow as names (one
        # without lower-case letters becomes the lower-case one when that
        # name is free).
        for seed in range(120):
            rng = random.Random(200 + seed)
            dashes = [b"-" * rng.randint(0, 2) for _ in range(3)]
            spellings = [b"-" + dashes[0] + first + dashes[1] + second + dashes[2]
                         for first in (b"d", b"D") for second in (b"d", b"D")]
            chosen = rng.sample(spellings, rng.randint(2, 4)) + [b"-"]
            rng.shuffle(chosen)
            with self.subTest(seed=seed, names=chosen):
                self.fresh_directory()
                for name in chosen:
                    harness.make_tree(self.directory, [name])
                harness.make_tree(self.directory, [b"PROJ/"])
                self.check_against_model([b"PROJ"], program_name=b"-*")


class ModelOrder(unittest.TestCase):
    """The model's expansion matches the rules' own examples, so that the
    comparisons above rest on the right order."""

    def test_sort_examples(self):
        rows = [
            ([b"b", b"B", b"a"], [b"a", b"B", b"b"]),
            ([b"B", b"b", b"a"], [b"a", b"b", b"B"]),
            ([b"B1", b"a", b"b1", b"A"], [b"a", b"A", b"b1", b"B1"]),
            ([b"b.txt", b"A.TXT", b"d.TXT"], [b"A.TXT", b"b.txt", b"d.TXT"]),
            ([b"ab", b"_x"], [b"_x", b"ab"]),
            ([b"\xc4", b"zz", b"Z"], [b"Z", b"zz", b"\xc4"]),
        ]
        for run, expected in rows:
            self.assertEqual(model.exchange_sort(run), expected)


if __name__ == "__main__":
    unittest.main()
