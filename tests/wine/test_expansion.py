"""Wildcard expansion by the real lowren.exe over Wine's directory search:
which arguments are expanded, the prefix each match keeps, and the order of
the matches. With the f option every file is renamed, so the rename requests
show the expanded names in the order of the final argument vector."""

import unittest

from wine_harness import WineTest, windows_path
import model


def renamed(names):
    """The rename requests for `names` under -f."""
    return [(name, model.new_name(name, separators=model.WINDOWS_SEPARATORS)) for name in names]


class Ordering(WineTest):
    def test_matches_are_sorted_without_regard_to_case(self):
        # Wine 8.0 lists a directory sorted already, but in its own order:
        # it compares letters in upper case, so "[" and "_" come after "Z".
        self.make_tree(["a", "B1", "Z", "[", "_X", "~X"])
        result = self.lowren(b"lowren -f *")
        expected = [b"[", b"_X", b"a", b"B1", b"Z", b"~X"]
        self.assertNotEqual([name for name in result.found[0] if name not in (b".", b"..")],
                            expected, "the fixture does not tell the two orders apart")
        self.assertEqual(result.requests, renamed(expected))

    def test_names_equal_without_regard_to_case_keep_the_exchange_order(self):
        self.make_tree(["B1", "a", "b1", "A", "C"])
        result = self.lowren(b"lowren -f *")
        reported = [name for name in result.found[0] if name not in (b".", b"..")]
        self.assertEqual(sorted(reported), [b"A", b"B1", b"C", b"a", b"b1"])
        self.assertEqual(result.requests, renamed(model.exchange_sort(reported)))

    def test_each_pattern_is_sorted_on_its_own(self):
        self.make_tree(["B2", "b1", "A2", "a1"])
        result = self.lowren(b"lowren -f B* A*")
        self.assertEqual(result.requests, renamed([b"b1", b"B2", b"a1", b"A2"]))


class WhatIsExpanded(WineTest):
    def setUp(self):
        super().setUp()
        self.make_tree(["A.TXT", "b.txt", "C.DOC", "SUB/D.TXT"])

    def test_an_argument_that_begins_with_a_double_quote_is_not_expanded(self):
        result = self.lowren(b'lowren -f "*.TXT"')
        self.assertEqual(result.searches, [])
        self.assertEqual(result.requests, [])

    def test_a_pattern_quoted_only_in_part_is_expanded(self):
        result = self.lowren(b'lowren -f *".TXT"')
        self.assertEqual(result.searches[0], b"*.TXT")
        self.assertEqual(result.requests, renamed([b"A.TXT", b"b.txt"]))

    def test_a_pattern_that_matches_nothing_keeps_its_split_text(self):
        result = self.lowren(b'lowren -f x"*"y *.XYZ')
        # Searched once each, at start-up, without the double quotes; never
        # looked up as names afterwards.
        self.assertEqual(result.searches, [b"x*y", b"*.XYZ"])
        self.assertEqual(result.requests, [])
        self.assertEqual(result.status, 0)

    def test_a_colon_after_the_second_byte_stops_the_search(self):
        result = self.lowren(b"lowren -f x:y:*.TXT SUB:*.TXT")
        self.assertEqual(result.searches, [])
        self.assertEqual(result.requests, [])

    def test_dot_entries_are_left_out_hidden_ones_and_directories_are_not(self):
        result = self.lowren(b"lowren -d .*")
        self.assertEqual(result.found[0], [b".", b".."])
        self.assertEqual(result.requests, [])
        self.make_tree([".HIDDEN", ".DIR/"])
        result = self.lowren(b"lowren -d .*")
        self.assertEqual(result.requests, renamed([b".DIR", b".HIDDEN"]))
        result = self.lowren(b"lowren -d S*")
        self.assertEqual(result.requests, renamed([b"SUB"]))


class Prefixes(WineTest):
    def test_each_match_keeps_the_prefix_as_written(self):
        self.make_tree(["SUB/B.TXT", "SUB/A.TXT", "SUB/C.DOC", "E.TXT"])
        absolute = windows_path(self.directory)
        prefixes = [
            b"SUB\\",
            b"SUB/",
            b"Z:",  # the current directory of drive Z:, which is the fixture
            b"Z:SUB\\",
            absolute + b"\\SUB\\",
            absolute[2:] + b"\\SUB/",  # from the root of the current drive
        ]
        for prefix in prefixes:
            with self.subTest(prefix=prefix):
                result = self.lowren(b"lowren -f " + prefix + b"*.TXT")
                names = [b"E.TXT"] if prefix == b"Z:" else [b"A.TXT", b"B.TXT"]
                self.assertEqual(result.requests, renamed([prefix + name for name in names]))


if __name__ == "__main__":
    unittest.main()
