"""Races of the built program with other processes on kernel media, in
user-mode Linux 6.12 (races_guest.py runs inside): the race cases of the
kernel FAT test on kernel exFAT, and on SMB3 shares served by Samba (one
that ignores case, one that tells it apart) with the adversary in the
server's own folder or on a second client of the share. At each moment of
every step (under strace) another process takes the new name, puts a file
or a directory with a file in place of the program's own empty directory,
or moves the entry away and puts its own in its place; and in racing
trials of many names it keeps taking the lower-case spelling of the name a
few places ahead of the program. Afterwards every file must be there
exactly once, by content, under a name it may have, with no temporary
name left: on a share, where the exclusive rename only checks the client's
cache, nothing of the adversary's may be replaced. The exFAT image holds,
after a read-only remount, what the runs left, and its checker finds
nothing to repair after the guest powered off."""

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

# Racing trials per option set (lowren '*', -d '*'), share and adversary,
# of this many names each: a few seconds each in the guest (Samba looks a
# name up in a folder that ignores case by reading the folder).
TRIALS = 1
NAMES = 150


class KernelRaces(uml.GuestTestCase):

    GUEST_SCRIPT = os.path.join(HERE, "races_guest.py")
    
    GUEST_TOOLS = [("strace", "strace")]

    @classmethod
    def missing_requirement(cls):
        return test_kernel_media.missing_requirement()

    @classmethod
    def guest_setup(cls):
        cls.image = uml.image(cls.work, "exfat", 64, ["mkfs.exfat"])
        config = {"program": os.path.abspath(harness.program()), "work": cls.work,
                  "exfat": uml.device(0), "explore": True, "trials": TRIALS,
                  "names": NAMES}
        return config, [cls.image]

    def test_races_at_every_moment(self):
        self.assertTrue(self.results["races"], "the guest explored no races")
        for race in self.results["races"]:
            with self.subTest(race["title"]):
                if race["failures"]:
                    self.fail("\n\n".join(race["failures"]))
                sys.stderr.write("\n  " + race["summary"] + "\n")

    def test_the_exfat_image_after_the_races(self):
        self.assertEqual(self.results["exfat_after_remount"], [], "after a remount")
        checker = media.CHECKERS["exfat"] + [self.image]
        checked = subprocess.run(checker, capture_output=True, stdin=subprocess.DEVNULL,
                                 timeout=120)
        self.assertEqual(checked.returncode, 0,
                         (checked.stdout + checked.stderr).decode(errors="replace"))

    def test_racing_trials_on_shares(self):
        self.assertTrue(self.results["trials"], "the guest ran no trials")
        for trial in self.results["trials"]:
            with self.subTest(trial["title"]):
                sys.stderr.write(f"\n  {trial['title']}: {trial['files']} files, "
                                 f"{trial['attacks']} names the adversary tried to take, "
                                 f"{len(trial['problems'])} problems ({trial['seconds']} s)\n")
                self.assertEqual((trial["status"], trial["output"]), (0, ""))
                self.assertEqual(trial["problems"], [])


if __name__ == "__main__":
    unittest.main()
