"""The built program on real media that look names up without regard to
letter case: an exFAT image on a loop device (exfat-fuse) and a FAT image
(fusefat). Here a rename to a case-only variant finds the entry itself under
the new name, and the program must still change the stored case. And on an
NTFS image (ntfs-3g), which finds an entry by its 8.3 alias as well.

Needs root, /dev/fuse and the tools of each medium; each group skips itself,
with the reason, when something is missing. The media come from media.py,
which always takes them down again.

The names a test checks come from directory listings only: the kernel
caches lookups for about a second, so a lookup just after a rename may still
answer for the old spelling."""

import os
import unittest

import harness
import lines
import media
import model
from media import command, missing_requirement


def expected_tree(entries):
    """The tree that make_tree(entries) leaves, in read_tree's form, with
    each name mapped through the table `entries` (original -> final)."""
    tree = {}
    for original, final in entries.items():
        original = os.fsencode(original)
        final = os.fsencode(final)
        if original.endswith(b"/"):
            tree[final.rstrip(b"/")] = None
        else:
            tree[final] = original
    return tree


# Each case: entries as make_tree takes them, mapped to the names they must
# end with; then the arguments. A file's content is its original name, so a
# lost or swapped file shows.
NAME_CASES = [
    ("upper-case file", {"README.TXT": "readme.txt"}, ["README.TXT"]),
    ("protected file", {"ReadMe.TXT": "ReadMe.TXT"}, ["ReadMe.TXT"]),
    ("forced file", {"ReadMe.TXT": "readme.txt"}, ["-f", "ReadMe.TXT"]),
    ("named in another case than stored", {"ReadMe.TXT": "readme.txt"}, ["README.TXT"]),
    ("same file named twice", {"TWICE.TXT": "twice.txt"}, ["TWICE.TXT", "TWICE.TXT"]),
    ("one letter only", {"A": "a"}, ["A"]),
    ("no letters", {"1234.567": "1234.567"}, ["1234.567"]),
    ("bytes above 127 keep their case",
     {"\u00c4PFEL.TXT": "\u00c4pfel.txt", "\u00e4RGER.TXT": "\u00e4rger.txt"},
     ["\u00c4PFEL.TXT", "\u00e4RGER.TXT"]),
    ("directory without an option", {"DIR/": "DIR/", "DIR/FILE.TXT": "DIR/FILE.TXT"}, ["DIR"]),
    ("directory with d", {"DIR/": "dir/", "DIR/FILE.TXT": "dir/FILE.TXT"}, ["-d", "DIR"]),
    ("directory with D", {"DIR/": "Dir/", "DIR/FILE.TXT": "Dir/FILE.TXT"}, ["-D", "DIR"]),
    ("directory with a trailing slash", {"DIR/": "dir/", "DIR/FILE.TXT": "dir/FILE.TXT"},
     ["-d", "DIR/"]),
    ("mixed-case directory with d", {"MyDir/": "mydir/"}, ["-d", "MyDir"]),
    ("file behind a prefix", {"DOCS/": "DOCS/", "DOCS/README.TXT": "DOCS/readme.txt"},
     ["DOCS/README.TXT"]),
    ("directory behind a prefix with D",
     {"SUB/": "SUB/", "SUB/DATA/": "SUB/data/", "SUB/DATA/X.TXT": "SUB/data/X.TXT"},
     ["-D", "SUB/DATA"]),
    # exFAT allows 255 UTF-16 units: here 749 and 759 bytes of UTF-8.
    ("a file name of 255 characters",
     {"LONG" + "\u20ac" * 247 + ".TXT": "long" + "\u20ac" * 247 + ".txt"},
     ["LONG" + "\u20ac" * 247 + ".TXT"]),
    ("a directory name of 255 characters",
     {"DIR" + "\u20ac" * 252 + "/": "dir" + "\u20ac" * 252 + "/"},
     ["-d", "DIR" + "\u20ac" * 252]),
]

MIXED_FOLDER = ["ABC.TXT", "Mixed.Txt", "lower.txt", "123.TXT", "A", "_X", "NOEXT",
                ".HIDDEN", "\u00c4PFEL.TXT", "DIR1/", "DIR1/INNER.TXT", "Other/",
                "Other/KEEP.TXT"]

