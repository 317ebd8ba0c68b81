"""Shared fixtures for the black-box tests: run the built program in a real
temporary directory and compare the tree it leaves behind.

Every file a test creates holds its own original name as content, so a file
that was replaced or lost shows up as a missing or duplicated content."""

import os
import shutil
import subprocess
import tempfile
import unittest

LOWREN = os.environ.get("LOWREN", "")


def program():
    if not LOWREN or not os.path.exists(LOWREN):
        raise unittest.SkipTest("LOWREN does not name the built program")
    return LOWREN


def run(arguments, cwd, program_name=None, env=None):
    """Runs lowren with `arguments` (bytes or str) in `cwd`; returns
    (stdout, stderr, status). `program_name` becomes argv[0]."""
    path = program()
    argv = [program_name if program_name is not None else path] + list(arguments)
    completed = subprocess.run(argv, executable=path, cwd=cwd, capture_output=True,
                               env=env, timeout=120, stdin=subprocess.DEVNULL)
    return completed.stdout, completed.stderr, completed.returncode


def make_tree(root, entries):
    """`entries`: names relative to `root`, bytes or str; a trailing "/"
    makes a directory. A file's content is its own name."""
    for entry in entries:
        entry = os.fsencode(entry)
        path = os.path.join(os.fsencode(root), entry)
        if entry.endswith(b"/"):
            os.makedirs(path, exist_ok=True)
        else:
            parent = os.path.dirname(path)
            if parent:
                os.makedirs(parent, exist_ok=True)
            with open(path, "wb") as f:
                f.write(entry)


def read_tree(root):
    """The tree below `root` as a dict: relative name (bytes) -> content
    bytes for files, None for directories, ("link", target) for links."""
    root = os.fsencode(root)
    tree = {}
    for directory, subdirectories, files in os.walk(root):
        relative = os.path.relpath(directory, root)
        prefix = b"" if relative == b"." else relative + b"/"
        for name in subdirectories + files:
            path = os.path.join(directory, name)
            if os.path.islink(path):
                tree[prefix + name] = ("link", os.readlink(path))
            elif os.path.isdir(path):
                tree[prefix + name] = None
            else:
                with open(path, "rb") as f:
                    tree[prefix + name] = f.read()
    return tree


def has_lower(text):
    return any(0x61 <= byte <= 0x7A for byte in text)


def allowed_names(name, is_directory, force, mode):
    """The names an entry called `name` (bytes) may have after a run with
    -f (`force`) and -d or -D (`mode` 1 or 2)."""
    lower = name.lower()
    if is_directory:
        if mode == 0:
            return {name}
        return {name, lower, lower[:1].upper() + lower[1:]} if mode == 2 else {name, lower}
    return {name} if (not force and has_lower(name)) else {name, lower}


class TreeTest(unittest.TestCase):
    """A test case with a fresh temporary directory per test."""

    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="lowren-test-")
        self.addCleanup(shutil.rmtree, self.directory, ignore_errors=True)

    def lowren(self, *arguments, **options):
        return run(arguments, self.directory, **options)

    def assertTree(self, expected):
        """`expected`: a dict in read_tree's form."""
        self.assertEqual(read_tree(self.directory), expected)


def usage_text(program_name):
    """The exact usage text the POSIX build writes for `program_name`
    (bytes): line feeds only, nothing after the last line."""
    return (b"\nUsage " + os.fsencode(program_name) + b" [-options] filename(s)\n"
            b"\nThe f option disables the case protecting mode. That means"
            b"\nthat the program will rename files having lower letters in"
            b"\ntheir name, something it avoids normally.\n"
            b"\nThe d option specifies that the program must rename"
            b"\ndirectories too.\n"
            b"\nThe D option specifies that the program must rename"
            b"\ndirectories too and will use a upper case letter for"
            b"\nthe first letter of the directories name."
            b"\n\nFilenames may be wildcards.")


def tree_of(entries):
    """The read_tree form of a tree written like make_tree's entries, where
    an entry may also be (new name, original name): a file (or, with a
    trailing "/" on both, a directory) that now has the new name and still
    holds its original content. Parent directories need not be listed."""
    tree = {}
    for entry in entries:
        new, old = entry if isinstance(entry, tuple) else (entry, entry)
        new, old = os.fsencode(new), os.fsencode(old)
        parts = new.rstrip(b"/").split(b"/")
        for depth in range(1, len(parts)):
            tree.setdefault(b"/".join(parts[:depth]), None)
        if new.endswith(b"/"):
            tree[new.rstrip(b"/")] = None
        else:
            tree[new] = old
    return tree
