"""The built program on the Linux kernel's own FAT driver (vfat), the way
Linux mounts USB sticks: there one rename between two spellings of one
entry succeeds and changes nothing, so the program must change the case by
way of a temporary name, and leave none behind.

This machine's kernel has no FAT driver, so the test boots user-mode Linux
(the kernel as a process: the kernel tests' own, tests/kernel/uml_kernel.py,
with the driver built in) with the host's root as its root file system
(hostfs), one FAT16 and one FAT32 image as its block devices, and
uml_guest.py as its init. The guest mounts the images, runs the program on
them, explores the races of the two renames under strace, writes what it
saw to a file here and powers off. Then the names and contents are read from the images
with mtools, without any Linux driver, and fsck.fat checks them."""

import os
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "kernel"))
import harness  # noqa: E402
import uml  # noqa: E402
import uml_kernel  # noqa: E402

# Far above what a boot takes here (under a minute with the races); only a
# guest that hangs reaches it.
UML_SECONDS = 600
COMMAND_SECONDS = 60

LONG = "L" * 251 + ".TXT"  # 255 characters, the longest name FAT has
FILES = ["README.TXT", "ABC", "NAME WITH SPACES.TXT", LONG, "Protected.Txt", "lower.txt",
         "123.456"]
DIRECTORIES = ["DIR1/INNER.TXT", "DIR1/SUB2/DEEP.TXT", "Mixed/KEEP.TXT"]


def renamed(*pairs):
    return [(new, old) for old, new in pairs]


FILES_LOWERED = renamed(("README.TXT", "readme.txt"), ("ABC", "abc"),
                        ("NAME WITH SPACES.TXT", "name with spaces.txt"),
                        (LONG, LONG.lower())) + ["Protected.Txt", "lower.txt", "123.456"]

# (title, entries, arguments, the tree after it in tree_of's form). Each
# runs in a folder of its own on each image.
CASES = [
    ("* renames upper-case files only", FILES + DIRECTORIES, ["*"],
     FILES_LOWERED + DIRECTORIES),
    ("-d * renames directories too", FILES + DIRECTORIES, ["-d", "*"],
     FILES_LOWERED + renamed(("DIR1/INNER.TXT", "dir1/INNER.TXT"),
                             ("DIR1/SUB2/DEEP.TXT", "dir1/SUB2/DEEP.TXT"),
                             ("Mixed/KEEP.TXT", "mixed/KEEP.TXT"))),
    ("-f * renames mixed-case files", FILES + DIRECTORIES, ["-f", "*"],
     [entry for entry in FILES_LOWERED if entry != "Protected.Txt"]
     + renamed(("Protected.Txt", "protected.txt")) + DIRECTORIES),
    ("-D * capitalises directories", FILES + DIRECTORIES, ["-D", "*"],
     FILES_LOWERED + renamed(("DIR1/INNER.TXT", "Dir1/INNER.TXT"),
                             ("DIR1/SUB2/DEEP.TXT", "Dir1/SUB2/DEEP.TXT"))
     + ["Mixed/KEEP.TXT"]),
    ("a pattern in a subfolder", DIRECTORIES, ["DIR1/*"],
     renamed(("DIR1/INNER.TXT", "DIR1/inner.txt")) + DIRECTORIES[1:]),
    ("a directory in a subfolder", DIRECTORIES, ["-d", "DIR1/SUB2"],
     renamed(("DIR1/SUB2/DEEP.TXT", "DIR1/sub2/DEEP.TXT")) + [DIRECTORIES[0],
                                                              DIRECTORIES[2]]),
    ("named in another case than stored, twice, with a trailing slash",
     ["Mixed/KEEP.TXT"], ["-d", "MIXED/", "MIXED/"],
     renamed(("Mixed/KEEP.TXT", "mixed/KEEP.TXT"))),
]


# The kernel's vfat gives every name that is no 8.3 name an alias, the first
# of a form in a folder with the tail ~1, and finds the entry by it as by
# its own name, without regard to case.
ALIASED = ["NAME WITH SPACES.TXT", "LONG DIRECTORY/README.TXT"]
ALIASES = {"NAMEWI~1.TXT": "NAME WITH SPACES.TXT", "LONGDI~1": "LONG DIRECTORY"}

