"""The built program on the media Linux users mount, each with its own
kernel driver, in user-mode Linux 6.12 (uml_kernel.py builds it): kernel
exFAT and vfat, ext4 and f2fs case-folding directories beside ordinary
ones, ntfs3 with and without `nocase`, and SMB3 shares served by Samba in
the guest and mounted with the kernel's cifs client, one that compares
names without regard to case (Samba's default, as Windows servers and NAS
boxes do) and one with `case sensitive = yes`.

Where a folder ignores case, every upper-case name must get its new
spelling, by one rename or two, and no temporary name may be left; where
it tells case apart, the names must end as the program's rules say for a
folder that tells case apart (the model of tests/support), so two user
names that differ only in case both stay. Every file is checked by
content, as the run left it and again after the medium was unmounted and
mounted read-only. lowren-tree -d then lowren-tree --undo gives back a
tree exactly, by name and content, in every folder. The images are checked by each file system's own
checker, in the mode that repairs nothing, after the guest powered off."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import harness  # noqa: E402
import media  # noqa: E402
import model  # noqa: E402
import uml  # noqa: E402
import uml_kernel  # noqa: E402

IGNORES = "ignores case"
TELLS = "tells case apart"

# (name, mount type, mount options, mkfs command (the image's path is
# appended), image size in MB, fsck command, [(folder, case-folding flag,
# what the folder does with case)]).
MEDIA = [
    ("exfat", "exfat", None, ["mkfs.exfat"], 64, media.CHECKERS["exfat"],
     [("t", False, IGNORES)]),
    ("vfat", "vfat", None, ["mkfs.fat", "-F", "32"], 64, media.CHECKERS["fat"],
     [("t", False, IGNORES)]),
    ("ext4", "ext4", None, ["mkfs.ext4", "-q", "-F", "-O", "casefold"], 64,
     ["e2fsck", "-fn"], [("fold", True, IGNORES), ("plain", False, TELLS)]),
    ("f2fs", "f2fs", None, ["mkfs.f2fs", "-q", "-f", "-O", "casefold,extra_attr", "-C", "utf8"],
     128, ["fsck.f2fs", "--dry-run"], [("fold", True, IGNORES), ("plain", False, TELLS)]),
    ("ntfs3", "ntfs3", None, ["mkntfs", "-q", "-F", "-Q"], 64, media.CHECKERS["ntfs"],
     [("t", False, TELLS)]),
    ("ntfs3-nocase", "ntfs3", "nocase", ["mkntfs", "-q", "-F", "-Q"], 64,
     media.CHECKERS["ntfs"],
     [("t", False, IGNORES)]),
]

# (share, lines of its section, what it does with case).
SHARES = [
    ("smb-ci", [], IGNORES),
    ("smb-cs", ["case sensitive = yes"], TELLS),
]

TOOLS = [("mkfs.exfat", "exfatprogs"), ("fsck.exfat", "exfatprogs"),
         ("mkfs.fat", "dosfstools"), ("fsck.fat", "dosfstools"),
         ("mkfs.ext4", "e2fsprogs"), ("e2fsck", "e2fsprogs"), ("chattr", "e2fsprogs"),
         ("mkfs.f2fs", "f2fs-tools"), ("fsck.f2fs", "f2fs-tools"),
         ("mkntfs", "ntfs-3g"), ("ntfsfix", "ntfs-3g"),
         ("smbd", "samba"), ("smbpasswd", "samba"), ("mount.cifs", "cifs-utils"),
         ("ip", "iproute2")]

LONG = "L" * 251 + ".TXT"  # 255 bytes, the longest name each of them has
FILES = ["README.TXT", "ABC", "NAME WITH SPACES.TXT", LONG, "Mixed.Txt", "lower.txt",
         "123.456"]
DIRECTORIES = ["DOCS/NOTE.TXT", "DIR1/SUB2/DEEP.TXT", "Mixed/KEEP.TXT"]


def renamed(*pairs):
    return [(new, old) for old, new in pairs]


FILES_LOWERED = renamed(("README.TXT", "readme.txt"), ("ABC", "abc"),
                        ("NAME WITH SPACES.TXT", "name with spaces.txt"),
                        (LONG, LONG.lower())) + ["Mixed.Txt", "lower.txt", "123.456"]

# (title, entries, arguments, the tree after it where the folder ignores
# case in tree_of's form, or None for a case that runs only where it tells
# case apart). Where the folder tells case apart, the model says.
CASES = [
    ("-d * DOCS/NOTE.TXT renames every upper-case file and directory",
     FILES + DIRECTORIES, ["-d", "*", "DOCS/NOTE.TXT"],
     FILES_LOWERED + renamed(("DOCS/NOTE.TXT", "docs/note.txt"),
                             ("DIR1/SUB2/DEEP.TXT", "dir1/SUB2/DEEP.TXT"),
                             ("Mixed/KEEP.TXT", "mixed/KEEP.TXT"))),
    ("* renames upper-case files only", FILES + DIRECTORIES, ["*"],
     FILES_LOWERED + DIRECTORIES),
    ("-f * renames mixed-case files", FILES + DIRECTORIES, ["-f", "*"],
     [entry for entry in FILES_LOWERED if entry != "Mixed.Txt"]
     + renamed(("Mixed.Txt", "mixed.txt")) + DIRECTORIES),
    ("-D * capitalises directories", FILES + DIRECTORIES, ["-D", "*"],
     FILES_LOWERED + renamed(("DOCS/NOTE.TXT", "Docs/NOTE.TXT"),
                             ("DIR1/SUB2/DEEP.TXT", "Dir1/SUB2/DEEP.TXT")) + ["Mixed/KEEP.TXT"]),
    ("a directory and a pattern in a subfolder", DIRECTORIES, ["-d", "DIR1/SUB2", "DIR1/*"],
     renamed(("DIR1/SUB2/DEEP.TXT", "DIR1/sub2/DEEP.TXT")) + DIRECTORIES[:1]
     + DIRECTORIES[2:]),
    ("named in another case than stored, twice, with a trailing slash",
     ["Mixed/KEEP.TXT"], ["-d", "MIXED/", "MIXED/"], renamed(("Mixed/KEEP.TXT", "mixed/KEEP.TXT"))),
    ("two user names that differ only in case both stay",
     ["README.TXT", "readme.txt", "DOCS/NOTE.TXT", "docs/", "ABC", "Mixed.Txt"],
     ["-d", "*", "DOCS/NOTE.TXT"], None),
]


def expected_where_case_is_told(entries, arguments):
    """The tree the program's rules give for a folder that tells case apart,
    from the model run over the entries made on this machine's disk."""
    folder = tempfile.mkdtemp(prefix="lowren-model-")
    try:
        harness.make_tree(folder, entries)
        tree = harness.read_tree(folder)
        return model.run(arguments, folder, b"lowren", tree)[2]
    finally:
        shutil.rmtree(folder)


