"""lowren-tree killed with SIGKILL on the kernel's own media, then undone,
in user-mode Linux 6.12 (killed_guest.py runs inside): on vfat and exFAT,
held by strace exactly between the two steps of a change of case (the
first step onto a temporary name returned, or the second beginning) and
killed there, with one worker and with eight; on vfat and on an SMB3
share that ignores case, killed at random moments drawn over the span of
a whole run. Each trial is a fresh random tree drawn from its seed, and
after `lowren-tree --undo` it must be the tree it was, by name, content
and inode (names and contents on the share), with no temporary name left. The images pass their checkers
after the guest powered off."""

import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import harness  # noqa: E402
import media  # noqa: E402
import test_kernel_media  # noqa: E402
import uml  # noqa: E402

GUEST_SECONDS = 1200

# (name, mount type, mkfs command (the image's path is appended), image
# size in MB, checker).
MEDIA = [
    ("vfat", "vfat", ["mkfs.fat", "-F", "32"], 64, media.CHECKERS["fat"]),
    ("exfat", "exfat", ["mkfs.exfat"], 64, media.CHECKERS["exfat"]),
]
BETWEEN_STEPS = ["vfat", "exfat"]
# Random kills on vfat and on the share that ignores case (Samba in the
# guest), where a kill can end a rename that the server made but the cifs
# client never saw done.
AT_RANDOM = ["vfat", "smb-ci"]
# Whether the trees are compared by inode as well: the cifs client numbers
# the share's entries itself, anew after a rename (measured: a run and its
# undo, nothing killed, gave every entry back under another number).
BY_INODE = {"vfat": True, "exfat": True, "smb-ci": False}

# Per medium, number of workers and moment; of this many entries each.
STEP_TRIALS = 2
STEP_ENTRIES = 20
# Per medium and number of workers.
RANDOM_TRIALS = 5
RANDOM_ENTRIES = 200
# How long strace holds each rename: the guest's clock is slow.
DELAY_SECONDS = 0.3

NO_RUN = "lowren-tree: no run to undo: "


def undo_faults(trial, quiet=True):
    """What was wrong with the undo of a killed run, as a list: empty where
    the undo gave back the tree, with no temporary name left, and said
    nothing (`quiet`: else its output is not judged), or said there was no
    run to undo of a run killed before its journal held a record, which
    renamed nothing."""
    undo = trial["undo"]
    faults = []
    if undo["stderr"].startswith(NO_RUN):
        if undo["status"] != 1:
            faults.append(f"no run to undo, with exit status {undo['status']}")
        if trial.get("cut"):
            faults.append("no run to undo, yet the run changed names")
    elif undo["status"] != 0 or undo["stderr"] or (quiet and undo["stdout"]):
        faults.append(f"the undo's exit status {undo['status']}, output {undo['stdout']!r}, "
                      f"errors {undo['stderr']!r}")
    faults += trial["differences"]
    faults += [f"a temporary name left: {name}" for name in trial["left"]]
    return faults


class KernelKilled(uml.GuestTestCase):

    GUEST_SCRIPT = os.path.join(HERE, "killed_guest.py")
    GUEST_SECONDS = GUEST_SECONDS

    GUEST_TOOLS = [("strace", "strace")]

    @classmethod
    def missing_requirement(cls):
        return test_kernel_media.missing_requirement()

    @classmethod
    def guest_config(cls):
        """The guest's configuration but for its work folder and media."""
        return {"tree_program": os.path.abspath(harness.tree_program()),
                "between_steps": BETWEEN_STEPS, "at_random": AT_RANDOM,
                "step_trials": STEP_TRIALS, "step_entries": STEP_ENTRIES,
                "random_trials": RANDOM_TRIALS, "random_entries": RANDOM_ENTRIES,
                "delay_seconds": DELAY_SECONDS, "by_inode": BY_INODE}

    @classmethod
    def guest_setup(cls):
        harness.program()
        cls.images = [uml.image(cls.work, name, size_mb, mkfs)
                      for name, _, mkfs, size_mb, _ in MEDIA]
        media_config = [{"name": name, "device": uml.device(number), "type": file_system}
                        for number, (name, file_system, _, _, _) in enumerate(MEDIA)]
        return dict(cls.guest_config(), work=cls.work, media=media_config), cls.images

    def assertUndone(self, trial):
        self.assertEqual(undo_faults(trial), [])

    def test_killed_between_the_steps_then_undone(self):
        for medium in BETWEEN_STEPS:
            trials = self.results["between_steps"][medium]
            self.assertEqual(len(trials), 2 * 2 * STEP_TRIALS)
            for trial in trials:
                with self.subTest(medium=medium, jobs=trial["jobs"], moment=trial["moment"],
                                  seed=trial["seed"]):
                    self.assertTrue(trial["killed"], "the run never reached its change")
                    self.assertEqual(trial["status"], -9)
                    self.assertNotEqual(trial["left_by_kill"], [],
                                        "killed between the steps, yet no temporary name")
                    self.assertUndone(trial)

    def check_killed_at_random_moments(self, medium):
        found = self.results["at_random"][medium]
        for measured in found["measured"]:
            with self.subTest(whole_run=measured["seconds"]):
                self.assertEqual(measured["run"], {"status": 0, "stdout": "", "stderr": ""})
                self.assertUndone(measured)
        for jobs in ("1", "8"):
            trials = [trial for trial in found["trials"] if trial["jobs"] == jobs]
            self.assertEqual(len(trials), RANDOM_TRIALS)
            for trial in trials:
                with self.subTest(jobs=jobs, seed=trial["seed"]):
                    self.assertUndone(trial)
            with self.subTest(jobs=jobs):
                self.assertTrue(any(trial["cut"] for trial in trials),
                                "no run was killed after its first rename")

    def test_killed_at_random_moments_on_vfat_then_undone(self):
        self.check_killed_at_random_moments("vfat")

    def test_killed_at_random_moments_on_the_share_then_undone(self):
        self.check_killed_at_random_moments("smb-ci")

    def test_each_image_passes_its_check(self):
        for (name, _, _, _, checker), image in zip(MEDIA, self.images):
            with self.subTest(medium=name):
                checked = subprocess.run(checker + [image], capture_output=True,
                                         stdin=subprocess.DEVNULL, timeout=120)
                self.assertEqual(checked.returncode, 0,
                                 (checked.stdout + checked.stderr).decode(errors="replace"))


if __name__ == "__main__":
    unittest.main()
