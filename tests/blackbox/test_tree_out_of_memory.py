"""lowren-tree when memory runs out: each allocation call of a run in turn
is made to fail by the preloaded allocator (tests/preload/failing_malloc.c),
until a run makes fewer calls than the one that should fail.

Every failure after main begins stops the walk: status 1, the lines of the
run up to that moment, then one line naming where it stopped, and a tree in
which every rename that was done is whole and nothing after it was done:
the tree the run's own rename lines give when applied to the fixture. The
fixture has two PATHs (so the survey of PATHs allocates too), folders at
three depths, a clash and a protected file."""

import os
import re
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import harness  # noqa: E402
import lines  # noqa: E402
from test_out_of_memory import FailedCall  # noqa: E402

PRELOAD = os.environ.get("FAILING_MALLOC", "")
MOST_CALLS = 2000

FIXTURE = (["T/README.TXT", "T/readme.txt", "T/Mixed.Txt", "T/SUB/A.TXT", "T/SUB/DEEP/B.TXT",
            "T/SUB/DEEP/C/", "U/X.TXT", "U/Y/"]
           + [f"T/MANY/FILE{i:03}.TXT" for i in range(300)])
ARGUMENTS = ["-dv", "T", "U"]
STOPPED = re.compile(rb"lowren-tree: [^\n]*: out of memory: stopped here; this entry, what "
                     rb"follows it in the walk and the PATHs after it were left as they are\n")


class TreeOutOfMemory(unittest.TestCase):

    maxDiff = None

    @classmethod
    def setUpClass(cls):
        harness.tree_program()
        if not PRELOAD or not os.path.exists(PRELOAD):
            raise unittest.SkipTest("FAILING_MALLOC does not name the preload allocator "
                                    "(sanitizer builds do not build it)")

    def run_failing(self, n, work):
        root = os.path.join(work, f"run-{n}")
        os.mkdir(root)
        harness.make_tree(root, FIXTURE)
        report = os.path.join(work, f"report-{n}")
        env = dict(os.environ, LD_PRELOAD=PRELOAD, FAILING_MALLOC_AT=str(n),
                   FAILING_MALLOC_REPORT=report)
        outcome = harness.run_tree(ARGUMENTS, root, env=env)
        return outcome, harness.read_tree(root), FailedCall(report)

    def test_each_allocation_failing_in_turn(self):
        with tempfile.TemporaryDirectory(prefix="lowren-tree-oom-") as work:
            normal, normal_tree, _ = self.run_failing(0, work)
            self.assertEqual(normal[2], 2)
            normal_lines = normal[0].split(b"\n")
            stops = 0
            for n in range(1, MOST_CALLS):
                (output, error, status), tree, failed = self.run_failing(n, work)
                if failed.number is None:
                    break
                with self.subTest(str(failed)):
                    self.assertFalse(failed.before_main(), "nothing allocates before main")
                    self.assertEqual(status, 1)
                    stop = STOPPED.search(error)
                    self.assertIsNotNone(stop, error)
                    self.assertEqual(error[stop.end():], b"")
                    self.assertTrue(normal[1].startswith(error[:stop.start()]))
                    done = output.split(b"\n")
                    self.assertEqual(done[:-1], normal_lines[:len(done) - 1])
                    # The fixture with the lines applied: every rename whole.
                    replay = os.path.join(work, f"replay-{n}")
                    os.mkdir(replay)
                    harness.make_tree(replay, FIXTURE)
                    for old, new in lines.rename_lines(output, reasons_too=True):
                        os.rename(os.path.join(os.fsencode(replay), old),
                                  os.path.join(os.fsencode(replay), new))
                    self.assertEqual(tree, harness.read_tree(replay))
                    stops += 1
            else:
                self.fail(f"still failing calls after {MOST_CALLS}")
            self.assertGreater(stops, 5)
            self.assertNotEqual(normal_tree, harness.read_tree(os.path.join(work, "replay-1")))


if __name__ == "__main__":
    unittest.main()
