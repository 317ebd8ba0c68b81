"""Runs one race case at every moment that matters: first once under strace
without delays, to see which calls the program makes; then once per moment
(a call and a phase, entry or exit) with that call delayed and an adversary
acting in the delay, each time on a fresh copy of the case's tree. Used by
the tests on this machine and by the guest of the user-mode Linux test."""

import concurrent.futures
import itertools
import os
import threading

import harness
import ledger as ledgers
import model
import tracing

DELAY_SECONDS = 0.1
ATTEMPTS = 4  # a missed window is tried again with twice the delay
# Runs at once: each mostly waits out its delay.
WORKERS = 4

# Calls after which the world may look different to the program: the ones
# that name entries, read directories or fetch the facts of a directory.
WATCHED = tracing.RENAMES + ("newfstatat", "statx", "openat", "faccessat", "faccessat2",
                             "readlinkat", "getdents64", "fstatfs", "statfs", "ioctl",
                             "unlinkat", "unlink", "rmdir")


class Case:
    """`entries`: label -> make_tree entries; `arguments`: the program's
    arguments after argv[0]; `adversary`: a function (ledger, stop, phase)
    -> bool, or a class whose instances are (made fresh for every run);
    `moments`: "renames" (entries of calls that give names), "rename
    phases" (both phases of those calls), "made
    directories" (exits of mkdir calls), "all" (the entry of every watched
    call, both phases of those that give names), "around" (both phases of
    one watched call at a time, the adversary acting at both) or "one run"
    (a single run in which the adversary's own DELAYS are delayed).
    `interrupts`: the adversary sends signals, so the program may end by
    one. `modelled`: without an adversary the names must end as the model of
    the program says."""

    def __init__(self, title, entries, arguments, adversary, moments, force=False, mode=0,
                 interrupts=False, modelled=True):
        self.title = title
        self.interrupts = interrupts
        self.modelled = modelled  # the model (tests/support/model.py) knows no links
        self.entries = entries
        self.arguments = arguments
        self.adversary = adversary
        self.moments = moments
        self.force = force
        self.mode = mode


class Outcome:
    """One run of a case with the adversary at one moment."""

    def __init__(self, moment, run, problems, held, listing):
        self.moment = moment  # (call, phase, occurrence), or None for "one run"
        self.status = run.status
        self.output = run.output
        self.acted = [f"{phase} of {stop!r}" for stop, phase in run.acted]
        self.problems = problems
        self.held = held  # files left under a temporary name, nowhere to go
        self.listing = listing


def moments_of(case, run, roots):
    """For "all": the entry of every watched call, and the exit of every
    call that gives a name (where it failed because the name was taken, the
    program decides next what to do); the exit of any other call is the
    entry of the next one."""
    found = []
    for stop in run.relevant(roots):
        if case.moments == "renames":
            phases = ("entry",) if stop.name in tracing.RENAMES else ()
        elif case.moments == "rename phases":
            phases = ("entry", "exit") if stop.name in tracing.RENAMES else ()
        elif case.moments == "made directories":
            phases = ("exit",) if stop.name in ("mkdirat", "mkdir") else ()
        elif case.moments == "around":
            if stop.name in WATCHED:
                found.append(((stop.name, "entry", stop.occurrence),
                              (stop.name, "exit", stop.occurrence)))
            continue
        elif stop.name in tracing.RENAMES:
            phases = ("entry", "exit")
        else:
            phases = ("entry",) if stop.name in WATCHED else ()
        found += [(stop.name, phase, stop.occurrence) for phase in phases]
    return found


class Elsewhere:
    """The same folders as the program and as another party see them: the
    program works below `program_root`, the adversary and the ledger below
    `own_root` (the server's own folder of a network share, or a second
    mount of it)."""

    def __init__(self, program_root, own_root):
        self.program_root = os.fsencode(program_root)
        self.own_root = os.fsencode(own_root)

    @staticmethod
    def moved(path, source, target):
        path = os.fsencode(path)
        if path == source or path.startswith(source + b"/"):
            return target + path[len(source):]
        return path

    def program(self, path):
        return self.moved(path, self.own_root, self.program_root)

    def own(self, path):
        return self.moved(path, self.program_root, self.own_root)


class SeenElsewhere:
    """A stop whose paths name what the program names, as the other party
    sees it."""

    def __init__(self, stop, elsewhere):
        self.stop = stop
        self.elsewhere = elsewhere

    def __getattr__(self, name):
        return getattr(self.stop, name)

    def paths(self):
        return [self.elsewhere.own(path) for path in self.stop.paths()]


