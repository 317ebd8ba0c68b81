"""lowren-tree killed with SIGKILL, to be undone: the kill itself, either
at a random moment or held by strace exactly between the two steps of a
change of case through a temporary name, and what is left to look at
afterwards (temporary names). Used by the tests on this machine and by the guest of the
user-mode Linux test of killed runs."""

import os
import signal
import subprocess
import time

import tracing

TEMPORARY_PREFIX = b"lowren~."

# Where between the two steps a kill comes: when the first step (onto the
# temporary name) has returned, or as the second (from it) begins.
MOMENTS = ("first step made", "second step begins")


def temporary_names(root):
    """The paths below `root` that carry a temporary name of the program."""
    return sorted(os.path.join(directory, name)
                  for directory, folders, files in os.walk(os.fsencode(root))
                  for name in folders + files if name.startswith(TEMPORARY_PREFIX))


def kill_at_random(argv, cwd, seconds, env=None):
    """Runs `argv` in `cwd` and kills it with SIGKILL after `seconds`;
    returns its exit status (-SIGKILL, or its own when it ended first)."""
    process = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(seconds)
    process.send_signal(signal.SIGKILL)
    return process.wait()


def is_step(stop, moment):
    """True when `stop` is the first step of a change in two steps having
    returned, or the second beginning, as `moment` says."""
    if stop.name not in ("renameat2", "renameat", "rename"):
        return False
    names = [os.path.basename(path) for path in stop.paths()]
    if len(names) < 2:
        return False
    if moment == MOMENTS[0]:
        return names[-1].startswith(TEMPORARY_PREFIX) and stop.value == 0
    return names[0].startswith(TEMPORARY_PREFIX)


def kill_between_steps(argv, cwd, change, moment, env=None, preload=None):
    """Runs `argv` in `cwd` under strace and kills it with SIGKILL, while
    strace holds it, at the `change`-th change of case in two steps (from
    1), at `moment` (one of MOMENTS). Returns the run's exit status and
    whether the kill came."""
    phase = "exit" if moment == MOMENTS[0] else "entry"
    seen = []

    def at_step(stop, stop_phase):
        if stop_phase != phase or not is_step(stop, moment):
            return False
        seen.append(stop)
        if len(seen) != change:
            return False
        os.kill(stop.pid, signal.SIGKILL)
        return True

    delays = [(call, phase, None) for call in ("renameat2", "renameat", "rename")]
    run = tracing.traced_run(argv, cwd, delays=delays, on_stop=at_step, env=env,
                             preload=preload, delay_seconds=0.05)
    return run.status, len(seen) >= change


def changes_in_two_steps(root):
    """How many entries below `root` a lowren-tree -fd run changes: every
    one with an upper-case letter in its own name."""
    return sum(1 for _, folders, files in os.walk(root)
               for name in folders + files if name != name.lower())

