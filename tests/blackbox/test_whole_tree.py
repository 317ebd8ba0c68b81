"""The recipe that the README and the manual give for a whole tree,

    find . -depth ! -name '*[*?]*' -execdir lowren OPTIONS {} +

run over an upper-cased copy of a real tree, every name upper-cased unless
that name is already taken in its folder, with generated entries added:
mixed case, blanks, leading dashes, dots, bytes above 127, names with * and
?, clashes of files and of folders, deep nesting. The real tree is
/usr/share/doc for -d, the recipe as the README gives it (thousands of
entries), and this source tree for the other option groups (-fd, -D, and -
for files alone): over /usr/share/doc they would add a minute under the
sanitizers (20 s each, measured on 2026-12-24 over Debian 12's tree).

Each entry is then compared with the rules, entry by entry, by inode: it
stays in its folder; a file takes its lower-case name when that name holds
no lower-case letter (or under -f), a folder with -d; a name holding * or ?
is left alone (find passes it over, since the program would expand it);
where a lower-case name is already taken, the entries that want it keep
their names, and where several want a free one, one of them gets it. find
hands each name over as ./NAME, so -D raises no first letter here. Nothing
is lost or replaced, and nothing is printed."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import harness  # noqa: E402
import model  # noqa: E402
from trees import (GENERATED, LARGE_TREE, SOURCE_TREE, check_against_rules,  # noqa: E402
                   copy_upper_cased, scan)


def wanted_name(entry, options):
    """The name the program asks for, or None when it passes the entry
    over. find hands it ./NAME: the prefix ./ holds no letter, and keeps
    -D from raising the first one."""
    if b"*" in entry.name or b"?" in entry.name:
        return None  # find leaves it out
    if entry.is_directory:
        return model.lower(entry.name) if "d" in options or "D" in options else None
    if "f" in options or not model.has_lower(entry.name):
        return model.lower(entry.name)
    return None


class WholeTree(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.find = shutil.which("find")
        if cls.find is None:
            raise unittest.SkipTest("find not found (package findutils)")
        # The program is found on PATH, as users run it.
        cls.bin = tempfile.mkdtemp(prefix="lowren-bin-")
        os.symlink(harness.program(), os.path.join(cls.bin, "lowren"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.bin, ignore_errors=True)

    def fresh_tree(self, real_tree):
        work = harness.temporary_directory(self, prefix="lowren-tree-")
        copy_upper_cased(real_tree, work)
        for where in ("", "GENERATED/"):
            harness.make_tree(work, [where + name for name in GENERATED])
        return work

    def run_recipe(self, root, options):
        env = dict(os.environ, PATH=self.bin + os.pathsep + os.environ.get("PATH", ""))
        return subprocess.run(
            [self.find, ".", "-depth", "!", "-name", "*[*?]*", "-execdir", "lowren", options,
             "{}", "+"], cwd=root, env=env, capture_output=True, timeout=600)

    def test_recipe(self):
        for options, real_tree in (("-d", LARGE_TREE), ("-fd", SOURCE_TREE),
                                   ("-D", SOURCE_TREE), ("-", SOURCE_TREE)):
            with self.subTest(options):
                root = self.fresh_tree(real_tree)
                before = scan(root)
                done = self.run_recipe(root, options)
                self.assertEqual((done.stdout, done.stderr, done.returncode), (b"", b"", 0))
                renamed, _ = check_against_rules(
                    self, before, scan(root), lambda entry: wanted_name(entry, options))
                self.assertGreater(renamed, 50, "the copy of the real tree was not renamed")


if __name__ == "__main__":
    unittest.main()
