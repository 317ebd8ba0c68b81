"""The built program on the Linux kernel's own FAT driver (vfat), the way
Linux mounts USB sticks: there one rename between two spellings of one
entry succeeds and changes nothing, so the program must change the case by
way of a temporary name, and leave none behind.

This machine's kernel has no FAT driver, so the test boots user-mode Linux
(the kernel as a process: Debian's user-mode-linux) with the host's root as
its root file system (hostfs), one FAT16 and one FAT32 image as its block
devices, and uml_guest.py as its init. The guest loads the driver from the
package's modules, mounts the images, runs the program on them, explores
the races of the two renames under strace, writes what it saw to a file
here and powers off. Then the names and contents are read from the images
with mtools, without any Linux driver, and fsck.fat checks them."""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import harness  # noqa: E402

MODULES_ROOT = "/usr/lib/uml/modules"
# The FAT driver and the code pages it reads names in by default (437 for
# short names, iso8859-1 for long ones).
MODULES = ["fs/fat/fat.ko", "fs/fat/vfat.ko", "fs/nls/nls_cp437.ko", "fs/nls/nls_iso8859-1.ko"]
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


def uml_modules():
    """The module folder of the installed user-mode Linux kernel, or None."""
    if shutil.which("linux") is None:
        return None
    version = subprocess.run(["linux", "--version"], capture_output=True,
                             stdin=subprocess.DEVNULL, timeout=COMMAND_SECONDS)
    folder = os.path.join(MODULES_ROOT, version.stdout.decode().strip(), "kernel")
    return folder if os.path.isdir(folder) else None


def missing_requirement():
    if uml_modules() is None:
        return "user-mode Linux or its modules not found (package user-mode-linux)"
    for module in MODULES:
        if not os.path.exists(os.path.join(uml_modules(), module)):
            return f"the user-mode Linux package has no {module}"
    for tool, package in [("insmod", "kmod"), ("mkfs.fat", "dosfstools"),
                          ("fsck.fat", "dosfstools"), ("mcopy", "mtools"),
                          ("strace", "strace")]:
        if shutil.which(tool) is None:
            return f"{tool} not found (package {package})"
    return None


def memory_folder(work):
    """Where user-mode Linux may keep the file behind its memory: /dev/shm
    when it is a tmpfs that allows executable mappings, else the work
    folder."""
    with open("/proc/mounts") as f:
        for line in f:
            fields = line.split()
            if fields[1] == "/dev/shm" and fields[2] == "tmpfs" and "noexec" not in fields[3]:
                if os.access("/dev/shm", os.W_OK):
                    return "/dev/shm"
    return work


def command(arguments):
    return subprocess.run(arguments, stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=COMMAND_SECONDS)


class KernelFat(unittest.TestCase):

    maxDiff = None

    @classmethod
    def setUpClass(cls):
        harness.program()
        reason = missing_requirement()
        if reason:
            raise unittest.SkipTest(reason)
        cls.work = tempfile.mkdtemp(prefix="lowren-uml-")
        cls.images = {}
        try:
            cls.boot()
        except BaseException:
            shutil.rmtree(cls.work, ignore_errors=True)
            raise

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    @classmethod
    def boot(cls):
        for name, fat_bits, size_mb in (("fat16", 16, 32), ("fat32", 32, 64)):
            image = os.path.join(cls.work, name + ".img")
            with open(image, "wb") as f:
                f.truncate(size_mb * 1024 * 1024)
            made = command(["mkfs.fat", "-F", str(fat_bits), image])
            if made.returncode != 0:
                raise AssertionError(f"mkfs.fat failed: {made.stderr.decode()}")
            cls.images[name] = image
        results = os.path.join(cls.work, "results.json")
        config = {
            "program": os.path.abspath(harness.program()),
            "work": cls.work,
            "modules": [os.path.join(uml_modules(), module) for module in MODULES],
            "images": {"fat16": "/dev/ubda", "fat32": "/dev/ubdb"},
            "cases": [(entries, arguments, {}) for _, entries, arguments, _ in CASES]
            + [(entries, arguments, aliases) for _, entries, arguments, _, aliases in ALIAS_CASES],
            "races": True,
            "results": results,
        }
        config_path = os.path.join(cls.work, "config.json")
        with open(config_path, "w") as f:
            json.dump(config, f)
        init = os.path.join(cls.work, "init")
        with open(init, "w") as f:
            # The kernel starts init with no PATH; the guest's output goes to
            # a file here, read when something went wrong.
            f.write("#!/bin/sh\nPATH=/usr/sbin:/usr/bin:/sbin:/bin\nexport PATH\n"
                    "mount -t proc proc /proc\n"
                    f"exec {shutil.which('python3')} {os.path.join(HERE, 'uml_guest.py')} "
                    f"{config_path} >{cls.work}/guest.log 2>&1\n")
        os.chmod(init, 0o755)
        environment = dict(os.environ, TMPDIR=memory_folder(cls.work))
        arguments = ["linux", f"ubd0={cls.images['fat16']}", f"ubd1={cls.images['fat32']}",
                     "root=/dev/root", "rootfstype=hostfs", "rootflags=/", "rw", "mem=256M",
                     f"init={init}", "con0=null,fd:2", "con=null", "ssl=null"]
        process = subprocess.Popen(arguments, env=environment, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   start_new_session=True)
        try:
            console = process.communicate(timeout=UML_SECONDS)[0]
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.communicate()
            raise AssertionError(f"user-mode Linux did not power off within {UML_SECONDS} s:\n"
                                 + cls.guest_log())
        finally:
            # The kernel's helper processes share its session.
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        if not os.path.exists(results):
            raise AssertionError("the guest wrote no results; its console said:\n"
                                 + console.decode(errors="replace")[-3000:] + "\n"
                                 + cls.guest_log())
        with open(results) as f:
            cls.results = json.load(f)
        if cls.results["error"]:
            raise AssertionError("the guest failed:\n" + cls.results["error"] + "\n"
                                 + cls.guest_log())

    @classmethod
    def guest_log(cls):
        try:
            with open(os.path.join(cls.work, "guest.log"), errors="replace") as f:
                return "guest log:\n" + f.read()[-3000:]
        except OSError:
            return "no guest log"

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
