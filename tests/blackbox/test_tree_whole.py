"""lowren-tree over an upper-cased copy of a real tree, with the generated
entries of the recipe's test added (mixed case, blanks, leading dashes,
dots, bytes above 127, names with * and ?, clashes of files and folders,
deep nesting): /usr/share/doc for -d, this source tree for -fd, -D, -fda
and files alone. Each entry is compared with the rules by inode, applied to
its own name: unlike the recipe, names holding * or ? are renamed, -D
raises the first letter of every folder, and hidden entries and all below
them keep their names unless -a. Each entry left alone for a taken
name has its line on standard error; -n changes nothing, and its lines,
applied in order, give the tree the real run leaves."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import harness  # noqa: E402
import lines  # noqa: E402
import model  # noqa: E402
from trees import (GENERATED, LARGE_TREE, SOURCE_TREE, check_against_rules,  # noqa: E402
                   copy_upper_cased, scan)

OPTION_GROUPS = (("-d", LARGE_TREE), ("-fd", SOURCE_TREE), ("-D", SOURCE_TREE),
                 ("-f", SOURCE_TREE), ("-fda", SOURCE_TREE))


def rules_of(options):
    force = "f" in options
    mode = 2 if "D" in options else 1 if "d" in options else 0
    everything = "a" in options

    def wanted_name(entry):
        if entry.hidden and not everything:
            return None
        return model.tree_new_name(entry.name, entry.is_directory, force, mode)
    return wanted_name


def first_difference(a, b):
    """None when the runs `a` and `b` (stdout, stderr, status) are the same,
    else the first line in which they differ."""
    if a == b:
        return None
    for stream_a, stream_b in zip(a[:2], b[:2]):
        for line_a, line_b in zip(stream_a.split(b"\n"), stream_b.split(b"\n")):
            if line_a != line_b:
                return line_a, line_b
    return a[2], b[2]


class WholeTree(unittest.TestCase):

    maxDiff = None

    @classmethod
    def setUpClass(cls):
        harness.tree_program()

    def fresh_tree(self, real_tree):
        work = harness.temporary_directory(self, prefix="lowren-tree-whole-")
        copy_upper_cased(real_tree, work)
        for where in ("", "GENERATED/"):
            harness.make_tree(work, [where + name for name in GENERATED])
        return work

    def test_rules_by_inode(self):
        for options, real_tree in OPTION_GROUPS:
            with self.subTest(options):
                root = self.fresh_tree(real_tree)
                before = scan(root)
                output, error, status = harness.run_tree([options, "."], root)
                renamed, left_alone = check_against_rules(self, before, scan(root),
                                                          rules_of(options))
                self.assertGreater(renamed, 50, "the copy of the real tree was not renamed")
                self.assertEqual(output, b"")
                reasons = lines.reason_lines(error)
                self.assertEqual(len(reasons), left_alone, error)
                self.assertTrue(all(reason.endswith(b" belongs to another entry")
                                    for _, reason in reasons), error)
                self.assertEqual(status, 2 if left_alone else 0)

    def test_dry_run_replayed_gives_the_run(self):
        for options, real_tree in OPTION_GROUPS[:2]:
            with self.subTest(options):
                planned = self.fresh_tree(real_tree)
                done = self.fresh_tree(real_tree)
                untouched = harness.read_tree(planned)
                dry = harness.run_tree(["-nv", options, "."], planned)
                self.assertEqual(harness.read_tree(planned), untouched)
                real = harness.run_tree(["-v", options, "."], done)
                # Thousands of lines: a difference is shown by its first line.
                self.assertEqual(first_difference(dry, real), None)
                for old, new in lines.rename_lines(dry[0], reasons_too=True):
                    os.rename(os.path.join(os.fsencode(planned), old),
                              os.path.join(os.fsencode(planned), new))
                self.assertEqual(harness.read_tree(planned), harness.read_tree(done))


if __name__ == "__main__":
    unittest.main()