def explore(case, folders, argv, cwd_label, preload=None, env=None, elsewhere=None,
            ledger_type=ledgers.Ledger):
    """Runs `case` at each of its moments. `folders`: a function that takes
    a run number and returns label -> fresh folder (str) for each label of
    case.entries; the program runs in the folder of `cwd_label`. With
    `elsewhere` (an Elsewhere), those folders are the adversary's view and
    the program runs in the same folders as it sees them. `ledger_type`:
    the Ledger (sub)class that keeps the account.
    Returns (discovery Outcome, list of
    Outcomes), or raises AssertionError when a window stays missed."""
    counter = itertools.count()
    lock = threading.Lock()
    seen = elsewhere.program if elsewhere else os.fsencode

    def fresh():
        with lock:
            number = next(counter)
        roots = folders(number)
        ledger = ledger_type(roots, case.force, case.mode)
        for label, entries in case.entries.items():
            ledger.make(label, entries)
        watched = [seen(path) for path in roots.values()]
        return ledger, roots[cwd_label], os.fsdecode(seen(roots[cwd_label])), watched

    ledger, own_cwd, cwd, watched = fresh()
    if case.modelled:
        expected = model.run(case.arguments, own_cwd, b"lowren", harness.read_tree(own_cwd))[2]
    run = tracing.traced_run(argv, cwd, preload=preload, env=env)
    problems = ledger.problems()
    if case.modelled and harness.read_tree(own_cwd) != expected:
        problems.append("without an adversary the names are not the ones the rules give: "
                        f"expected {sorted(expected)}")
    discovery = Outcome(None, run, problems, ledger.held, ledger.listing())
    if case.moments == "one run":
        moments = [None]
    else:
        moments = moments_of(case, run, watched)
    with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
        runs = [pool.submit(run_at, case, fresh, moment, argv, preload, env, elsewhere)
                for moment in moments]
        return discovery, [run.result() for run in runs]


def run_at(case, fresh, moment, argv, preload, env, elsewhere):
    """One run with the adversary at `moment`, tried again with a longer
    delay while its action misses the window."""
    for attempt in range(ATTEMPTS):
        ledger, _, cwd, _ = fresh()
        adversary = case.adversary
        if isinstance(adversary, type):
            adversary = adversary(ledger)
        if moment is None:
            delays = adversary.DELAYS
        else:
            delays = list(moment) if isinstance(moment[0], tuple) else [moment]

        def on_stop(stop, phase, adversary=adversary, ledger=ledger):
            if elsewhere:
                stop = SeenElsewhere(stop, elsewhere)
            return adversary(ledger, stop, phase)

        delay = DELAY_SECONDS * 2 ** attempt
        run = tracing.traced_run(argv, cwd, delays=delays, on_stop=on_stop,
                                 delay_seconds=delay, preload=preload, env=env)
        if not run.missed:
            return Outcome(moment, run, ledger.problems(), ledger.held, ledger.listing())
    raise AssertionError(f"{case.title}: could not act inside the delay at "
                         f"{run.missed[0]} even with {delay} s")


def verdicts(case, discovery, outcomes):
    """What went wrong in the runs of `case`, as paragraphs of text; an
    empty list when every run kept the promise."""
    failures = []
    if discovery.status != 0 or discovery.problems:
        failures.append(f"{case.title}: without an adversary: exit {discovery.status}, "
                        f"{discovery.problems}, output {discovery.output!r}\n"
                        + discovery.listing)
    # A case whose adversary never found its moment proves nothing.
    if not any(outcome.acted for outcome in outcomes):
        failures.append(f"{case.title}: the adversary never acted, at any of "
                        f"{len(outcomes)} moments")
    for outcome in outcomes:
        # A signal takes no name away: a file it leaves under a temporary
        # name was stranded by the signal alone.
        stranded = [f"left under a temporary name: {held}"
                    for held in outcome.held] if case.interrupts else []
        if outcome.problems or stranded or (outcome.status != 0 and not case.interrupts):
            failures.append(f"{case.title}: adversary at {outcome.moment}: {outcome.acted}\n"
                            f"exit {outcome.status}, output {outcome.output!r}\n"
                            + "\n".join(outcome.problems + stranded) + "\n" + outcome.listing)
    return failures


def summary(case, outcomes):
    acted = sum(1 for outcome in outcomes if outcome.acted)
    held = sum(len(outcome.held) for outcome in outcomes)
    line = f"{case.title}: {len(outcomes)} moments, the adversary acted at {acted}"
    return line + (f", {held} entries left under a temporary name with nowhere to go"
                   if held else "")
