"""How the tests take their mounts down (tests/support/mounts.py): by mount
id, wherever a rename has moved the mount point since, and a temporary
folder only once nothing is mounted below it, so that its removal never
reaches into a file system mounted there. Needs root, for the mounts."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import mounts  # noqa: E402


class MountsUndone(unittest.TestCase):

    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("mounts need root")
        self.work = tempfile.mkdtemp(prefix="lowren-mounts-")
        self.addCleanup(mounts.remove_folder, self.work)

    def mounted_ids(self):
        return {mount_id for mount_id, _ in mounts.mount_table()}

    def test_a_mount_whose_folder_was_renamed_is_taken_down(self):
        # As lowren-tree renames T, which holds the mount point T/M, to t.
        target = os.path.join(self.work, "T", "M")
        os.makedirs(target)
        fixture = unittest.TestCase()
        mount_id = mounts.mount(fixture, ["-t", "tmpfs", "tmpfs"], target)
        self.assertIn(mount_id, self.mounted_ids())
        os.rename(os.path.join(self.work, "T"), os.path.join(self.work, "t"))
        self.assertEqual(mounts.mounts_below(self.work), [mount_id])
        fixture.doCleanups()
        self.assertNotIn(mount_id, self.mounted_ids())
        self.assertEqual(mounts.mounts_below(self.work), [])

    def test_a_folder_is_removed_without_reaching_into_its_mounts(self):
        # A folder bound below the temporary folder, and a mount on top of
        # that: both go, the one on top first, and what the bound folder
        # holds stays.
        kept = tempfile.mkdtemp(prefix="lowren-kept-")
        self.addCleanup(mounts.remove_folder, kept)
        with open(os.path.join(kept, "FILE"), "w") as f:
            f.write("kept")
        os.makedirs(os.path.join(kept, "TOP"))
        folder = tempfile.mkdtemp(prefix="lowren-removed-", dir=self.work)
        bound = os.path.join(folder, "A B")  # a blank, as mountinfo escapes it
        os.mkdir(bound)
        fixture = unittest.TestCase()
        mounts.mount(fixture, ["--bind", kept], bound)
        mounts.mount(fixture, ["-t", "tmpfs", "tmpfs"], os.path.join(bound, "TOP"))
        self.assertEqual(len(mounts.mounts_below(folder)), 2)
        mounts.remove_folder(folder)
        self.assertFalse(os.path.exists(folder))
        self.assertEqual(mounts.mounts_below(self.work), [])
        with open(os.path.join(kept, "FILE")) as f:
            self.assertEqual(f.read(), "kept")
        fixture.doCleanups()  # nothing left to take down: no error

    def test_a_mount_that_fails_raises_what_the_caller_asks(self):
        target = os.path.join(self.work, "missing", "M")
        fixture = unittest.TestCase()
        with self.assertRaises(unittest.SkipTest):
            mounts.mount(fixture, ["-t", "tmpfs", "tmpfs"], target)
        with self.assertRaises(AssertionError):
            mounts.mount(fixture, ["-t", "tmpfs", "tmpfs"], target, AssertionError)


if __name__ == "__main__":
    unittest.main()
