"""The rename pass on a real file system: which names change, to what, and
that nothing is replaced, lost or left half done. Names are given
explicitly here; patterns are the expansion tests' business."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import harness  # noqa: E402

LONG_DIRECTORY = "D" * 200  # five of them nest beyond 1000 bytes


def link(name, target):
    """A symbolic link in a tree before or after."""
    return ("link", name, target)


class Renames(harness.TreeTest):

    ROWS = [
        # (title, tree before, arguments, tree after)
        ("upper case becomes lower case", ["README.TXT"], ["README.TXT"],
         [("readme.txt", "README.TXT")]),
        ("a lower-case letter protects", ["ReadMe.TXT"], ["ReadMe.TXT"], ["ReadMe.TXT"]),
        ("f lifts the protection", ["ReadMe.TXT"], ["-f", "ReadMe.TXT"],
         [("readme.txt", "ReadMe.TXT")]),
        ("names without letters", ["1234", "_-.~", "%20"], ["1234", "_-.~", "%20"],
         ["1234", "_-.~", "%20"]),
        ("forced, already lower case", ["readme.txt"], ["-f", "readme.txt"], ["readme.txt"]),
        ("the same name twice", ["README.TXT"], ["README.TXT", "README.TXT"],
         [("readme.txt", "README.TXT")]),
        # Names of the form of an 8.3 alias, here the entries' own names.
        ("names of the form of a short alias", ["A~1.TXT", "LONGF~AB.TXT", "D~1/X"],
         ["-d", "A~1.TXT", "LONGF~AB.TXT", "D~1/X", "D~1/"],
         [("a~1.txt", "A~1.TXT"), ("longf~ab.txt", "LONGF~AB.TXT"), ("d~1/x", "D~1/X")]),

        # Directories: passed over unless asked for, never protected, their
        # contents left as they are.
        ("a directory without d", ["PROJECT/README.TXT"], ["PROJECT"], ["PROJECT/README.TXT"]),
        ("a directory with f only", ["PROJECT/README.TXT"], ["-f", "PROJECT"],
         ["PROJECT/README.TXT"]),
        ("d", ["PROJECT/README.TXT"], ["-d", "PROJECT"],
         [("project/README.TXT", "PROJECT/README.TXT")]),
        ("D", ["PROJECT/README.TXT"], ["-D", "PROJECT"],
         [("Project/README.TXT", "PROJECT/README.TXT")]),
        ("mixed case under d", ["MyDir/"], ["-d", "MyDir"], ["mydir/"]),
        ("lower case under D", ["mydir/"], ["-D", "mydir"], ["Mydir/"]),
        ("punctuation first under D", ["_TMP/", "1ST/"], ["-D", "_TMP", "1ST"],
         ["_tmp/", "1st/"]),
        ("a file under D", ["README.TXT"], ["-D", "README.TXT"], [("readme.txt", "README.TXT")]),

        # Prefixes: the whole argument is tested, only the final name changes.
        ("prefix kept as written", ["DOCS/README.TXT"], ["DOCS/README.TXT"],
         [("DOCS/readme.txt", "DOCS/README.TXT")]),
        ("the file stays in its directory", ["DOCS/README.TXT", "docs/"], ["DOCS/README.TXT"],
         [("DOCS/readme.txt", "DOCS/README.TXT"), "docs/"]),
        ("a lower-case prefix protects", ["docs/README.TXT"], ["docs/README.TXT"],
         ["docs/README.TXT"]),
        ("a lower-case prefix, forced", ["docs/README.TXT"], ["-f", "docs/README.TXT"],
         [("docs/readme.txt", "docs/README.TXT")]),
        ("./ prefix", ["README.TXT"], ["./README.TXT"], [("readme.txt", "README.TXT")]),
        ("double slash", ["SUB/README.TXT"], ["SUB//README.TXT"],
         [("SUB/readme.txt", "SUB/README.TXT")]),
        ("a directory with a prefix under D", ["SUB/DATA/X"], ["-D", "SUB/DATA"],
         [("SUB/data/X", "SUB/DATA/X")]),
        ("a directory with a prefix under d", ["SUB/DATA/"], ["-d", "SUB/DATA"],
         ["SUB/data/"]),
        ("a lower-case prefix under D gets no capital", ["sub/DATA/"], ["-D", "sub/DATA"],
         ["sub/data/"]),
        ("./ prefix under D", ["DATA/"], ["-D", "./DATA"], ["data/"]),
        ("trailing slash under D", ["DIR/X"], ["-D", "DIR/"], [("Dir/X", "DIR/X")]),
        ("trailing slashes under d", ["DIR/"], ["-d", "DIR//"], ["dir/"]),
        ("prefix and trailing slash", ["SUB/DATA/"], ["-D", "SUB/DATA/"], ["SUB/data/"]),
        ("a file with a trailing slash", ["README.TXT"], ["README.TXT/", "-f"],
         ["README.TXT"]),
        ("the directory itself", ["README.TXT"], ["-D", ".", "./", ".."], ["README.TXT"]),
        ("a directory and then a name through it", ["SUB/README.TXT"],
         ["-d", "SUB", "SUB/README.TXT"], [("sub/README.TXT", "SUB/README.TXT")]),
        ("a name through a directory, then the directory", ["SUB/README.TXT"],
         ["-d", "SUB/README.TXT", "SUB"], [("sub/readme.txt", "SUB/README.TXT")]),

        # Clashes: a different entry of the new name is never replaced.
        ("both spellings present", ["README.TXT", "readme.txt"], ["README.TXT"],
         ["README.TXT", "readme.txt"]),
        ("both spellings present, forced", ["README.TXT", "ReadMe.TXT", "readme.txt"],
         ["-f", "ReadMe.TXT", "README.TXT", "readme.txt"],
         ["README.TXT", "ReadMe.TXT", "readme.txt"]),
        ("the first of two takes the name", ["README.TXT", "ReadMe.TXT"],
         ["-f", "ReadMe.TXT", "README.TXT"], [("readme.txt", "ReadMe.TXT"), "README.TXT"]),
        ("a clash, then a free name in the same directory", ["README.TXT", "readme.txt",
                                                             "OTHER.TXT"],
         ["README.TXT", "OTHER.TXT"], ["README.TXT", "readme.txt", ("other.txt", "OTHER.TXT")]),
        ("a file in the way of a directory", ["DOCS/X", "docs"], ["-d", "DOCS"],
         ["DOCS/X", "docs"]),
        ("a directory in the way of a file", ["README", "readme/X"], ["README"],
         ["README", "readme/X"]),
        ("a directory in the way of a directory", ["PROJECT/A", "Project/B"], ["-D", "PROJECT"],
         ["PROJECT/A", "Project/B"]),
        ("a clash through a prefix", ["SUB/README.TXT", "SUB/readme.txt"],
         ["./SUB/README.TXT", "SUB//README.TXT"], ["SUB/README.TXT", "SUB/readme.txt"]),

        # Bytes from 0x80 up are neither converted nor lower-case letters.
        ("high bytes kept", [b"\xc4PFEL", b"\xc3\xa4BC"], [b"\xc4PFEL", b"\xc3\xa4BC"],
         [(b"\xc4pfel", b"\xc4PFEL"), (b"\xc3\xa4bc", b"\xc3\xa4BC")]),
        ("high bytes do not protect", [b"CAF\xe9", b"\xff"], [b"CAF\xe9", b"\xff"],
         [(b"caf\xe9", b"CAF\xe9"), b"\xff"]),
        ("a high first byte under D", [b"\xe9COLE/"], ["-D", b"\xe9COLE"], [b"\xe9cole/"]),
        ("only A-Z change", [b"@[`{Z"], [b"@[`{Z"], [(b"@[`{z", b"@[`{Z")]),

        ("line feeds in names", ["A\nB", "LINE\n", "\nX/"], ["-d", "A\nB", "LINE\n", "\nX"],
         [("a\nb", "A\nB"), ("line\n", "LINE\n"), "\nx/"]),
        ("a name of 255 bytes", ["N" * 251 + ".TXT"], ["N" * 251 + ".TXT"],
         [("n" * 251 + ".txt", "N" * 251 + ".TXT")]),

        # Names far beyond the 263 bytes the Windows build handles.
        ("a file deep down", ["/".join([LONG_DIRECTORY] * 5) + "/README.TXT"],
         ["/".join([LONG_DIRECTORY] * 5) + "/README.TXT"],
         [("/".join([LONG_DIRECTORY] * 5) + "/readme.txt",
           "/".join([LONG_DIRECTORY] * 5) + "/README.TXT")]),
        ("a directory deep down under D", ["/".join([LONG_DIRECTORY] * 6) + "/"],
         ["-D", "/".join([LONG_DIRECTORY] * 6)],
         ["/".join([LONG_DIRECTORY] * 5) + "/" + LONG_DIRECTORY.lower() + "/"]),

        # Symbolic links: one that leads to a directory counts as a directory
        # and is renamed itself; one that leads nowhere is a file.
        ("a link to a directory without d", ["TARGET/X", link("LINKDIR", "TARGET")],
         ["-f", "LINKDIR"], ["TARGET/X", link("LINKDIR", "TARGET")]),
        ("a link to a directory under d", ["TARGET/X", link("LINKDIR", "TARGET")],
         ["-d", "LINKDIR"], ["TARGET/X", link("linkdir", "TARGET")]),
        ("a link to a directory under D", ["TARGET/X", link("LINKDIR", "TARGET")],
         ["-D", "LINKDIR"], ["TARGET/X", link("Linkdir", "TARGET")]),
        ("a dangling link", [link("DANGLING", "NOWHERE")], ["DANGLING"],
         [link("dangling", "NOWHERE")]),
        ("a dangling link under d", [link("DANGLING", "NOWHERE")], ["-d", "DANGLING"],
         [link("dangling", "NOWHERE")]),
        ("a link to itself", [link("LOOP", "LOOP")], ["LOOP"], [link("loop", "LOOP")]),
        ("a link to a file", ["TARGET.TXT", link("FILELINK", "TARGET.TXT")], ["FILELINK"],
         ["TARGET.TXT", link("filelink", "TARGET.TXT")]),
        ("a link in the way", ["README.TXT", link("readme.txt", "NOWHERE")], ["README.TXT"],
         ["README.TXT", link("readme.txt", "NOWHERE")]),

        # Names that name nothing: passed over in silence.
        ("missing and empty names", ["README.TXT"],
         ["NOSUCH", "", "readme.txt", "README.TXT/X", "NO/SUCH", "Q*", "README.?X"],
         ["README.TXT"]),
    ]

    def build(self, entries):
        """make_tree's entries, where link(name, target) makes a symbolic link."""
        for entry in entries:
            if isinstance(entry, tuple) and entry[0] == "link":
                os.symlink(entry[2], os.path.join(self.directory, entry[1]))
            else:
                harness.make_tree(self.directory, [entry])

    def test_rows(self):
        for title, before, arguments, after in self.ROWS:
            with self.subTest(title):
                self.fresh_directory()
                self.build(before)
                self.assertEqual(self.lowren(*arguments), (b"", b"", 0))
                expected = harness.tree_of([entry for entry in after
                                            if not (isinstance(entry, tuple) and len(entry) == 3)])
                for entry in after:
                    if isinstance(entry, tuple) and len(entry) == 3:
                        expected[os.fsencode(entry[1])] = ("link", os.fsencode(entry[2]))
                self.assertTree(expected)


