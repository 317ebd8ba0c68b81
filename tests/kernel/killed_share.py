"""Kills lowren-tree at random moments on the SMB3 share that ignores case
and undoes each run, in user-mode Linux, for a quick look at what an undo
leaves: the guest of the kernel test of killed runs with the share's
trials alone. Prints each trial's seed and, for a trial whose undo was not
clean, its undo's output, the differences and each temporary name left
(what it is, what the run's kill had left, the journals' records that
name it; of a verbose undo's output only the moves from a temporary
name). Usage: killed_share.py [TRIALS [RESULTS]] (TRIALS per number of
workers; RESULTS names a file for the guest's whole results, as JSON)."""

import json
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import test_kernel_killed  # noqa: E402
import uml  # noqa: E402


def main():
    trials = int(sys.argv[1]) if len(sys.argv) > 1 else 10
    work = tempfile.mkdtemp(prefix="lowren-killed-share-")
    try:
        config = dict(test_kernel_killed.KernelKilled.guest_config(), work=work, media=[],
                      between_steps=[], at_random=["smb-ci"], random_trials=trials,
                      undo_options=["-v"])
        results = uml.boot(work, test_kernel_killed.KernelKilled.GUEST_SCRIPT, config,
                           seconds=test_kernel_killed.KernelKilled.GUEST_SECONDS)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if len(sys.argv) > 2:
        with open(sys.argv[2], "w") as f:
            json.dump(results, f, indent=1)
    failing = 0
    for trial in results["at_random"]["smb-ci"]["trials"]:
        undo = trial["undo"]
        clean = not test_kernel_killed.undo_faults(trial, quiet=False)
        print(f"jobs {trial['jobs']} seed {trial['seed']}: status {trial['status']}, "
              f"cut {trial['cut']}: {'clean' if clean else 'NOT CLEAN'}")
        if not clean:
            failing += 1
            moves = [line for line in undo["stdout"].splitlines() if "lowren~." in line]
            shown = {"undo": {"status": undo["status"], "stderr": undo["stderr"],
                              "moves from a temporary name": moves}}
            shown.update({key: trial.get(key) for key in
                          ("differences", "left_by_the_run", "left_state")})
            print(json.dumps(shown, indent=1))
    print(f"{failing} not clean")
    return 1 if failing else 0


if __name__ == "__main__":
    sys.exit(main())