# Options and pattern, run from the folder or from its parent, and the names
# the folder must end with.
PATTERN_CASES = [
    ("-d *", ["-d", "*"], "", {
        "ABC.TXT": "abc.txt", "Mixed.Txt": "Mixed.Txt", "lower.txt": "lower.txt",
        "123.TXT": "123.txt", "A": "a", "_X": "_x", "NOEXT": "noext", ".HIDDEN": ".hidden",
        "\u00c4PFEL.TXT": "\u00c4pfel.txt", "DIR1/": "dir1/", "DIR1/INNER.TXT": "dir1/INNER.TXT",
        "Other/": "other/", "Other/KEEP.TXT": "other/KEEP.TXT"}),
    ("-fD *.*", ["-fD", "*.*"], "", {
        "ABC.TXT": "abc.txt", "Mixed.Txt": "mixed.txt", "lower.txt": "lower.txt",
        "123.TXT": "123.txt", "A": "a", "_X": "_x", "NOEXT": "noext", ".HIDDEN": ".hidden",
        "\u00c4PFEL.TXT": "\u00c4pfel.txt", "DIR1/": "Dir1/", "DIR1/INNER.TXT": "Dir1/INNER.TXT",
        "Other/": "Other/", "Other/KEEP.TXT": "Other/KEEP.TXT"}),
    ("FOLDER/?* from the parent", ["FOLDER/?*"], "FOLDER", {
        "ABC.TXT": "abc.txt", "Mixed.Txt": "Mixed.Txt", "lower.txt": "lower.txt",
        "123.TXT": "123.txt", "A": "a", "_X": "_x", "NOEXT": "noext", ".HIDDEN": ".hidden",
        "\u00c4PFEL.TXT": "\u00c4pfel.txt", "DIR1/": "DIR1/", "DIR1/INNER.TXT": "DIR1/INNER.TXT",
        "Other/": "Other/", "Other/KEEP.TXT": "Other/KEEP.TXT"}),
]


class ExfatTest(unittest.TestCase):
    """exFAT through exfat-fuse: files and directories alike."""

    @classmethod
    def setUpClass(cls):
        harness.program()

    def setUp(self):
        self.medium = media.on_image(self, media.EXFAT_FUSE)

    def test_names_and_options(self):
        for number, (title, entries, arguments) in enumerate(NAME_CASES):
            with self.subTest(title):
                folder = self.medium.folder(f"case{number}")
                harness.make_tree(folder, list(entries))
                self.assertEqual(harness.run(arguments, folder), (b"", b"", 0))
                self.assertEqual(harness.read_tree(folder), expected_tree(entries))

    def test_patterns_over_a_mixed_folder(self):
        for number, (title, arguments, subfolder, entries) in enumerate(PATTERN_CASES):
            with self.subTest(title):
                parent = self.medium.folder(f"case{number}")
                folder = os.path.join(parent, subfolder) if subfolder else parent
                harness.make_tree(folder, MIXED_FOLDER)
                self.assertEqual(harness.run(arguments, parent), (b"", b"", 0))
                self.assertEqual(harness.read_tree(folder), expected_tree(entries))


def upper_case_names():
    """About a hundred upper-case names, short ones and long ones with
    blanks (which FAT keeps in long-name entries)."""
    names = [f"NAME{i:03}.TXT" for i in range(70)]
    names += [f"LONG FILE NAME {i:03}.TEXT" for i in range(30)]
    return names


class FatTest(unittest.TestCase):
    """FAT through fusefat, which damages the image when it renames (a
    case-only rename frees the file's clusters, any rename in a subfolder of
    many long names breaks its entries): the program renames nothing there."""

    maxDiff = None

    @classmethod
    def setUpClass(cls):
        harness.program()

    def setUp(self):
        self.medium = media.on_image(self, media.FUSEFAT)

    def test_a_folder_of_upper_case_files_by_pattern_is_passed_over(self):
        folder = self.medium.mount_point
        names = upper_case_names() + ["Mixed.Txt"]
        harness.make_tree(folder, names)
        self.assertEqual(harness.run(["*"], folder), (b"", b"", 0))
        self.medium.assert_intact(expected_tree({name: name for name in names}))

    def test_no_entry_is_found_by_its_alias(self):
        """fusefat looks an entry up by its own name alone, so the program
        takes its directories for ones without 8.3 aliases. Should a later
        fusefat find entries by their aliases, this fails, before a rename
        by way of one could cost an entry its long name."""
        if missing_requirement([("mcopy", "mtools"), ("mdir", "mtools")], fuse=False):
            self.skipTest("mcopy or mdir not found (package mtools)")
        self.medium.unmount()
        # mtools gives the long name the alias Windows would.
        source = os.path.join(self.medium.work, "NAME WITH SPACES.TXT")
        with open(source, "wb") as f:
            f.write(b"content")
        copied = command(["mcopy", "-i", self.medium.image, source, "::/"])
        self.assertEqual(copied.returncode, 0, copied.stderr.decode(errors="replace"))
        listed = command(["mdir", "-i", self.medium.image, "::/"])
        self.assertIn(b"NAMEWI~1 TXT", listed.stdout)
        self.medium.mount_image()
        self.assertEqual(os.listdir(self.medium.mount_point), ["NAME WITH SPACES.TXT"])
        self.assertFalse(os.path.lexists(os.path.join(self.medium.mount_point, "NAMEWI~1.TXT")))