class LongPaths(harness.TreeTest):

    def test_arguments_near_the_path_limit(self):
        # "./" repeated makes an argument as long as wanted that names
        # README.TXT. Up to 4095 bytes it is handled; beyond, it is passed
        # over (the system would refuse it anyway).
        for length, renamed in [(4090, True), (4095, True), (4096, False), (5000, False),
                                (100000, False)]:
            with self.subTest(length=length):
                self.fresh_directory()
                harness.make_tree(self.directory, ["README.TXT"])
                padding = length - len("README.TXT")
                argument = "./" * (padding // 2) + "/" * (padding % 2) + "README.TXT"
                self.assertEqual(self.lowren(argument), (b"", b"", 0))
                self.assertTree(harness.tree_of(
                    [("readme.txt", "README.TXT") if renamed else "README.TXT"]))

    def test_deep_tree_near_the_limit(self):
        # 19 directories of 200 bytes: a real path of 3819 bytes to a file,
        # and the innermost directory under D.
        parts = ["D" * 200] * 19
        prefix = "/".join(parts)
        harness.make_tree(self.directory, [prefix + "/README.TXT"])
        self.assertEqual(self.lowren("-D", prefix + "/README.TXT", prefix), (b"", b"", 0))
        inner = "/".join(parts[:-1]) + "/" + "d" * 200
        self.assertTree(harness.tree_of([(inner + "/readme.txt", prefix + "/README.TXT")]))

    def test_path_longer_than_the_system_takes(self):
        # A real file 25 directories of 200 bytes down: its relative name is
        # over 5000 bytes, more than a system call accepts. Built and checked
        # through directory descriptors.
        part = b"D" * 200
        fd = os.open(self.directory, os.O_RDONLY | os.O_DIRECTORY)
        try:
            for _ in range(25):
                os.mkdir(part, dir_fd=fd)
                inner = os.open(part, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
                os.close(fd)
                fd = inner
            os.close(os.open(b"README.TXT", os.O_WRONLY | os.O_CREAT, dir_fd=fd))
            argument = b"/".join([part] * 25) + b"/README.TXT"
            self.assertEqual(self.lowren("-fD", argument, b"/".join([part] * 25)),
                             (b"", b"", 0))
            self.assertEqual(os.listdir(fd), ["README.TXT"])
        finally:
            os.close(fd)


if __name__ == "__main__":
    unittest.main()
