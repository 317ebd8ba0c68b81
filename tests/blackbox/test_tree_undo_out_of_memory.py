"""lowren-tree --undo when memory runs out: each allocation call of an undo
in turn is made to fail by the preloaded allocator
(tests/preload/failing_malloc.c). An undo stopped so says where, with
status 1 (255 while the arguments are built, as lowren), and leaves every
name it put back whole; the run stays the one to undo, and a second undo
gives back the original tree. The fixture has folders at three depths, so
the undo renames folders before the entries inside them."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import harness  # noqa: E402
import model  # noqa: E402
from test_out_of_memory import PRELOAD, FailedCall, require_preload  # noqa: E402
from trees import snapshot  # noqa: E402

MOST_CALLS = 2000
FIXTURE = (["T/README.TXT", "T/SUB/A.TXT", "T/SUB/DEEP/B.TXT", "T/SUB/DEEP/C/", "T/Mixed.Txt"]
           + [f"T/MANY/FILE{i:03}.TXT" for i in range(40)])


class UndoOutOfMemory(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        harness.tree_program()
        require_preload()

    def test_each_allocation_failing_in_turn(self):
        with tempfile.TemporaryDirectory(prefix="lowren-undo-oom-") as work:
            stops = 0
            for n in range(1, MOST_CALLS):
                root = os.path.join(work, f"run-{n}")
                state = os.path.join(work, f"state-{n}")
                os.mkdir(root)
                harness.make_tree(root, FIXTURE)
                original = snapshot(root)
                env = dict(os.environ, XDG_STATE_HOME=state)
                self.assertEqual(harness.run_tree(["-d", "T"], root, env=env)[2], 0)
                report = os.path.join(work, f"report-{n}")
                failing = dict(env, LD_PRELOAD=PRELOAD, FAILING_MALLOC_AT=str(n),
                               FAILING_MALLOC_REPORT=report)
                output, error, status = harness.run_tree(["--undo"], root, env=failing)
                failed = FailedCall(report)
                if failed.number is None:
                    self.assertEqual((error, status), (b"", 0))
                    self.assertEqual(snapshot(root), original)
                    break
                with self.subTest(str(failed)):
                    if status == 255:
                        self.assertEqual((output, error), (b"", model.OUT_OF_MEMORY))
                    else:
                        self.assertEqual(status, 1, error)
                        self.assertIn(b"out of memory", error)
                        stops += 1
                    # What was put back stays; the rest is put back now.
                    self.assertEqual(harness.run_tree(["--undo"], root, env=env)[1:], (b"", 0))
                    self.assertEqual(snapshot(root), original)
            else:
                self.fail(f"still failing calls after {MOST_CALLS}")
            self.assertGreater(stops, 5)


if __name__ == "__main__":
    unittest.main()
