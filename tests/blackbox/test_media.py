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
import sys
import unittest

import harness
from media import Medium, command, missing_requirement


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
        reason = missing_requirement([("mkfs.exfat", "exfatprogs"),
                                      ("fsck.exfat", "exfatprogs"),
                                      ("mount.exfat-fuse", "exfat-fuse"),
                                      ("losetup", "mount")])
        if reason:
            raise unittest.SkipTest(reason)
        if not os.path.exists("/dev/loop-control"):
            raise unittest.SkipTest("no loop device: /dev/loop-control is missing")

    def setUp(self):
        self.medium = Medium(self, ["mkfs.exfat"], 16)
        device = self.medium.attach_loop_device()
        self.medium.mount(["mount.exfat-fuse", "-d", device, self.medium.mount_point])

    def assertMediumClean(self):
        """Unmounts and checks the file system's structure."""
        self.medium.unmount()
        checked = command(["fsck.exfat", "-n", self.medium.loop_device])
        self.assertEqual(checked.returncode, 0, checked.stdout.decode(errors="replace"))

    def test_names_and_options(self):
        for number, (title, entries, arguments) in enumerate(NAME_CASES):
            with self.subTest(title):
                folder = self.medium.folder(f"case{number}")
                harness.make_tree(folder, list(entries))
                self.assertEqual(harness.run(arguments, folder), (b"", b"", 0))
                self.assertEqual(harness.read_tree(folder), expected_tree(entries))
        self.assertMediumClean()

    def test_patterns_over_a_mixed_folder(self):
        for number, (title, arguments, subfolder, entries) in enumerate(PATTERN_CASES):
            with self.subTest(title):
                parent = self.medium.folder(f"case{number}")
                folder = os.path.join(parent, subfolder) if subfolder else parent
                harness.make_tree(folder, MIXED_FOLDER)
                self.assertEqual(harness.run(arguments, parent), (b"", b"", 0))
                self.assertEqual(harness.read_tree(folder), expected_tree(entries))
        self.assertMediumClean()


def upper_case_names():
    """About a hundred upper-case names, short ones and long ones with
    blanks (which FAT keeps in long-name entries)."""
    names = [f"NAME{i:03}.TXT" for i in range(70)]
    names += [f"LONG FILE NAME {i:03}.TEXT" for i in range(30)]
    return names


class FatTest(unittest.TestCase):
    """FAT through fusefat: files only, since its directory renames are
    broken (a case-only one fails, any other loses the contents)."""

    maxDiff = None

    @classmethod
    def setUpClass(cls):
        harness.program()
        reason = missing_requirement([("mkfs.fat", "dosfstools"), ("fsck.fat", "dosfstools"),
                                      ("fusefat", "fusefat")])
        if reason:
            raise unittest.SkipTest(reason)

    def setUp(self):
        self.medium = Medium(self, ["mkfs.fat"], 8)
        self.medium.mount(["fusefat", "-f", "-o", "rw+", self.medium.image,
                           self.medium.mount_point])

    def test_a_folder_of_upper_case_files_by_pattern(self):
        # The root folder: fusefat corrupts a subfolder that a rename of a
        # long name makes grow by a cluster (whatever the new name), while
        # FAT12's root has a fixed size.
        folder = self.medium.mount_point
        names = upper_case_names() + ["Mixed.Txt"]
        harness.make_tree(folder, names)
        self.assertEqual(harness.run(["*"], folder), (b"", b"", 0))
        entries = {name: name.lower() for name in names}
        entries["Mixed.Txt"] = "Mixed.Txt"
        self.assertEqual(harness.read_tree(folder), expected_tree(entries))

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
        self.medium.mount(["fusefat", "-f", "-o", "rw+", self.medium.image,
                           self.medium.mount_point])
        self.assertEqual(os.listdir(self.medium.mount_point), ["NAME WITH SPACES.TXT"])
        self.assertFalse(os.path.lexists(os.path.join(self.medium.mount_point, "NAMEWI~1.TXT")))

    def test_image_after_case_only_renames(self):
        """After a case-only rename on fusefat the renamed file keeps its
        directory entry, but its clusters are marked free: fsck.fat finds
        them so, and the next file written after a remount overwrites the
        content (a rename to another name leaves the image clean). A plain
        rename() does this, from any program; the program under test has no
        other way to change the case without a temporary name. Known as
        such, the damage is reported on standard error with the diagnosis
        and the test passes; any other damage fails it."""
        names = ["FIRST.TXT", "SECOND.TXT", "THIRD.TXT"]
        harness.make_tree(self.medium.mount_point, names)
        self.assertEqual(harness.run(["*"], self.medium.mount_point), (b"", b"", 0))
        self.assertEqual(sorted(os.listdir(self.medium.mount_point)),
                         sorted(name.lower() for name in names))
        self.medium.unmount()
        checked = command(["fsck.fat", "-n", self.medium.image])
        if checked.returncode == 0:
            return
        report = checked.stdout.decode(errors="replace")
        damaged = known_fusefat_damage(report)
        if damaged is None:
            self.fail("fsck.fat finds damage beyond the known fusefat fault:\n" + report)
        self.assertLessEqual(damaged, {"/" + name.lower() for name in names}, report)
        print("note: fusefat frees the clusters of a file renamed to a case-only variant "
              f"(fsck.fat: {len(damaged)} of {len(names)} renamed files point at free clusters)",
              file=sys.stderr)


def known_fusefat_damage(report):
    """The files fsck.fat names in `report` when every complaint is the one a
    case-only rename on fusefat leaves (a file whose clusters are marked
    free, so that its chain reads as empty), else None."""
    known = ("Contains a free cluster", "Truncating file to 0 bytes")
    damaged = set()
    current = None
    for line in report.splitlines():
        message = line.strip()
        if line.startswith("/"):
            current = message  # a file's path, or the summary line at the end
        elif line.startswith("  "):
            empty_chain = message.startswith("File size is") and message.endswith(
                "cluster chain length is 0 bytes.")
            if current is None or not (message.startswith(known) or empty_chain):
                return None
            damaged.add(current)
        elif message and not message.startswith(("fsck.fat", "Leaving filesystem unchanged")):
            return None
    return damaged or None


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
        reason = missing_requirement([("mkntfs", "ntfs-3g"), ("ntfs-3g", "ntfs-3g"),
                                      ("losetup", "mount")])
        if reason:
            raise unittest.SkipTest(reason)
        if not os.path.exists("/dev/loop-control"):
            raise unittest.SkipTest("no loop device: /dev/loop-control is missing")

    def setUp(self):
        self.medium = Medium(self, ["mkntfs", "-F", "-f", "-q"], 32)
        device = self.medium.attach_loop_device()
        self.medium.mount(["ntfs-3g", "-o", "no_detach", device, self.medium.mount_point])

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
