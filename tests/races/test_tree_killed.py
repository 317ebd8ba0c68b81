"""lowren-tree killed with SIGKILL exactly between the two steps of a
change of case, then undone. On a disk folder made to look like FAT (a
preload has fstatfs report the kernel FAT driver's type, and the exclusive
rename find the new spelling of a name taken, as FAT's does) every change
of case goes by way of a temporary name; strace holds the program as the
first step has returned or as the second begins, and where the exclusive
rename answers EINVAL, as the first step's second link of a file has been
made, at a change drawn by
the trial's seed, and the program is killed there, with one worker and
with eight. The kill leaves the temporary name; lowren-tree --undo must then
give back the tree as it was, by name, content and inode, with no
temporary name left."""

import os
import random
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import harness  # noqa: E402
import killing  # noqa: E402
import trees  # noqa: E402
from test_delays import failing_calls, require_strace  # noqa: E402

# Trials per number of workers and moment; each draws its tree and the
# change at which it is killed from its seed.
TRIALS = 4
ENTRIES = 30


class KilledBetweenTheSteps(unittest.TestCase):

    maxDiff = None

    def setUp(self):
        require_strace()
        self.program = harness.tree_program()
        self.work = tempfile.mkdtemp(prefix="lowren-killed-")
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)

    def trial(self, jobs, moment, seed):
        rng = random.Random(seed)
        folder = os.path.join(self.work, f"{jobs}-{seed}")
        trees.random_tree(folder, rng, entries=ENTRIES)
        before = trees.snapshot(folder)
        change = rng.randint(1, killing.changes_in_two_steps(folder, moment))
        # Where the moment is one of a move without the exclusive rename,
        # that rename answers EINVAL, but for the first try onto the new
        # spelling.
        rules = "fstatfs=msdos renameat2=fat"
        if moment in killing.WITHOUT_EXCLUSIVE_RENAME:
            rules += " renameat2=EINVAL"
        preload, env = failing_calls(rules)
        env["XDG_STATE_HOME"] = folder + ".state"
        status, killed = killing.kill_between_steps(
            [self.program, "-j", jobs, "-fd", "T"], folder, change, moment, env=env,
            preload=preload)
        self.assertTrue(killed, f"the run never reached change {change}")
        self.assertEqual(status, -9)
        self.assertNotEqual(killing.temporary_names(folder), [],
                            "killed between the steps, yet no temporary name")
        undo_env = dict(env, LD_PRELOAD=preload, ASAN_OPTIONS=":".join(filter(None, [
            env.get("ASAN_OPTIONS", ""), "verify_asan_link_order=0"])))
        self.assertEqual(harness.run_tree(["--undo"], folder, env=undo_env), (b"", b"", 0))
        self.assertEqual(trees.snapshot_differences(before, trees.snapshot(folder)), [])
        self.assertEqual(killing.temporary_names(folder), [])

    def test_killed_between_the_steps_then_undone(self):
        for jobs in ("1", "8"):
            for moment in killing.MOMENTS:
                for trial in range(TRIALS):
                    seed = 100 * int(jobs) + 10 * killing.MOMENTS.index(moment) + trial
                    with self.subTest(jobs=jobs, moment=moment, seed=seed):
                        self.trial(jobs, moment, seed)


def load_tests(loader, tests, pattern):
    # The portable build makes no change in two steps.
    if harness.is_portable_build():
        return harness.leave_out(tests, {"test_killed_between_the_steps_then_undone"})
    return tests


if __name__ == "__main__":
    unittest.main()
