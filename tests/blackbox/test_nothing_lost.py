"""No file is ever lost, duplicated or replaced, and every entry ends up with
the name the rules give it or keeps its old one: random trees full of names
that differ only in letter case, random option groups and argument lists,
run on the built program in a real directory.

The first half of this file is a model of the whole program, written from
its rules and independent of its code: pattern expansion over the real
directory listings (with the exchange sort as written, ties and all), the
option scan, and the rename pass over an in-memory tree. The expansion tests
use it too."""

import os
import random
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

# The longest argument the POSIX build handles (PATH_MAX less its NUL); a
# longer one is passed over.
LONGEST_NAME = 4095


# ---- Expansion ----

def fold_byte(byte):
    return byte + 32 if 0x41 <= byte <= 0x5A else byte


def compare_names(a, b):
    """Byte by byte, A-Z folded onto a-z, unsigned; the end of a string
    counts as a NUL byte below every other byte."""
    i = 0
    while True:
        x = a[i] if i < len(a) else 0
        y = b[i] if i < len(b) else 0
        if x == y:
            if x == 0:
                return 0
        else:
            fx, fy = fold_byte(x), fold_byte(y)
            if fx != fy:
                return -1 if fx < fy else 1
        i += 1


def exchange_sort(texts):
    """The ordering of one pattern's matches, literally: for every i < j in
    turn, exchange the two when the later one compares below the earlier."""
    texts = list(texts)
    for i in range(len(texts) - 1):
        for j in range(i + 1, len(texts)):
            if compare_names(texts[j], texts[i]) < 0:
                texts[i], texts[j] = texts[j], texts[i]
    return texts


def glob_match(pattern, name):
    """"*" any run of bytes, "?" one byte, ASCII letters without case."""
    # matched[j]: pattern[:j] matches the part of the name read so far.
    matched = [True] + [False] * len(pattern)
    for j in range(1, len(pattern) + 1):
        matched[j] = matched[j - 1] and pattern[j - 1] == ord("*")
    for byte in name:
        row = [False] * (len(pattern) + 1)
        for j in range(1, len(pattern) + 1):
            p = pattern[j - 1]
            if p == ord("*"):
                row[j] = row[j - 1] or matched[j]
            elif p == ord("?") or fold_byte(p) == fold_byte(byte):
                row[j] = matched[j - 1]
        matched = row
    return matched[len(pattern)]


def wildcard_match(pattern, name):
    # A pattern ending in ".*" also matches the name without that part.
    return glob_match(pattern, name) or (
        pattern.endswith(b".*") and glob_match(pattern[:-2], name))


def expand_pattern(text, cwd):
    """The arguments that stand for `text` (which holds "*" or "?"): its
    matches, sorted, or the text itself."""
    first_wildcard = min(i for i in (text.find(b"*"), text.find(b"?")) if i >= 0)
    p = first_wildcard
    while p > 0 and text[p] not in b"\\/:":
        p -= 1
    # Only a "/" (or no separator at all) before the first wildcard and no
    # "/" after it make a pattern this platform's search can take.
    if text[p] in b"\\:" or b"/" in text[first_wildcard:]:
        return [text]
    prefix = text[:p + 1] if text[p] == ord("/") else b""
    cwd = os.fsencode(cwd)
    try:
        with os.scandir(os.path.join(cwd, prefix) if prefix else cwd) as listing:
            names = [entry.name for entry in listing]  # the order readdir reports
    except OSError:
        return [text]
    part = text[len(prefix):]
    matches = [prefix + name for name in names
               if name not in (b".", b"..") and wildcard_match(part, name)]
    return exchange_sort(matches) if matches else [text]


def expand_arguments(argv, cwd):
    """The vector the program works on: every element, argv[0] included,
    that holds a wildcard is replaced by its matches."""
    vector = []
    for text in argv:
        text = os.fsencode(text)
        vector += expand_pattern(text, cwd) if (b"*" in text or b"?" in text) else [text]
    return vector


# ---- Option scan ----

