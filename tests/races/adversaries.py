"""What another process does while the program is held at one of its system
calls: each adversary is a function (ledger, stop, phase) -> True when it
did something. None of them deletes or replaces anything of the test's:
what they take away goes to the ledger's stash, what they make is their own
and made with O_EXCL."""

import os
import signal

import tracing

# Calls that work on a name the program found and checked before: a change
# just before one of them is the race the program must survive.
LOOKUPS = ("newfstatat", "statx", "openat", "faccessat", "faccessat2", "readlinkat")
REMOVALS = ("unlinkat", "unlink", "rmdir")


def final_name(path):
    return os.path.basename(os.fsencode(path).rstrip(b"/"))


def new_name(stop):
    """The name a renaming call gives (its last name argument)."""
    paths = stop.paths()
    return paths[-1] if paths else None


def take_the_new_name(ledger, stop, phase):
    """Just before a call that would give an entry a name, a file of the
    adversary's own takes that name, if it is free: the program may not
    replace it."""
    if phase != "entry" or stop.name not in tracing.RENAMES:
        return False
    target = new_name(stop)
    if target is None or not ledger.inside(target) or os.path.lexists(target):
        return False
    return ledger.create(target)


def move_away(ledger, stop, phase, put_own=False):
    """Takes away the first entry the call names (into the stash); with
    `put_own`, a file of the adversary's own takes its place. The one moment
    left out is just before a removal: the program checks that the name
    still holds the entry it linked and then removes it, and no system call
    can do both at once, so that last window stays (for files on media
    without a rename that refuses to replace)."""
    if phase == "entry" and stop.name in REMOVALS:
        return False
    for path in stop.paths():
        if not ledger.inside(path) or not os.path.lexists(path):
            continue
        if ledger.move_away(path, as_stored=True) is None:
            return False
        if put_own:
            ledger.create(path)
        return True
    return False


def move_away_and_put_own(ledger, stop, phase):
    return move_away(ledger, stop, phase, put_own=True)


class Flicker:
    """The first entry a call names is taken away just before the call and
    put back just after it (if its name is still free), so that the entry
    is missing for that one call only. Left out: a file with more than one
    link, which here is the second link the program made in place of a
    rename: when its check of that link finds nothing, the program cannot
    tell a link gone for good from one that comes back, and a file with two
    names is what it leaves then (nothing is lost)."""

    def __init__(self, ledger):
        self.taken = None  # (label, slot) while the entry is away

    def __call__(self, ledger, stop, phase):
        if phase == "exit":
            if self.taken is None:
                return False
            taken, self.taken = self.taken, None
            return ledger.move_back(*taken)
        if stop.name in REMOVALS:
            return False
        for path in stop.paths():
            if ledger.inside(path) and os.path.lexists(path):
                status = os.lstat(path)
                if not os.path.isdir(path) and status.st_nlink > 1:
                    return False
                label, _ = ledger.locate(path)
                slot = ledger.move_away(path, as_stored=True)
                if slot is not None:
                    self.taken = (label, slot)
                    return True
                return False
        return False


def replace_the_new_directory(ledger, stop, phase, own_file=False):
    """Just after the program made an empty directory to rename another
    one onto, takes it away (it is empty, nothing is lost) and puts a
    directory of the adversary's own there, with a file in it (or, with
    `own_file`, a file): the rename must fail and the program must not
    remove what is there now."""
    if phase != "exit" or stop.name not in ("mkdirat", "mkdir") or stop.value != 0:
        return False
    target = new_name(stop)
    if not ledger.inside(target):
        return False
    try:
        os.rmdir(target)
    except OSError:
        return False
    if own_file:
        return ledger.create(target)
    return ledger.create_directory(target)


def replace_the_new_directory_by_a_file(ledger, stop, phase):
    return replace_the_new_directory(ledger, stop, phase, own_file=True)


