"""The image of the Windows build, read with objdump -p: a 32-bit (PE32)
console program whose system and subsystem versions are 5.01 at most, so
that Windows XP's loader takes it, importing only from KERNEL32.dll and
msvcrt.dll, and exactly the functions listed in pe-imports.txt.

XP's loader refuses an image that imports a function its DLLs lack, so a
new import is a decision: check that Windows XP exports the function from
that DLL, then regenerate the list (it prints what changed):

    python3 tests/image/test_pe_image.py --update build-windows/lowren.exe

LOWREN_EXE names the program, OBJDUMP the objdump of the mingw-w64
toolchain."""

import os
import re
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
IMPORTS_FILE = os.path.join(HERE, "pe-imports.txt")
LOWREN_EXE = os.environ.get("LOWREN_EXE", "")
OBJDUMP = os.environ.get("OBJDUMP") or shutil.which("i686-w64-mingw32-objdump") or ""
ALLOWED_DLLS = ("KERNEL32.dll", "msvcrt.dll")
NEWEST_VERSION = (5, 1)  # Windows XP

HEADER = """\
# The functions that lowren.exe imports, one "DLL function" a line, read from
# the image by tests/image/test_pe_image.py, which fails when they differ.
# Windows XP's loader refuses an image that imports a function its DLLs do
# not export: each line here has been checked against what XP exports. Check
# a new import the same way before adding it, then regenerate this file:
#   python3 tests/image/test_pe_image.py --update build-windows/lowren.exe
"""


def objdump(path):
    return subprocess.run([OBJDUMP, "-p", path], capture_output=True, text=True,
                          check=True).stdout


def header_fields(dump):
    """The fields of the optional header, name -> text of the value."""
    fields = {}
    for line in dump.splitlines():
        match = re.match(r"^(\w+)\s+(\S.*)$", line)
        if match:
            fields.setdefault(match.group(1), match.group(2).strip())
    return fields


def imports(dump):
    """The imported functions as sorted "DLL function" lines; a function
    imported by ordinal only is written as "DLL #ordinal"."""
    found, dll = [], None
    for line in dump.splitlines():
        if line and not line[0].isspace():
            dll = None  # the next part of the dump
        match = re.match(r"^\s*DLL Name: (\S+)$", line)
        if match:
            dll = match.group(1)
            continue
        match = re.match(r"^\t[0-9a-f]+\t\s*(\d+)(?:\s+(\S+))?\s*$", line)
        if dll is not None and match:
            found.append(f"{dll} {match.group(2) or '#' + match.group(1)}")
    return sorted(found)


def listed_imports():
    with open(IMPORTS_FILE) as f:
        return sorted(line.strip() for line in f
                      if line.strip() and not line.startswith("#"))


class PeImage(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        if not LOWREN_EXE or not os.path.exists(LOWREN_EXE):
            raise unittest.SkipTest("LOWREN_EXE does not name lowren.exe")
        if not OBJDUMP or not shutil.which(OBJDUMP):
            raise unittest.SkipTest("no objdump for PE images (package binutils-mingw-w64-i686)")
        cls.dump = objdump(LOWREN_EXE)
        cls.fields = header_fields(cls.dump)

    def version(self, kind):
        return (int(self.fields[f"Major{kind}Version"]), int(self.fields[f"Minor{kind}Version"]))

    def test_32_bit_console_program(self):
        self.assertIn("file format pei-i386", self.dump)
        self.assertEqual(self.fields["Magic"].split()[0], "010b")  # PE32
        self.assertEqual(self.fields["Subsystem"].split()[0], "00000003")  # Windows CUI

    def test_versions_that_windows_xp_loads(self):
        for kind in ("OSystem", "Subsystem"):
            self.assertLessEqual(self.version(kind), NEWEST_VERSION, kind)

    def test_imports_only_from_kernel32_and_msvcrt(self):
        dlls = sorted({line.split()[0] for line in imports(self.dump)})
        self.assertTrue(dlls, "no imports found: objdump's layout changed?")
        self.assertEqual([dll for dll in dlls if dll not in ALLOWED_DLLS], [])

    def test_imports_are_the_listed_ones(self):
        found, listed = imports(self.dump), listed_imports()
        self.assertEqual([f for f in found if f not in listed], [],
                         "imports missing from tests/image/pe-imports.txt (check them on XP)")
        self.assertEqual([f for f in listed if f not in found], [],
                         "listed imports the image no longer has (regenerate the list)")


def update(path):
    found = imports(objdump(path))
    old = listed_imports() if os.path.exists(IMPORTS_FILE) else []
    for line in found:
        if line not in old:
            print("added:   " + line + "   <- does Windows XP export it?")
    for line in old:
        if line not in found:
            print("removed: " + line)
    with open(IMPORTS_FILE, "w") as f:
        f.write(HEADER + "".join(line + "\n" for line in found))
    print(f"{IMPORTS_FILE}: {len(found)} imports")


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--update":
        if not OBJDUMP:
            sys.exit("no i686-w64-mingw32-objdump (set OBJDUMP)")
        update(sys.argv[2])
    else:
        unittest.main()