# The tree lowren-tree renames and then puts back: folders and files of
# mixed case, names that every medium holds.
UNDO_ENTRIES = ["T/README.TXT", "T/Mixed.Txt", "T/lower.txt", "T/SUB/A.TXT",
                "T/SUB/DEEP/B C.DAT", "T/SUB/DEEP/EMPTY/", "T/OTHER/Q.TXT", "T/OTHER/r.TXT"]


def decoded_tree(encoded):
    """read_tree's form of what media_guest.encoded_tree wrote."""
    return {name.encode("latin-1"): None if content is None else content.encode("latin-1")
            for name, content in encoded.items()}


def missing_requirement():
    return uml_kernel.missing_requirement() or uml.missing_tool(TOOLS)


def case_numbers(kind):
    return [number for number, (_, _, _, ignoring) in enumerate(CASES)
            if kind == TELLS or ignoring is not None]


class KernelMedia(uml.GuestTestCase):

    GUEST_SCRIPT = os.path.join(HERE, "media_guest.py")

    @classmethod
    def missing_requirement(cls):
        return missing_requirement()

    @classmethod
    def guest_setup(cls):
        cls.images = []
        media = []
        for number, (name, file_system, options, mkfs, size_mb, _, folders) in enumerate(MEDIA):
            cls.images.append(uml.image(cls.work, name, size_mb, mkfs))
            media.append({"name": name, "device": uml.device(number), "type": file_system,
                          "options": options,
                          "folders": [{"name": folder, "casefold": casefold,
                                       "cases": case_numbers(kind)}
                                      for folder, casefold, kind in folders]})
        shares = [{"name": name, "lines": lines,
                   "folders": [{"name": "t", "casefold": False, "cases": case_numbers(kind)}]}
                  for name, lines, kind in SHARES]
        config = {"program": os.path.abspath(harness.program()), "work": cls.work,
                  "tree_program": os.path.abspath(harness.tree_program()),
                  "undo_entries": UNDO_ENTRIES,
                  "media": media, "shares": shares,
                  "cases": [(entries, arguments) for _, entries, arguments, _ in CASES]}
        return config, cls.images

    def folders(self):
        """(medium/folder, what it does with case) for every folder run."""
        for name, _, _, _, _, _, folders in MEDIA:
            for folder, _, kind in folders:
                yield f"{name}/{folder}", kind
        for name, _, kind in SHARES:
            yield f"{name}/t", kind

    def test_every_name_fares_as_its_folder_compares_names(self):
        for folder, kind in self.folders():
            runs = self.results["runs"][folder]
            for number in case_numbers(kind):
                title, entries, arguments, ignoring = CASES[number]
                with self.subTest(folder=folder, case=title):
                    found = runs[str(number)]
                    self.assertEqual(found["run"], {"status": 0, "stdout": "", "stderr": ""})
                    tree = decoded_tree(found["tree"])
                    wanted = (harness.tree_of(ignoring) if kind == IGNORES
                              else expected_where_case_is_told(entries, arguments))
                    # Names first, one per line, then what each holds.
                    self.assertEqual(sorted(tree), sorted(wanted), f"lowren {arguments}")
                    self.assertEqual(tree, wanted, f"lowren {arguments}")
                    # A share is read in the server's own folder, not remounted.
                    if folder.split("/")[0] not in {share for share, _, _ in SHARES}:
                        remounted = decoded_tree(found["remounted"])
                        self.assertEqual(media.tree_differences(wanted, remounted), [],
                                         f"lowren {arguments}, after a remount")

    def test_a_run_of_lowren_tree_is_undone(self):
        original = harness.tree_of(UNDO_ENTRIES)
        for folder, _ in self.folders():
            with self.subTest(folder=folder):
                found = self.results["undo"][folder]
                self.assertEqual(found["run"]["status"], 0, found["run"])
                self.assertNotEqual(decoded_tree(found["after_run"]), original)
                self.assertEqual(found["undo"], {"status": 0, "stdout": "", "stderr": ""})
                self.assertEqual(decoded_tree(found["tree"]), original)

    def test_each_image_passes_its_file_systems_check(self):
        for (name, _, _, _, _, fsck, _), image in zip(MEDIA, self.images):
            with self.subTest(medium=name):
                checked = subprocess.run(fsck + [image], capture_output=True,
                                                 stdin=subprocess.DEVNULL, timeout=120)
                self.assertEqual(checked.returncode, 0,
                                 (checked.stdout + checked.stderr).decode(errors="replace"))


if __name__ == "__main__":
    unittest.main()
