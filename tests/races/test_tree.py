"""lowren-tree while another process swaps a folder of the tree for a
symbolic link to a folder outside it: held by strace at the moment it opens
the folder, or while it reads the folder's listing, the other process moves
the folder away and puts the link in its place. The walk must never enter
the link's target, and a folder it holds open is walked where it went, its
path text never opened again."""

import os
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import harness  # noqa: E402
import tracing  # noqa: E402
from test_delays import require_strace  # noqa: E402


def names(root):
    """Every path below `root`, relative, sorted."""
    found = []
    for directory, folders, files in os.walk(root):
        for name in folders + files:
            found.append(os.path.relpath(os.path.join(directory, name), root))
    return sorted(found)


class FolderSwappedForALink(unittest.TestCase):
    JOBS = "1"

    def setUp(self):
        require_strace()
        self.program = harness.tree_program()
        self.work = tempfile.mkdtemp(prefix="lowren-tree-race-")
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        harness.make_tree(self.work, ["T/A.TXT", "T/SUB/INNER.TXT", "T/SUB/DEEP/X.TXT",
                                      "OUTSIDE/SECRET.TXT", "OUTSIDE/KEEP/"])
        self.swapped = False

    def swap(self):
        """Moves T/SUB to AWAY and puts a link to OUTSIDE in its place."""
        os.rename(os.path.join(self.work, "T/SUB"), os.path.join(self.work, "AWAY"))
        os.symlink(os.path.join(self.work, "OUTSIDE"), os.path.join(self.work, "T/SUB"))
        self.swapped = True
        return True

    def is_about_sub(self, stop):
        return any(name == b"SUB" for _, name in stop.named()) and not self.swapped

    def run_traced(self, delays, on_stop):
        run = tracing.traced_run([self.program, "-j", self.JOBS, "-d", "T"], self.work,
                                 delays=delays, on_stop=on_stop)
        self.assertTrue(self.swapped, "the swap never came")
        self.assertEqual(run.missed, [], "the swap ended after the call went on")
        return run

    def test_swapped_just_before_the_folder_is_opened(self):
        def at_open(stop, phase):
            return self.is_about_sub(stop) and self.swap()

        run = self.run_traced([("openat", "entry", None)], at_open)
        self.assertEqual(run.status, 0, run.output)
        # The link took the folder's place and is renamed as one; neither
        # its target nor the folder moved away is entered.
        self.assertEqual(names(os.path.join(self.work, "OUTSIDE")), ["KEEP", "SECRET.TXT"])
        self.assertEqual(names(os.path.join(self.work, "AWAY")),
                         ["DEEP", "DEEP/X.TXT", "INNER.TXT"])
        self.assertEqual(names(os.path.join(self.work, "t")), ["a.txt", "sub"])
        self.assertTrue(os.path.islink(os.path.join(self.work, "t/sub")))

    def test_swapped_while_the_open_folder_is_read(self):
        def at_listing(stop, phase):
            # The listing of SUB, read through a descriptor of its own.
            return (stop.name == "getdents64" and b"/T/SUB" in stop.arguments.encode()
                    and self.swap())

        run = self.run_traced([("getdents64", "entry", None)], at_listing)
        self.assertEqual(run.status, 0, run.output)
        # The folder held open is walked where it went, by its descriptor:
        # its entries are renamed there; the link is renamed, not entered.
        self.assertEqual(names(os.path.join(self.work, "OUTSIDE")), ["KEEP", "SECRET.TXT"])
        self.assertEqual(names(os.path.join(self.work, "AWAY")),
                         ["deep", "deep/x.txt", "inner.txt"])
        self.assertEqual(names(os.path.join(self.work, "t")), ["a.txt", "sub"])


class FolderSwappedForALinkFourWorkers(FolderSwappedForALink):
    """The same with four workers: SUB is entered on whichever takes it."""
    JOBS = "4"


if __name__ == "__main__":
    unittest.main()
