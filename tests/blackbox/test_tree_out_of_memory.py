"""lowren-tree when memory runs out: each allocation call of a run in turn
is made to fail by the preloaded allocator (tests/preload/failing_malloc.c),
until a run makes fewer calls than the one that should fail.

A failure while the PATHs are split ends the run as lowren's does: the
57 bytes of its message, status 255, nothing done. Every later failure
stops the walk: status 1, the lines of the
run up to that moment, then one line naming where it stopped, and a tree in
which every rename that was done is whole and nothing after it was done:
the tree the run's own rename lines give when applied to the fixture. The
fixture has two PATHs (so the survey of PATHs allocates too), folders at
three depths, a clash and a protected file; the same tree is taken again
from a list of its entries (--files0-from), whose reading allocates too."""

import os
import re
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import harness  # noqa: E402
import lines  # noqa: E402
import model  # noqa: E402
from test_out_of_memory import PRELOAD, FailedCall, require_preload  # noqa: E402

MOST_CALLS = 2000

FIXTURE = (["T/README.TXT", "T/readme.txt", "T/Mixed.Txt", "T/SUB/A.TXT", "T/SUB/DEEP/B.TXT",
            "T/SUB/DEEP/C/", "U/X.TXT", "U/Y/"]
           + [f"T/MANY/FILE{i:03}.TXT" for i in range(300)])
# One worker: its lines stop where the walk stops. (Several hold their
# lines, and allocate for them, in their own order.)
ARGUMENTS = ["-j", "1", "-dv", "T", "U"]
# Entries of the fixture, deepest first as find -depth lists them, and one
# longer than the room first made for an entry (missing: a line more).
LIST = b"".join(name.encode().rstrip(b"/") + b"\0" for name in sorted(
    FIXTURE[:8] + FIXTURE[-3:] + ["T/SUB/DEEP", "T/SUB", "T/MANY", "T", "U", "T/" + "L" * 300],
    key=lambda name: -name.count("/")))
STOPPED = re.compile(rb"lowren-tree: [^\n]*: out of memory: stopped here; this entry, what "
                     rb"follows it in the walk and the PATHs after it were left as they are\n")
# The same, in a run that takes a list.
LIST_STOPPED = re.compile(rb"lowren-tree: [^\n]*: out of memory: stopped here; this entry, and "
                          rb"the entries after it in the list, were left as they are\n"
                          rb"|lowren-tree: LIST: entry \d+: out of memory; entries from there on "
                          rb"were not done\n"
                          rb"|lowren-tree: LIST: out of memory; nothing was done\n")


class TreeOutOfMemory(unittest.TestCase):

    maxDiff = None

    @classmethod
    def setUpClass(cls):
        harness.tree_program()
        require_preload()

    def make_fixture(self, root, listed):
        os.mkdir(root)
        harness.make_tree(root, FIXTURE)
        if listed:
            with open(os.path.join(root, "LIST"), "wb") as f:
                f.write(LIST)

    def run_failing(self, n, work, arguments, listed):
        root = os.path.join(work, f"run-{n}")
        self.make_fixture(root, listed)
        report = os.path.join(work, f"report-{n}")
        env = dict(os.environ, LD_PRELOAD=PRELOAD, FAILING_MALLOC_AT=str(n),
                   FAILING_MALLOC_REPORT=report)
        outcome = harness.run_tree(arguments, root, env=env)
        return outcome, harness.read_tree(root), FailedCall(report)

    def test_each_allocation_failing_in_turn(self):
        self.check_each_allocation(ARGUMENTS, listed=False)

    def test_each_allocation_failing_in_turn_with_a_list(self):
        self.check_each_allocation(["-j", "1", "-dv", "--files0-from=LIST"], listed=True)

    def check_each_allocation(self, arguments, listed):
        with tempfile.TemporaryDirectory(prefix="lowren-tree-oom-") as work:
            normal, normal_tree, _ = self.run_failing(0, work, arguments, listed)
            self.assertEqual(normal[2], 2)
            normal_lines = normal[0].split(b"\n")
            untouched = os.path.join(work, "untouched")
            self.make_fixture(untouched, listed)
            normal_untouched_tree = harness.read_tree(untouched)
            stops = 0
            argument_stops = 0
            for n in range(1, MOST_CALLS):
                (output, error, status), tree, failed = self.run_failing(n, work, arguments,
                                                                         listed)
                if failed.number is None:
                    break
                with self.subTest(str(failed)):
                    self.assertFalse(failed.before_main(), "nothing allocates before main")
                    if status == 255:
                        # While the PATHs are split and converted, as lowren
                        # builds its arguments: lowren's own message, and
                        # nothing done.
                        self.assertTrue(failed.while_building_arguments(), str(failed))
                        self.assertEqual((output, error), (b"", model.OUT_OF_MEMORY))
                        self.assertEqual(tree, normal_untouched_tree)
                        argument_stops += 1
                        continue
                    self.assertEqual(status, 1)
                    stop = (LIST_STOPPED if listed else STOPPED).search(error)
                    self.assertIsNotNone(stop, error)
                    self.assertEqual(error[stop.end():], b"")
                    self.assertTrue(normal[1].startswith(error[:stop.start()]))
                    done = output.split(b"\n")
                    self.assertEqual(done[:-1], normal_lines[:len(done) - 1])
                    # The fixture with the lines applied: every rename whole.
                    replay = os.path.join(work, f"replay-{n}")
                    self.make_fixture(replay, listed)
                    for old, new in lines.rename_lines(output, reasons_too=True):
                        os.rename(os.path.join(os.fsencode(replay), old),
                                  os.path.join(os.fsencode(replay), new))
                    self.assertEqual(tree, harness.read_tree(replay))
                    stops += 1
            else:
                self.fail(f"still failing calls after {MOST_CALLS}")
            self.assertGreater(stops, 5)
            self.assertGreater(argument_stops, 0)
            self.assertNotEqual(normal_tree, harness.read_tree(os.path.join(work, "replay-1")))


if __name__ == "__main__":
    unittest.main()
