"""Round trips of lowren-tree on SMB3 shares, in user-mode Linux 6.12
(trips_guest.py runs inside): on a share every call is a round trip to
the server, and their number is what a rename costs there. For folders
of 10 and of 40 upper-case files, made in the server's own folder, the
segments the client sent are counted; what one more file costs (the
difference over the 30 files between them, so that the folder's own
opening and listing are left out) is at most 5 on a share that tells case
apart and at most 11 on one that ignores case, where the case changes in
two steps. Every file must then have its lower-case name and its
content, with no temporary name left and nothing on the output. Two
folders check what the count could cost: on the share that tells case
apart, an entry whose lower-case name belongs to another file (both are
left alone, and the entries after it are still renamed); on the one that
ignores case, files whose lower-case names the client was asked for just
before the run (the client may then hold those names for the entries, and
the files must be renamed all the same; the client keeps such a name only
at times, so there are several)."""

import os
import statistics
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import harness  # noqa: E402
import test_kernel_media  # noqa: E402
import uml  # noqa: E402

SMALL = 10
LARGE = 40
# Segments one more renamed file may cost.
LIMITS = {"smb-cs": 5, "smb-ci": 11}


def upper_files(count):
    return [f"FILE{number:03}.TXT" for number in range(count)]


def lowered(names):
    return harness.tree_of([(name.lower(), name) for name in names])


def plain(names):
    return {"entries": names, "looked_up": []}


# A folder of SMALL files then one of LARGE, ROUNDS times: the client's
# requests on a share that ignores case vary by a few percent from run to
# run (it keeps a closed file's handle for a while), so the median of the
# rounds is what is held to the limit.
ROUNDS = 3
COUNTED = [(plain(upper_files(count)), lowered(upper_files(count)), (0, ""))
           for _ in range(ROUNDS) for count in (SMALL, LARGE)]

# Per share: (folder, the tree after the run, exit status and standard
# error, where {folder} stands for the folder's path); the first
# 2 * ROUNDS are counted.
FOLDERS = {
    "smb-cs": COUNTED + [
        (plain(["AAA", "aaa", "BBB", "CCC"]),
         harness.tree_of(["AAA", "aaa", ("bbb", "BBB"), ("ccc", "CCC")]),
         (2, "{folder}/AAA: aaa belongs to another entry\n")),
    ],
    "smb-ci": COUNTED + [
        ({"entries": upper_files(8), "looked_up": ["file002.txt", "file004.txt", "file006.txt"]},
         lowered(upper_files(8)),
         (0, "")),
    ],
}


def decoded(encoded):
    return {name.encode("latin-1"): None if content is None else content.encode("latin-1")
            for name, content in encoded.items()}


class KernelTrips(uml.GuestTestCase):

    GUEST_SCRIPT = os.path.join(HERE, "trips_guest.py")

    GUEST_TOOLS = [("ss", "iproute2")]

    @classmethod
    def missing_requirement(cls):
        return test_kernel_media.missing_requirement()

    @classmethod
    def guest_setup(cls):
        config = {"tree": os.path.abspath(harness.tree_program()), "work": cls.work,
                  "folders": {share: [folder for folder, _, _ in folders]
                              for share, folders in FOLDERS.items()}}
        return config, []

    def test_every_folder_ends_as_the_rules_say(self):
        for share, folders in FOLDERS.items():
            for number, ((folder, wanted, (status, error)), found) in enumerate(
                    zip(folders, self.results["runs"][share])):
                with self.subTest(share=share, folder=folder["entries"][:3]):
                    run = found["run"]
                    path = os.path.join(self.work, "mnt-" + share, f"folder{number}")
                    self.assertEqual((run["status"], run["stdout"], run["stderr"]),
                                     (status, "", error.format(folder=path)))
                    self.assertEqual(decoded(found["tree"]), wanted)

    def test_round_trips_per_renamed_file(self):
        for share, limit in LIMITS.items():
            with self.subTest(share=share):
                runs = self.results["runs"][share][:2 * ROUNDS]
                rounds = [(large["segments"] - small["segments"]) / (LARGE - SMALL)
                          for small, large in zip(runs[0::2], runs[1::2])]
                per_file = statistics.median(rounds)
                sys.stderr.write(f"\n  {share}: segments a file, {SMALL} files against {LARGE}: "
                                 + ", ".join(f"{value:.2f}" for value in rounds)
                                 + f"; median {per_file:.2f}\n")
                self.assertLessEqual(per_file, limit)


if __name__ == "__main__":
    unittest.main()
