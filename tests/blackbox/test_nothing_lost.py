"""No file is ever lost, duplicated or replaced, and every entry ends up with
the name the rules give it or keeps its old one: random trees full of names
that differ only in letter case, random option groups and argument lists,
run on the built program in a real directory and compared with the model of
the whole program (tests/support/model.py): pattern expansion over the real
directory listings (with the exchange sort as written, ties and all), the
option scan, and the rename pass over an in-memory tree."""

import os
import random
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import harness  # noqa: E402
import model  # noqa: E402


# ---- Random trees and command lines ----

BASES = [b"ab", b"ab.c", b"a_b", b"a-b", b"ab_", b"x", b"x.y.z", b"\x80b", b"b\xe9",
         b"readme.txt", b"_", b"1", b"a1", b"ab1"]
DIRECTORY_BASES = [b"sub", b"dir", b"ab", b"x"]
OPTIONS = [None, b"-", b"-f", b"-d", b"-D", b"-fd", b"-fD"]
PATTERNS = [b"*", b"*", b"*", b"*.*", b"?b*", b"A*", b"*_*", b"*.C", b"X*", b"?", b"*1", b"*/x",
            b"D\\*", b"c:*"]


def respell(rng, base):
    """`base` with each letter in a random case."""
    return bytes((byte - 32 if 0x61 <= byte <= 0x7A and rng.random() < 0.5 else byte)
                 for byte in base)


def random_names(rng, bases, count):
    """Distinct names, in a random order (the order they are created in)."""
    names = []
    for _ in range(count):
        name = respell(rng, rng.choice(bases))
        if name not in names:
            names.append(name)
    rng.shuffle(names)
    return names


def random_tree(rng):
    """make_tree entries: files in the top directory and in up to three
    subdirectories, one of them with a subdirectory of its own."""
    entries = []
    if rng.random() < 0.2:
        # Sorts first, so it may become the option group.
        entries.append(b"-" + respell(rng, rng.choice([b"x", b"f", b"d"])))
    for name in random_names(rng, BASES, rng.randint(3, 14)):
        entries.append(name)
    for directory in random_names(rng, DIRECTORY_BASES, rng.randint(0, 4)):
        if directory in entries:
            continue  # a file already has this exact name
        entries.append(directory + b"/")
        for name in random_names(rng, BASES, rng.randint(0, 5)):
            entries.append(directory + b"/" + name)
        if rng.random() < 0.4:
            inner = directory + b"/" + respell(rng, b"in")
            entries.append(inner + b"/")
            for name in random_names(rng, BASES, rng.randint(1, 3)):
                entries.append(inner + b"/" + name)
    return entries


def random_arguments(rng, entries):
    arguments = []
    option = rng.choice(OPTIONS)
    if option is not None:
        arguments.append(option)
    directories = [entry.rstrip(b"/") for entry in entries if entry.endswith(b"/")]
    for _ in range(rng.randint(1, 6)):
        kind = rng.random()
        if kind < 0.35 and entries:
            name = rng.choice(entries)
            if rng.random() < 0.2:
                name = b"./" + name
            if name.endswith(b"/") and rng.random() < 0.5:
                name = name.rstrip(b"/")
            arguments.append(name)
        elif kind < 0.65:
            arguments.append(rng.choice(PATTERNS))
        elif kind < 0.8 and directories:
            arguments.append(rng.choice(directories) + b"/" + rng.choice(PATTERNS[:8]))
        elif kind < 0.9 and arguments:
            arguments.append(rng.choice(arguments))  # a repeat
        else:
            arguments.append(rng.choice([b"NOSUCH", b"", b"ab.c/", respell(rng, b"nothere")]))
    return arguments


class NothingLost(harness.TreeTest):

    TREES = 60

    def inodes(self):
        """path -> inode number of every directory below the test directory."""
        result = {}
        root = os.fsencode(self.directory)
        for path, content in harness.read_tree(self.directory).items():
            if content is None:
                result[path] = os.lstat(os.path.join(root, path)).st_ino
        return result

    def check_names(self, before, after, directories_before, directories_after, settings):
        force, mode = settings
        # Files: the content tells which original each one is.
        self.assertEqual(sorted(v for v in before.values() if v is not None),
                         sorted(v for v in after.values() if v is not None),
                         "a file was lost, duplicated or replaced")
        # Directories: the inode number tells.
        self.assertEqual(sorted(directories_before.values()),
                         sorted(directories_after.values()), "a directory was lost")
        original_directory = {inode: path for path, inode in directories_before.items()}
        for path, content in after.items():
            original = (os.fsencode(original_directory[directories_after[path]])
                        if content is None else content)
            new_parts, old_parts = path.split(b"/"), original.split(b"/")
            self.assertEqual(len(new_parts), len(old_parts), path)
            for depth, (new, old) in enumerate(zip(new_parts, old_parts)):
                is_directory = depth < len(old_parts) - 1 or content is None
                self.assertIn(new, model.allowed_names(old, is_directory, force, mode),
                              "%r (was %r)" % (path, original))

    def test_random_trees(self):
        for seed in range(self.TREES):
            rng = random.Random(seed)
            entries = random_tree(rng)
            arguments = random_arguments(rng, entries)
            with self.subTest(seed=seed, entries=entries, arguments=arguments):
                self.fresh_directory()
                harness.make_tree(self.directory, entries)
                before = harness.read_tree(self.directory)
                directories_before = self.inodes()
                out, status, expected, settings = model.run(arguments, self.directory,
                                                            b"lowren", before)
                result = self.lowren(*arguments, program_name=b"lowren")
                after = harness.read_tree(self.directory)
                self.check_names(before, after, directories_before, self.inodes(), settings)
                self.assertEqual(result, (out, b"", status))
                self.assertEqual(after, expected)


if __name__ == "__main__":
    unittest.main()
