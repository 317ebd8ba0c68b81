"""How the built POSIX program is linked, read from its ELF headers with
readelf: it loads the C library alone (no C++ run-time library, whose
loading used to cost most of its start-up: doc/benchmark.md, measured by
bench/startup), and it is hardened as Debian builds its programs: a
position-independent executable, relocations made read-only and bound at
start-up, the stack protector, and fortified C library calls where the
build optimises.

LOWREN names the program, READELF the readelf to use, LOWREN_FORTIFIED is
1 when the build optimises (fortified calls need it)."""

import os
import shutil
import subprocess
import unittest

LOWREN = os.environ.get("LOWREN", "")
READELF = os.environ.get("READELF") or shutil.which("readelf") or ""


def readelf(*options):
    return subprocess.run([READELF, "-W", *options, LOWREN], capture_output=True, text=True,
                          check=True).stdout


class ElfImage(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        if not LOWREN or not os.path.exists(LOWREN):
            raise unittest.SkipTest("LOWREN does not name the built program")
        if not READELF or not os.path.exists(READELF):
            raise unittest.SkipTest("readelf not found (package binutils)")
        cls.dynamic = readelf("--dynamic")
        cls.symbols = readelf("--dyn-syms")
        cls.segments = readelf("--segments")
        cls.header = readelf("--file-header")

    def test_needs_the_c_library_alone(self):
        needed = [line.split("[")[1].rstrip("]") for line in self.dynamic.splitlines()
                  if "(NEEDED)" in line]
        self.assertEqual(needed, ["libc.so.6"])

    def test_position_independent_and_bound_at_start_up(self):
        self.assertIn("DYN (Position-Independent Executable file)", self.header)
        flags = " ".join(line for line in self.dynamic.splitlines()
                         if "(FLAGS)" in line or "(FLAGS_1)" in line)
        self.assertIn("PIE", flags)
        self.assertIn("BIND_NOW", flags)
        self.assertIn("GNU_RELRO", self.segments)

    def test_stack_protector_and_fortified_calls(self):
        imported = set()
        for line in self.symbols.splitlines():
            words = line.split()
            if "UND" in words[:-1]:
                imported.add(words[words.index("UND") + 1].split("@")[0])
        self.assertIn("__stack_chk_fail", imported)
        if os.environ.get("LOWREN_FORTIFIED") == "1":
            fortified = [name for name in imported
                         if name.endswith("_chk") and name != "__stack_chk_fail"]
            self.assertNotEqual(fortified, [], "no fortified C library call")


if __name__ == "__main__":
    unittest.main()