# ---- NTFS: entries found by their 8.3 alias ----

NTFS_ENTRIES = ["NAME WITH SPACES.TXT", "LONG DIRECTORY/", "LONG DIRECTORY/README.TXT"]
NTFS_ALIASES = {"NAME WITH SPACES.TXT": "NAMEWI~1.TXT", "LONG DIRECTORY": "LONGDI~1"}

# (title, entries, aliases, arguments, entries mapped to the names they end
# with). An alias is kept by the entry that has it, unless that entry is
# renamed by its own name.
ALIAS_CASES = [
    ("a file and a directory named by their aliases are passed over", NTFS_ENTRIES,
     NTFS_ALIASES, ["-fd", "NAMEWI~1.TXT", "LONGDI~1", "LONGDI~1/"],
     {name: name for name in NTFS_ENTRIES}),
    ("their own names are renamed", NTFS_ENTRIES, NTFS_ALIASES,
     ["-d", "NAMEWI~1.TXT", "NAME WITH SPACES.TXT", "LONGDI~1", "LONG DIRECTORY"],
     {"NAME WITH SPACES.TXT": "name with spaces.txt", "LONG DIRECTORY/": "long directory/",
      "LONG DIRECTORY/README.TXT": "long directory/README.TXT"}),
    ("an alias in the directory part names the directory", NTFS_ENTRIES, NTFS_ALIASES,
     ["LONGDI~1/README.TXT"],
     {"NAME WITH SPACES.TXT": "NAME WITH SPACES.TXT", "LONG DIRECTORY/": "LONG DIRECTORY/",
      "LONG DIRECTORY/README.TXT": "LONG DIRECTORY/readme.txt"}),
    ("an own name of the form of an alias beside an alias",
     ["NAMEWI~1.TXT", "NAME WITH SPACES.TXT"], {"NAME WITH SPACES.TXT": "NAMEWI~2.TXT"},
     ["NAMEWI~1.TXT", "NAMEWI~2.TXT"],
     {"NAMEWI~1.TXT": "namewi~1.txt", "NAME WITH SPACES.TXT": "NAME WITH SPACES.TXT"}),
    ("a pattern yields own names only", NTFS_ENTRIES + ["A~1.TXT", "D~1/", "D~1/X"],
     NTFS_ALIASES, ["-d", "*"],
     {"NAME WITH SPACES.TXT": "name with spaces.txt", "LONG DIRECTORY/": "long directory/",
      "LONG DIRECTORY/README.TXT": "long directory/README.TXT", "A~1.TXT": "a~1.txt",
      "D~1/": "d~1/", "D~1/X": "d~1/X"}),
]

DOS_NAME = "system.ntfs_dos_name"


class NtfsAliasTest(unittest.TestCase):
    """NTFS through ntfs-3g on a loop device. ntfs-3g gives no entry a DOS
    name (its 8.3 alias) of its own accord, as Windows does; here each gets
    the one Windows would give, through ntfs-3g's attribute for it. A name
    given as an alias must be passed over: renamed by way of it, the entry
    would keep the lower-cased alias as its only name."""

    maxDiff = None

    @classmethod
    def setUpClass(cls):
        harness.program()

    def setUp(self):
        self.medium = media.on_image(self, media.NTFS_3G)

    def give_aliases(self, folder, aliases):
        for name, alias in aliases.items():
            path = os.path.join(folder, name)
            os.setxattr(path, DOS_NAME, alias.encode())
            # Found by its alias, or the case would test nothing.
            self.assertTrue(os.path.samestat(os.lstat(path),
                                             os.lstat(os.path.join(folder, alias))), alias)

    def test_names_given_as_aliases(self):
        for number, (title, entries, aliases, arguments, final) in enumerate(ALIAS_CASES):
            with self.subTest(title):
                folder = self.medium.folder(f"case{number}")
                harness.make_tree(folder, entries)
                self.give_aliases(folder, aliases)
                self.assertEqual(harness.run(arguments, folder), (b"", b"", 0))
                self.assertEqual(harness.read_tree(folder), expected_tree(final))
                for name, alias in aliases.items():
                    if final.get(name, final.get(name + "/")) in (name, name + "/"):
                        self.assertEqual(os.getxattr(os.path.join(folder, name), DOS_NAME),
                                         alias.encode())


