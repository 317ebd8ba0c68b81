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

RENAMES = ("renameat2", "renameat", "rename")

# Where between the two steps a kill comes: as the first step (onto the
# temporary name) has returned, or as the second (from it) begins; and,
# where the exclusive rename is not the way, within the first step, as the
# second link of a file under the temporary name has been made.
MOMENTS = ("first step made", "second step begins", "a link under the temporary name made")
WITHOUT_EXCLUSIVE_RENAME = MOMENTS[2:]


def stopping_at(moment):
    """The calls and the phase at which `moment` can come."""
    if moment == MOMENTS[2]:
        return ("linkat", "link"), "exit"
    return RENAMES, "exit" if moment == MOMENTS[0] else "entry"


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
    """True when `stop`, a call of stopping_at(moment), is at `moment`."""
    names = [os.path.basename(path) for path in stop.paths()]
    if not names:
        return False
    if moment == MOMENTS[1]:
        return len(names) > 1 and names[0].startswith(TEMPORARY_PREFIX)
    return names[-1].startswith(TEMPORARY_PREFIX) and stop.value == 0


def kill_between_steps(argv, cwd, change, moment, env=None, preload=None, delay_seconds=0.05):
    """Runs `argv` in `cwd` under strace and kills it with SIGKILL, while
    strace holds it (for `delay_seconds` at each rename), at the `change`-th
    change of case in two steps (from 1), at `moment` (one of MOMENTS).
    Returns the run's exit status and whether the kill came."""
    calls, phase = stopping_at(moment)
    seen = []

    def at_step(stop, stop_phase):
        if stop_phase != phase or stop.name not in calls or not is_step(stop, moment):
            return False
        seen.append(stop)
        if len(seen) != change:
            return False
        os.kill(stop.pid, signal.SIGKILL)
        return True

    delays = [(call, phase, None) for call in calls]
    run = tracing.traced_run(argv, cwd, delays=delays, on_stop=at_step, env=env,
                             preload=preload, delay_seconds=delay_seconds)
    return run.status, len(seen) >= change


def changes_in_two_steps(root, moment=MOMENTS[0]):
    """How many times a lowren-tree -fd run below `root` comes to `moment`:
    once for every entry with an upper-case letter in its own name, of
    files alone at the making of a link."""
    return sum(1 for directory, folders, files in os.walk(root)
               for name in (files if moment == MOMENTS[2] else folders + files)
               if name != name.lower())
