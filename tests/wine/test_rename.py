"""The rename pass of the real lowren.exe over Win32: the status query (drive
roots among it), the new name, in which only the final name converts, and
names too long for the program. Wine 8.0 leaves the name of a case-only
rename as it was, so the requests are what is checked, and the tree only
where nothing may change."""

import os
import subprocess
import unittest

from wine_harness import PREFIX, PROBE, WINE, WineTest, wine_environment
import model


class RenamePass(WineTest):
    def test_protection_and_the_f_option(self):
        self.make_tree(["README.TXT", "ReadMe.TXT", "1234"])
        result = self.lowren(b"lowren README.TXT ReadMe.TXT 1234 README.TXT MISSING.TXT")
        self.assertEqual(result.requests, [
            (b"README.TXT", b"readme.txt"),
            (b"1234", b"1234"),  # no letters: passes, and is asked for all the same
            (b"README.TXT", b"readme.txt"),
        ])
        result = self.lowren(b"lowren -f ReadMe.TXT")
        self.assertEqual(result.requests, [(b"ReadMe.TXT", b"readme.txt")])

    def test_directories_only_on_request(self):
        self.make_tree(["DOCS/", "MyDir/", "SUB/DATA/", "_TMP/"])
        cases = [
            (b"lowren DOCS MyDir", []),
            (b"lowren -d DOCS MyDir", [(b"DOCS", b"docs"), (b"MyDir", b"mydir")]),
            (b"lowren -D DOCS SUB\\DATA _TMP", [
                (b"DOCS", b"Docs"),
                (b"SUB\\DATA", b"SUB\\data"),  # the capital only without a prefix
                (b"_TMP", b"_tmp"),
            ]),
        ]
        for line, requests in cases:
            with self.subTest(line=line):
                self.assertEqual(self.lowren(line).requests, requests)

    def test_only_the_final_name_converts_but_the_whole_argument_is_tested(self):
        self.make_tree(["DOCS/README.TXT", "DOCS/SUB/"])
        # The lookup ignores case, so docs\README.TXT names the file too, but
        # its lower-case prefix protects it.
        result = self.lowren(b"lowren DOCS\\README.TXT docs\\README.TXT DOCS/README.TXT")
        self.assertEqual(result.requests, [
            (b"DOCS\\README.TXT", b"DOCS\\readme.txt"),
            (b"DOCS/README.TXT", b"DOCS/readme.txt"),
        ])
        # A drive letter is a prefix like any other; under D a name with a
        # prefix gets no capital.
        result = self.lowren(b"lowren -D DOCS\\SUB Z:DOCS")
        self.assertEqual(result.requests, [(b"DOCS\\SUB", b"DOCS\\sub"), (b"Z:DOCS", b"Z:docs")])

    def test_an_existing_entry_of_the_new_name_is_not_replaced(self):
        # Two entries that differ only in case, as a Linux directory can hold.
        self.make_tree(["README.TXT", "readme.txt"])
        result = self.lowren(b"lowren README.TXT")
        self.assertEqual(result.requests, [(b"README.TXT", b"readme.txt")])
        self.assertTree({"README.TXT": "README.TXT", "readme.txt": "readme.txt"})
        self.assertEqual(result.status, 0)


class Aliases(WineTest):
    """Wine (8.0) gives every name that is no valid 8.3 name an alias of its
    own making (LONGF~AB.TXT), reports it as the entry's alternate name and
    finds the entry by it, without regard to case, as Windows does."""

    def alias(self, name):
        probe = subprocess.run([WINE, PROBE, "alias", name], cwd=self.directory,
                               env=wine_environment(), stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=120)
        alias = probe.stdout.decode("ascii").strip().encode("ascii")
        self.assertNotEqual(alias, b"", "Wine reports no 8.3 alias for " + name)
        return alias

    def test_a_final_name_that_is_an_alias_is_passed_over(self):
        self.make_tree(["LONGFILENAME.TXT", "LONGDIRECTORY/README.TXT", "SHORT~1.TXT"])
        file_alias = self.alias("LONGFILENAME.TXT")
        directory_alias = self.alias("LONGDIRECTORY")
        cases = [
            (b"lowren -fd " + b" ".join([file_alias, model.lower(file_alias), directory_alias]),
             []),
            # An alias in the prefix names the directory, as its own name would.
            (b"lowren " + directory_alias + b"\\README.TXT",
             [(directory_alias + b"\\README.TXT", directory_alias + b"\\readme.txt")]),
            # The entries' own names, one of them of the form of an alias.
            (b"lowren -d LONGFILENAME.TXT LONGDIRECTORY SHORT~1.TXT",
             [(b"LONGFILENAME.TXT", b"longfilename.txt"), (b"LONGDIRECTORY", b"longdirectory"),
              (b"SHORT~1.TXT", b"short~1.txt")]),
        ]
        for line, requests in cases:
            with self.subTest(line=line):
                result = self.lowren(line)
                self.assertEqual(result.requests, requests)
                self.assertEqual(result.status, 0)


class DriveRoots(WineTest):
    def test_a_drive_root_counts_as_an_existing_directory(self):
        # A root has no entry that a search could find; its full path is a
        # letter, a colon and a backslash on a drive the system knows.
        # "\" is the root of the current drive, Z:.
        self.assertFalse(os.path.exists(os.path.join(PREFIX, "dosdevices", "q:")))
        # A root has no final name: its request is a rename with no effect.
        result = self.lowren(b"lowren -d Z:\\ C:\\ \\ Q:\\ Z:")
        self.assertEqual(result.requests, [(b"Z:\\", b"Z:\\"), (b"C:\\", b"C:\\"), (b"\\", b"\\")])
        # Every name but the bare drive is looked up first.
        self.assertEqual(result.searches, [b"Z:\\", b"C:\\", b"\\", b"Q:\\"])
        result = self.lowren(b"lowren -D z:\\")
        self.assertEqual(result.requests, [(b"z:\\", b"z:\\")])
        result = self.lowren(b"lowren Z:\\")
        self.assertEqual(result.requests, [])


class LongNames(WineTest):
    def test_names_longer_than_263_bytes_are_passed_over(self):
        name = "B" * 255  # the longest name of a Linux directory entry
        self.make_tree([name, "DDDDDDDD/" + name])
        long_name = b"DDDDDDDD\\" + name.encode()  # 264 bytes
        lines = [
            b"lowren -f " + long_name,
            b"lowren -f DDDDDDDD\\B*",  # a match of 264 bytes
            b"lowren -f " + b"A" * 300,
            b"lowren -f " + b"A" * 300 + b"*",
            b"lowren -" + b"f" * 300,
        ]
        for line in lines:
            with self.subTest(line=line[:24]):
                result = self.lowren(line)
                self.assertEqual(result.requests, [])
                self.assertEqual(result.stdout + result.stderr, b"")
                self.assertEqual(result.status, 0)
        result = self.lowren(b"lowren B*")
        self.assertEqual(result.requests, [(name.encode(), model.lower(name.encode()))])


if __name__ == "__main__":
    unittest.main()