# ---- A whole tree on each driver, checked on the image ----

LEFT_ALONE_ON_FUSEFAT = (b"left alone: fusefat damages FAT images when it renames (mount the "
                         b"image with the kernel's vfat, e.g. udisksctl loop-setup)")
PROTECTED = b"protected: holds small letters; -f renames it"

# Upper-case files in the root and in folders, a protected name, a folder
# of mixed case, and a folder of 40 long names, whose entries fill more
# than one cluster of the folder on each of these media.
WHOLE_TREE = (["REPORT.TXT", "PHOTO 0001.JPG", "Mixed.Txt", "NOTES", "DCIM/IMG_0001.JPG",
               "DCIM/IMG_0002.JPG", "DCIM/Trip/MAP.PNG", "DOCS/SUB/DEEP.TXT"]
              + [f"ARCHIVE/A DOCUMENT WITH A RATHER LONG NAME {i:02}.TXT" for i in range(40)])


def several_clusters(number, name):
    """A file's own contents, 9 to 13 KB: several clusters on each medium
    (2 KiB on FAT12, 4 KiB on exFAT and NTFS), so that a chain cut short,
    a cluster shared or two files swapped show."""
    line = name.encode() + b"\n"
    return (line * (14000 // len(line) + 1))[:9000 + 100 * number]


def make_whole_tree(root):
    """WHOLE_TREE below `root`; returns it in read_tree's form."""
    tree = {}
    for number, name in enumerate(WHOLE_TREE):
        parts = name.encode().split(b"/")
        for depth in range(1, len(parts)):
            folder = b"/".join(parts[:depth])
            if folder not in tree:
                os.mkdir(os.path.join(os.fsencode(root), folder))
                tree[folder] = None
        tree[name.encode()] = several_clusters(number, name)
        with open(os.path.join(os.fsencode(root), name.encode()), "wb") as f:
            f.write(tree[name.encode()])
    return tree


def renamed_name(path, tree, depth):
    """`path` of `tree` with its first `depth` components (all when None)
    named as lowren-tree -d names them."""
    parts = path.split(b"/")
    names = []
    for index, name in enumerate(parts):
        is_directory = tree[b"/".join(parts[:index + 1])] is None
        new = None if depth is not None and index >= depth else model.tree_new_name(
            name, is_directory, False, 1)
        names.append(new or name)
    return b"/".join(names)


def post_order(tree):
    """The paths of `tree` in the order lowren-tree takes them: in each
    folder its entries in the order of a pattern's matches, a folder's own
    entries before the folder."""
    def below(prefix):
        names = [path[len(prefix):] for path in tree
                 if path.startswith(prefix) and b"/" not in path[len(prefix):]]
        for name in model.exchange_sort(names):
            if tree[prefix + name] is None:
                yield from below(prefix + name + b"/")
            yield prefix + name
    return list(below(b""))


# How the programs fare on each: where the stored case changes (RENAMED),
# where nothing is renamed as the driver damages the image (DRIVER_DAMAGES),
# and where the lower-case name is taken to be another entry's (an unknown
# FUSE file system, which bindfs is whatever lies below it).
RENAMED, DRIVER_DAMAGES, FOUND_TAKEN = "renamed", "driver damages", "found taken"
SETUPS = [
    ("fusefat", lambda test: media.on_image(test, media.FUSEFAT), DRIVER_DAMAGES),
    ("exfat-fuse", lambda test: media.on_image(test, media.EXFAT_FUSE), RENAMED),
    ("ntfs-3g", lambda test: media.on_image(test, media.NTFS_3G), RENAMED),
    ("bindfs over fusefat", lambda test: media.BindfsOverImage(test, media.FUSEFAT),
     FOUND_TAKEN),
    ("bindfs over exfat-fuse", lambda test: media.BindfsOverImage(test, media.EXFAT_FUSE),
     FOUND_TAKEN),
]


def left_alone(kind, new_final_name):
    """What the companions say of an entry they leave alone there."""
    if kind == DRIVER_DAMAGES:
        return LEFT_ALONE_ON_FUSEFAT
    return lines.quote(new_final_name) + b" belongs to another entry"


class WholeTreeOnEachDriver(unittest.TestCase):
    """lowren -d - '*' run in the mount, and lowren-tree -d MNT/., over a
    tree of upper-case files of several clusters and folders, on each FUSE
    driver and on bindfs over two of them: the dry runs change nothing, and
    after each run the image's checker finds nothing to repair and a
    remount shows every file with its own contents under the name the
    rules give, and no other name. On exfat-fuse and ntfs-3g every
    upper-case name is renamed; on fusefat nothing is, and the forecast and
    the run say why in the same words; through bindfs nothing is renamed,
    as the lower-case names are found taken."""

    maxDiff = None

    @classmethod
    def setUpClass(cls):
        harness.program()
        harness.tree_program()
        harness.preview_program()

    def test_lowren_in_the_mount(self):
        for name, mount, kind in SETUPS:
            with self.subTest(name):
                medium = mount(self)
                tree = make_whole_tree(medium.mount_point)
                names = model.exchange_sort(path for path in tree if b"/" not in path)
                # The "-" is a name here, the options having been given.
                said = [b"-: no such file or directory\n"]
                for old in names:
                    new = renamed_name(old, tree, 1)
                    if new == old:
                        said.append(lines.quote(old) + b": " + PROTECTED + b"\n")
                    elif kind == RENAMED:
                        said.append(quote_line(old, new))
                    else:
                        said.append(lines.quote(old) + b": " + left_alone(kind, new) + b"\n")
                final = tree if kind != RENAMED else {
                    renamed_name(path, tree, 1): content for path, content in tree.items()}
                arguments = ["-d", "-", "*"]
                self.assertEqual(harness.run_preview(arguments, medium.mount_point),
                                 (b"".join(said), b"", 2))
                medium.assert_intact(tree)
                self.assertEqual(harness.run(arguments, medium.mount_point), (b"", b"", 0))
                medium.assert_intact(final)

    def test_lowren_tree(self):
        for name, mount, kind in SETUPS:
            with self.subTest(name):
                medium = mount(self)
                tree = make_whole_tree(medium.mount_point)
                top = b"mnt/./"
                paths = [path for path in post_order(tree)
                         if renamed_name(path, tree, None).rpartition(b"/")[2]
                         != path.rpartition(b"/")[2]]
                if kind == RENAMED:
                    forecast = (b"".join(quote_line(top + path, top + renamed_tail(path, tree))
                                         for path in paths), b"", 0)
                    run = (b"", b"", 0)
                    final = {renamed_name(path, tree, None): content
                             for path, content in tree.items()}
                else:
                    said = b"".join(
                        lines.quote(top + path) + b": "
                        + left_alone(kind, renamed_name(path, tree, None).rpartition(b"/")[2])
                        + b"\n" for path in paths)
                    forecast, run, final = (b"", said, 2), (b"", said, 2), tree
                self.assertEqual(harness.run_tree(["-n", "-d", "mnt/."], medium.work), forecast)
                medium.assert_intact(tree)
                self.assertEqual(harness.run_tree(["-d", "mnt/."], medium.work), run)
                medium.assert_intact(final)


def renamed_tail(path, tree):
    """`path` with its final name as lowren-tree -d gives it: a folder's
    entries are renamed before the folder, so a line names the folders
    above by their old names."""
    parent, _, name = path.rpartition(b"/")
    new = renamed_name(path, tree, None).rpartition(b"/")[2]
    return parent + b"/" + new if parent else new


def quote_line(old, new):
    return lines.quote(old) + b" -> " + lines.quote(new) + b"\n"


def load_tests(loader, tests, pattern):
    """The portable build has no case facts of Linux's own: it tells case
    apart on every file system here, so the groups that change case on media
    that ignore it are not part of its suite (deselected, not skipped). It
    takes every directory for one that may find an entry by its alias, so
    the NTFS group is."""
    if harness.is_portable_build():
        return loader.loadTestsFromTestCase(NtfsAliasTest)
    return tests


if __name__ == "__main__":
    unittest.main()
