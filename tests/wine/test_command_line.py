"""The raw command line as the program splits it, observed through the real
lowren.exe: argument 0 through the usage text, which names it, and the later
arguments through the status query that the rename pass makes of each name
(one search per argument that holds no wildcard, in order).

An empty raw command line cannot be produced under Wine, which hands the
program its own path instead; that case is left to the unit tests."""

import re
import struct
import unittest

from wine_harness import LOWREN, WineTest
import model


def image_range(path):
    """The addresses that the image of the executable `path` takes when it
    is loaded at its preferred base, from its PE headers."""
    with open(path, "rb") as f:
        image = f.read(4096)
    header = struct.unpack_from("<I", image, 0x3C)[0]
    optional = header + 24
    base = struct.unpack_from("<I", image, optional + 28)[0]
    size = struct.unpack_from("<I", image, optional + 56)[0]
    return range(base, base + size)


_RELAY_CALL = re.compile(r"^[0-9a-f]+:Call KERNEL32\.(\w+)\((.*)\) ret=([0-9a-f]{8})$")


class StartUp(WineTest):
    def test_the_error_mode_is_set_before_anything_else(self):
        # Wine shows no dialog for a drive without a disk, so the calls
        # themselves are watched: Wine's relay trace lists each call into
        # KERNEL32 with the address it returns to, which tells the program's
        # own calls from those of the C run-time DLL.
        self.make_tree(["NAME"])
        result = self.lowren(b"lowren -f N*", channels="+relay")
        program = image_range(LOWREN)
        calls = []
        for line in result.wine_messages.splitlines():
            match = _RELAY_CALL.match(line)
            if match and int(match.group(3), 16) in program:
                calls.append((match.group(1), match.group(2)))
        names = [name for name, _ in calls]
        self.assertIn(("SetErrorMode", "00000001"), calls)  # SEM_FAILCRITICALERRORS
        first = names.index("SetErrorMode")
        self.assertLess(first, names.index("GetCommandLineW"))
        self.assertLess(first, names.index("FindFirstFileW"))
        # Nothing that converts with best fit: the line and the searches
        # come in UTF-16.
        for name in ("GetCommandLineA", "FindFirstFileA", "FindNextFileA"):
            self.assertNotIn(name, names)
        self.assertEqual(result.requests, [(b"NAME", b"name")])


class UsageText(WineTest):
    def test_usage_text_is_written_in_text_mode(self):
        result = self.lowren(b"lowren")
        self.assertEqual(result.stdout, model.usage_text(b"lowren", text_mode=True))
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.status, 1)


class ProgramName(WineTest):
    # (raw command line, argument 0 as the usage text must name it). Where
    # the line goes on with -h, the usage text also shows that the -h became
    # argument 1: otherwise it would be part of the name shown.
    CASES = [
        (b'"Z:\\my dir\\low ren.exe"', b"Z:\\my dir\\low ren.exe"),
        (b'"Z:\\my dir\\lowren.exe"-h', b"Z:\\my dir\\lowren.exe"),
        (b'"Z:\\quoted\\"-h', b"Z:\\quoted\\"),
        (b'"an unclosed name', b"an unclosed name"),
        (b"lowren\t-h", b"lowren"),
        (b'x"y -h', b'x"y'),
        (b'back\\slash\\"q -h', b'back\\slash\\"q'),
        (b" -h", b""),
        (b"low\xe9ren -h", b"low\xe9ren"),
        (b"low\x01-h", b"low"),
        (b"low\x7fren", b"low\x7fren"),
        (b"Z:\\lowren.exe   -h", b"Z:\\lowren.exe"),
    ]

    def test_argument_0_as_the_usage_text_shows_it(self):
        for line, name in self.CASES:
            with self.subTest(line=line):
                result = self.lowren(line)
                self.assertEqual(result.stdout, model.usage_text(name, text_mode=True))
                self.assertEqual(result.status, 1)

    def test_an_argument_may_follow_the_closing_double_quote_directly(self):
        result = self.lowren(b'"Z:\\my dir\\lowren.exe"NAME OTHER')
        self.assertEqual(result.searches, [b"NAME", b"OTHER"])
        self.assertEqual(result.stdout, b"")
        self.assertEqual(result.status, 0)

    def test_unquoted_argument_0_is_expanded_like_any_other(self):
        self.make_tree(["PA.EXE", "PB.EXE"])
        # Both matches: the second becomes argument 1, a name to rename.
        result = self.lowren(b"P?.EXE")
        self.assertEqual(result.stdout, b"")
        self.assertEqual(result.requests, [(b"PB.EXE", b"pb.exe")])
        # One match: it is argument 0, and the usage text names it.
        result = self.lowren(b"PA*")
        self.assertEqual(result.stdout, model.usage_text(b"PA.EXE", text_mode=True))
        # Quoted: never expanded.
        result = self.lowren(b'"P?.EXE"')
        self.assertEqual(result.stdout, model.usage_text(b"P?.EXE", text_mode=True))
        self.assertEqual(result.searches, [])


class LaterArguments(WineTest):
    # (text after the program name and a blank, the arguments it becomes)
    CASES = [
        (b"x\\\\y", [b"x\\\\y"]),
        (b'x\\\\"y z"', [b"x\\y z"]),
        (b'x\\"y', [b'x"y']),
        (b'x\\\\\\"y', [b'x\\"y']),
        (b'x\\\\\\\\"y"', [b"x\\\\y"]),
        (b'"x\\"y"', [b'x"y']),
        (b'"x\\\\" y', [b"x\\", b"y"]),
        (b'"x""y"', [b'x"y']),
        (b'"x""y z"', [b'x"y', b"z"]),
        (b'x""y', [b"xy"]),
        (b'""', [b""]),
        (b'"" x', [b"", b"x"]),
        (b'""""', [b'"']),
        (b'x"y z"w v', [b"xy zw", b"v"]),
        (b'"x y', [b"x y"]),
        (b"a\nb c\rd e\x01f", [b"a\nb", b"c\rd", b"e\x01f"]),
        (b"a  \t b\t\t", [b"a", b"b"]),
        (b"NAME -f", [b"NAME", b"-f"]),
    ]

    def test_splitting(self):
        for text, arguments in self.CASES:
            with self.subTest(text=text):
                result = self.lowren(b"lowren " + text)
                self.assertEqual(result.searches, arguments)
                self.assertEqual(result.stdout, b"")
                self.assertEqual(result.status, 0)


class OptionArgument(WineTest):
    def test_option_argument_that_is_a_pattern_is_expanded_first(self):
        self.make_tree(["-d", "DOCS/"])
        # "-?" matches only the file "-d", which then acts as option d.
        result = self.lowren(b"lowren -? DOCS")
        self.assertEqual(result.stdout, b"")
        self.assertEqual(result.requests, [(b"DOCS", b"docs")])
        # Written with a leading double quote it is not expanded: "?" is no
        # option letter.
        result = self.lowren(b'lowren "-?" DOCS')
        self.assertEqual(result.stdout, model.usage_text(b"lowren", text_mode=True))
        self.assertEqual(result.requests, [])


if __name__ == "__main__":
    unittest.main()