def parse_options(vector):
    """(result, force_rename, directory_mode); result 2 asks for the usage
    text, else the names begin at vector[result + 1]."""
    if len(vector) < 2:
        return 2, 0, 0
    group = vector[1]
    if group[:1] not in (b"-", b"/"):
        return 0, 0, 0
    force = mode = 0
    for letter in group:
        letter = bytes([letter])
        if letter == b"-":
            pass
        elif letter == b"f":
            force = 1
        elif letter == b"d":
            mode = 1
        elif letter == b"D":
            mode = 2
        else:
            return 2, force, mode
    return 1, force, mode


# ---- Rename pass over an in-memory tree ----
# The tree is read_tree's dict: "a/b" -> content bytes, or None for a
# directory. Symbolic links and ".." are not modelled.

def lookup(tree, text):
    """(path in the tree, is a directory) for the name `text`, or None when
    lstat would fail."""
    if text == b"" or text.startswith(b"/"):
        return None
    pieces = text.split(b"/")
    parts = [piece for piece in pieces if piece not in (b"", b".")]
    if b".." in parts:
        raise NotImplementedError("names with .. are not modelled")
    path = b"/".join(parts)
    if path == b"":
        return b"", True  # the current directory
    if path not in tree:
        return None
    is_directory = tree[path] is None
    # "FILE/" or "FILE/." name a directory that is not there.
    if pieces[-1] != parts[-1] and not is_directory:
        return None
    return path, is_directory


def case_change_start(text):
    """Where the final name begins: after the last "/" that is followed by
    something other than "/" or the end."""
    start = 0
    for i in range(len(text) - 1):
        if text[i] == ord("/") and text[i + 1] != ord("/"):
            start = i + 1
    return start


def new_name(text, is_directory, mode):
    start = case_change_start(text)
    name = text[:start] + text[start:].lower()  # bytes.lower maps A-Z only
    if is_directory and mode == 2 and start == 0:
        name = name[:1].upper() + name[1:]
    return name


def rename_in_tree(tree, old_text, new_text, path):
    """A rename that never replaces a different entry."""
    if old_text == new_text:
        return
    parts = [piece for piece in new_text.split(b"/") if piece not in (b"", b".")]
    target = b"/".join(parts)
    if target in tree:
        return
    for key in [key for key in tree if key == path or key.startswith(path + b"/")]:
        tree[target + key[len(path):]] = tree.pop(key)


def rename_step(tree, text, force, mode):
    if len(text) > LONGEST_NAME or b"*" in text or b"?" in text:
        return
    found = lookup(tree, text)
    if found is None:
        return
    path, is_directory = found
    if is_directory and mode == 0:
        return
    if not is_directory and not force and harness.has_lower(text):
        return
    rename_in_tree(tree, text, new_name(text, is_directory, mode), path)


def model_run(argv, cwd, program_name):
    """What a run of the program with `argv` (after argv[0]) in `cwd`
    prints, returns and leaves behind: (stdout, status, tree, settings)."""
    vector = expand_arguments([program_name] + list(argv), cwd)
    tree = harness.read_tree(cwd)
    result, force, mode = parse_options(vector)
    if result == 2:
        return harness.usage_text(vector[0]), 1, tree, (force, mode)
    for text in vector[result + 1:]:
        rename_step(tree, text, force, mode)
    return b"", 0, tree, (force, mode)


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
                self.assertIn(new, harness.allowed_names(old, is_directory, force, mode),
                              "%r (was %r)" % (path, original))

    def test_random_trees(self):
        for seed in range(self.TREES):
            rng = random.Random(seed)
            entries = random_tree(rng)
            arguments = random_arguments(rng, entries)
            with self.subTest(seed=seed, entries=entries, arguments=arguments):
                self.setUp()  # a fresh directory for each tree
                harness.make_tree(self.directory, entries)
                before = harness.read_tree(self.directory)
                directories_before = self.inodes()
                out, status, expected, settings = model_run(arguments, self.directory,
                                                            b"lowren")
                result = self.lowren(*arguments, program_name=b"lowren")
                after = harness.read_tree(self.directory)
                self.check_names(before, after, directories_before, self.inodes(), settings)
                self.assertEqual(result, (out, b"", status))
                self.assertEqual(after, expected)


if __name__ == "__main__":
    unittest.main()