class Poisoner:
    """Tries to make a folder that tells letter case apart look as if it
    ignored case to anything that decides so from listings and lookups:
    just before a rename, a file of its own takes the new name; after the
    rename failed for it, the file goes away; whenever a listing of the
    folder begins, its files go away, and when the listing is done they
    come back (as new files of its own); a lookup of a free spelling of a
    name finds one of its files. A program deceived so renames over the
    adversary's file and, if it remembers the folder's "answer", over every
    later clash in that folder."""

    # Every call of these, in both phases, is delayed.
    DELAYS = [(name, phase, None) for name in ("renameat2", "renameat", "rename", "linkat",
                                               "getdents64")
              for phase in ("entry", "exit")]
    DELAYS += [(name, "entry", None) for name in ("newfstatat", "statx", "openat")]

    def __init__(self, ledger):
        self.names = {final_name(path).lower() for _, path in ledger.origins.values()}
        self.present = {}  # directory -> names of its own files there now
        self.hidden = {}  # directory -> names it took away for a listing

    def make(self, ledger, path):
        if not ledger.inside(path) or os.path.lexists(path):
            return False
        if not ledger.create(path):
            return False
        directory, name = os.path.split(path)
        self.present.setdefault(directory, set()).add(name)
        return True

    def take_away(self, ledger, path):
        directory, name = os.path.split(path)
        if name not in self.present.get(directory, set()):
            return False
        self.present[directory].discard(name)
        return ledger.move_away(path) is not None

    def __call__(self, ledger, stop, phase):
        paths = stop.paths()
        if stop.name in tracing.RENAMES and paths:
            if phase == "entry":
                return self.make(ledger, paths[-1])
            if stop.error == "EEXIST":
                return self.take_away(ledger, paths[-1])
            return False
        if stop.name == "getdents64" and paths:
            directory = paths[0]
            if phase == "entry":
                names = set(self.present.get(directory, set()))
                for name in names:
                    self.take_away(ledger, os.path.join(directory, name))
                self.hidden.setdefault(directory, set()).update(names)
                return bool(names)
            if stop.value == 0:
                names = self.hidden.pop(directory, set())
                return any([self.make(ledger, os.path.join(directory, name)) for name in names])
            return False
        if stop.name in LOOKUPS and phase == "entry":
            acted = False
            for path in paths:
                if final_name(path).lower() in self.names:
                    acted = self.make(ledger, path) or acted
            return acted
        return False


class PrefixSwap:
    """Once, at its moment, turns the symbolic link "L" in the folder "C"
    (which names the folder "E") to name the folder "T" instead: the same
    prefix text now leads to another directory, maybe on another file
    system. The link is the adversary's own; it is swapped by renaming a
    new link over it."""

    def __init__(self, ledger):
        self.link = os.path.join(ledger.roots["C"], b"L")
        self.target = ledger.roots["T"]
        self.done = False

    def __call__(self, ledger, stop, phase):
        if self.done:
            return False
        self.done = True
        new = self.link + b".new"
        os.symlink(self.target, new)
        os.rename(new, self.link)
        return True


# Every signal whose default ends the program and that a program can hold:
# each must wait until a change of case in two steps is whole.
HELD_SIGNALS = [signal.SIGQUIT, signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM, signal.SIGXCPU,
                signal.SIGVTALRM, signal.SIGPROF, signal.SIGPIPE, signal.SIGTERM, signal.SIGINT,
                signal.SIGHUP, signal.SIGRTMIN, signal.SIGRTMIN + 1, signal.SIGRTMAX]


def signal_name(number):
    try:
        return signal.Signals(number).name
    except ValueError:
        return f"SIGRTMIN+{number - signal.SIGRTMIN}"


def interrupt_the_two_step_rename(signal_number):
    """An adversary that sends the program `signal_number` as a rename of a
    change of case through a temporary name (a rename to a name that is not
    a case variant of the old one) begins or ends: the program must finish
    the change (or undo it) before it ends, never leaving the temporary
    name."""
    def interrupt(ledger, stop, phase):
        if stop.name not in ("renameat2", "renameat", "rename"):
            return False
        paths = stop.paths()
        if len(paths) < 2 or final_name(paths[0]).lower() == final_name(paths[-1]).lower():
            return False
        os.kill(stop.pid, signal_number)
        return True

    interrupt.__name__ = f"interrupt_with_{signal_name(signal_number)}"
    return interrupt