# (title, entries, arguments, the tree after it, aliases that must find
# their entry before the run: alias -> the entry's own name). A name given
# as an alias is passed over: renamed by way of it, the entry would keep the
# lower-cased alias as its only name.
ALIAS_CASES = [
    ("names given as aliases are passed over", ALIASED,
     ["-fd", "NAMEWI~1.TXT", "Namewi~1.Txt", "NAMEWI~1.TXT.", "LONGDI~1", "Longdi~1/",
      "LONGDI~1."], ALIASED, ALIASES),
    ("the entries' own names are renamed", ALIASED,
     ["-d", "NAMEWI~1.TXT", "NAME WITH SPACES.TXT", "LONGDI~1", "LONG DIRECTORY"],
     renamed(("NAME WITH SPACES.TXT", "name with spaces.txt"),
             ("LONG DIRECTORY/README.TXT", "long directory/README.TXT")), ALIASES),
    ("an alias in the directory part names the directory", ALIASED, ["LONGDI~1/README.TXT"],
     ["NAME WITH SPACES.TXT"] + renamed(("LONG DIRECTORY/README.TXT",
                                         "LONG DIRECTORY/readme.txt")), ALIASES),
    ("own names of the form of an alias", ["A~1.TXT", "B~2", "D~1/X"],
     ["-d", "A~1.TXT", "D~1", "B~2"],
     renamed(("A~1.TXT", "a~1.txt"), ("B~2", "b~2"), ("D~1/X", "d~1/X")), {}),
    ("an own name of the form of an alias beside an alias",
     ["NAMEWI~1.TXT", "NAME WITH SPACES.TXT"], ["NAMEWI~1.TXT", "NAMEWI~2.TXT"],
     renamed(("NAMEWI~1.TXT", "namewi~1.txt")) + ["NAME WITH SPACES.TXT"],
     {"NAMEWI~2.TXT": "NAME WITH SPACES.TXT"}),
    ("a pattern yields own names only", ALIASED + ["A~1.TXT", "B~2", "D~1/X"], ["-d", "*"],
     renamed(("NAME WITH SPACES.TXT", "name with spaces.txt"),
             ("LONG DIRECTORY/README.TXT", "long directory/README.TXT"),
             ("A~1.TXT", "a~1.txt"), ("B~2", "b~2"), ("D~1/X", "d~1/X")), ALIASES),
]


def missing_requirement():
    return uml_kernel.missing_requirement() or uml.missing_tool(
        [("mkfs.fat", "dosfstools"), ("fsck.fat", "dosfstools"), ("mcopy", "mtools"),
         ("strace", "strace")])


def command(arguments):
    return subprocess.run(arguments, stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=COMMAND_SECONDS)


class KernelFat(uml.GuestTestCase):

    GUEST_SCRIPT = os.path.join(HERE, "uml_guest.py")
    GUEST_SECONDS = UML_SECONDS
    GUEST_MEMORY_MB = 256

    @classmethod
    def missing_requirement(cls):
        return missing_requirement()

    @classmethod
    def guest_setup(cls):
        cls.images = {name: uml.image(cls.work, name, size_mb, ["mkfs.fat", "-F", str(fat_bits)])
                      for name, fat_bits, size_mb in (("fat16", 16, 32), ("fat32", 32, 64))}
        config = {
            "program": os.path.abspath(harness.program()),
            "work": cls.work,
            "images": {"fat16": uml.device(0), "fat32": uml.device(1)},
            "cases": [(entries, arguments, {}) for _, entries, arguments, _ in CASES]
            + [(entries, arguments, aliases) for _, entries, arguments, _, aliases in ALIAS_CASES],
            "races": True,
        }
        return config, [cls.images["fat16"], cls.images["fat32"]]

    def image_tree(self, name):
        """The image's files as read_tree gives them, read by mtools."""
        folder = os.path.join(self.work, "copy-" + name)
        shutil.rmtree(folder, ignore_errors=True)
        os.mkdir(folder)
        copied = command(["mcopy", "-s", "-n", "-i", self.images[name], "::/", folder])
        self.assertEqual(copied.returncode, 0, copied.stderr.decode(errors="replace"))
        return harness.read_tree(folder)

    def assertCase(self, tree, runs, number, arguments, expected):
        """Case `number` ran quietly with status 0 and left the folder
        case<number> of the image's `tree` as `expected` (tree_of's form)."""
        self.assertEqual(runs[number], {"status": 0, "stdout": "", "stderr": ""})
        prefix = b"case%d/" % number
        found = {path[len(prefix):]: content for path, content in tree.items()
                 if path.startswith(prefix)}
        wanted = harness.tree_of(expected)
        # Names first, one per line, then what each holds.
        self.assertEqual(sorted(found), sorted(wanted), f"lowren {arguments}")
        self.assertEqual(found, wanted, f"lowren {arguments}")

    def test_every_name_gets_its_case_and_the_images_stay_clean(self):
        for name, image in self.images.items():
            tree = self.image_tree(name)
            runs = self.results["plain"]["mnt-" + name]
            for number, (title, _, arguments, expected) in enumerate(CASES):
                with self.subTest(image=name, case=title):
                    self.assertCase(tree, runs, number, arguments, expected)
            with self.subTest(image=name, check="fsck.fat -n"):
                checked = command(["fsck.fat", "-n", image])
                self.assertEqual(checked.returncode, 0, checked.stdout.decode(errors="replace"))

    def test_names_given_as_aliases(self):
        for name, image in self.images.items():
            tree = self.image_tree(name)
            runs = self.results["plain"]["mnt-" + name]
            found = self.results["found_by_alias"]["mnt-" + name]
            for index, (title, _, arguments, expected, aliases) in enumerate(ALIAS_CASES):
                number = len(CASES) + index
                with self.subTest(image=name, case=title):
                    self.assertEqual(found[number], {alias: True for alias in aliases},
                                     "not every alias found its entry")
                    self.assertCase(tree, runs, number, arguments, expected)

    def test_races_of_the_two_renames(self):
        self.assertTrue(self.results["races"], "the guest explored no races")
        for race in self.results["races"]:
            with self.subTest(race["title"]):
                if race["failures"]:
                    self.fail("\n\n".join(race["failures"]))
                sys.stderr.write("\n  " + race["summary"] + "\n")


if __name__ == "__main__":
    unittest.main()
