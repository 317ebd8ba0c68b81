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

SOURCE_TREE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
LARGE_TREE = "/usr/share/doc" if os.path.isdir("/usr/share/doc") else SOURCE_TREE

# Added to the copy, at its top and in a folder of their own. A trailing /
# makes a folder.
GENERATED = [
    "README.TXT", "readme.txt",           # the lower-case name is taken
    "ABC.TXT", "Abc.TXT", "aBC.TXT",      # one upper-case, two mixed: under -f all want abc.txt
    "MY FILE.TXT", "  LEADING BLANKS", "TRAILING BLANK ",
    "-F", "-D", "--", "-", "-FD.TXT",     # would be options if they came first
    ".HIDDEN", "..DOTS", "TRAILING.", "...",
    "A*B.TXT", "Q?", "*", "STAR*DIR/", "STAR*DIR/INNER.TXT", "QUESTION?/WHY.TXT",
    "\u00c4PFEL.TXT", "\u00e4RGER.TXT",   # bytes above 127 keep their case
    "BACK\\SLASH", "CO:LON", "NEW\nLINE", "1234", "_",
    "MixedDir/", "MixedDir/FILE.TXT", "MixedDir/lower.txt",
    "DIR/", "DIR/X.TXT", "dir/",          # a folder whose lower-case name is taken
    "TWO/", "Two/", "TWO/X", "Two/X",     # under -d both want two
    "DEEP/DEEPER/DEEPEST/ALMOST/BOTTOM/X.TXT",
]


def copy_upper_cased(source, target):
    """Copies the folders, file names and links below `source` to `target`
    with every name upper-cased, or as it is where the upper-cased name is
    taken in its folder. A link whose upper-cased name is taken is left
    out: every link has an upper-case name, so that whether the program
    takes it for a file or a folder (which can change as folders are
    renamed) decides nothing under -d. A file holds its path in `source`.
    Build folders and hidden entries at the top are left out."""
    source, target = os.fsencode(source), os.fsencode(target)
    copied = {b".": target}
    for directory, folders, files in os.walk(source):
        relative = os.path.relpath(directory, source)
        if relative == b".":
            folders[:] = [f for f in folders if not f.startswith((b"build", b"."))]
            files[:] = [f for f in files if not f.startswith(b".")]
        taken = set()
        for name in sorted(folders) + sorted(files):
            path = os.path.join(directory, name)
            new = model.upper(name) if model.upper(name) not in taken else name
            if new in taken or (os.path.islink(path) and new != model.upper(name)):
                continue
            taken.add(new)
            copy = os.path.join(copied[relative], new)
            copied[os.path.join(relative, name) if relative != b"." else name] = copy
            if os.path.islink(path):
                os.symlink(os.readlink(path), copy)
            elif os.path.isdir(path):
                os.mkdir(copy)
            else:
                with open(copy, "wb") as f:
                    f.write(os.path.join(relative, name))
        # Links to folders are copied as links, not walked.
        folders[:] = [f for f in folders if not os.path.islink(os.path.join(directory, f))]


class Entry:
    """One entry of the tree, known by its inode."""

    def __init__(self, folder, name, status, is_directory):
        self.folder, self.name = folder, name
        self.device_inode = (status.st_dev, status.st_ino)
        self.is_directory = is_directory


def scan(root):
    """Every entry below `root` (not `root` itself), by (device, inode):
    the (device, inode) of its folder, its name, and whether the program
    takes it for a directory (a link that resolves to one counts)."""
    entries = {}
    for directory, folders, files in os.walk(os.fsencode(root)):
        folder_status = os.lstat(directory)
        for name in folders + files:
            path = os.path.join(directory, name)
            entry = Entry((folder_status.st_dev, folder_status.st_ino), name, os.lstat(path),
                          os.path.isdir(path))
            entries[entry.device_inode] = entry
    return entries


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


def check_against_rules(test, before, after, options):
    """Compares every entry after the run with the rules; returns how many
    names were free for the entries that wanted them."""
    test.assertEqual(sorted(after), sorted(before), "entries lost, replaced or added")
    folders = {}
    for key, entry in before.items():
        test.assertEqual(after[key].folder, entry.folder, f"{entry.name!r} changed folders")
        folders.setdefault(entry.folder, []).append(entry)
    renamed = 0
    for entries in folders.values():
        names = {entry.name for entry in entries}
        wanting = {}
        for entry in entries:
            want = wanted_name(entry, options)
            if want is None or want == entry.name:
                test.assertEqual(after[entry.device_inode].name, entry.name,
                                 f"{entry.name!r} renamed")
            else:
                wanting.setdefault(want, []).append(entry)
        for want, group in wanting.items():
            finals = [after[entry.device_inode].name for entry in group]
            kept = sum(final == entry.name for entry, final in zip(group, finals))
            if want in names:
                # Taken by an entry that keeps it: they are all left alone.
                test.assertEqual(kept, len(group), f"{want!r} was taken: {finals!r}")
            else:
                # Free: one of them gets it, the others keep their names.
                test.assertEqual((finals.count(want), kept), (1, len(group) - 1),
                                 f"{want!r} wanted by {finals!r}")
                renamed += 1
    return renamed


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
                renamed = check_against_rules(self, before, scan(root), options)
                self.assertGreater(renamed, 50, "the copy of the real tree was not renamed")


if __name__ == "__main__":
    unittest.main()
