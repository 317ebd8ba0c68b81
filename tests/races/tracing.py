"""The built program under strace, held at chosen system calls while another
process acts.

strace traces the calls of TRACED and delays the chosen ones
(`-e inject=CALL:delay_enter=...` or `delay_exit`, for one occurrence with
`when=N` or for every one). It writes each call to a pipe that we read as
it comes: the call's name and arguments when the call begins (before the
delay on entry), its result when it returns (before the delay on exit). So
a delayed call shows up while the program still waits in it, and the
adversary acts then. An action counts only when it ended inside the delay:
well within its length and before strace wrote anything more. Otherwise the
run reports the stop as missed and the caller runs it again with a longer
delay; being slow never makes a run pass or fail by itself.

Every call's decoded arguments come with the paths of its descriptors
(`-y`), so an adversary sees which directory each call works in."""

import os
import re
import select
import shutil
import signal
import subprocess
import time

# What the program does to names and directories; the dynamic loader's
# opens and status queries are among them but name nothing under a test's
# folders, which is how they are told apart.
TRACED = "%file,%%statfs,getdents64,ioctl"

# The calls that can give an entry a new name or make one.
RENAMES = ("renameat2", "renameat", "rename", "linkat", "link", "mkdirat", "mkdir",
           "symlinkat", "symlink")

RUN_SECONDS = 120


def strace_path():
    return shutil.which("strace")


class Stop:
    """One call of the program as strace showed it."""

    def __init__(self, pid, name, occurrence, cwd):
        self.pid = pid
        self.cwd = cwd  # for calls without a directory descriptor
        self.name = name
        self.occurrence = occurrence  # counted per call name, from 1
        self.arguments = ""  # the text between the parentheses
        self.result = None  # the text after "= ", once the call has returned

    @property
    def error(self):
        """The errno name of a failed call (e.g. "EEXIST"), else None."""
        match = re.match(r"-1 (E[A-Z0-9]+)", self.result or "")
        return match.group(1) if match else None

    @property
    def value(self):
        match = re.match(r"(-?\d+)", self.result or "")
        return int(match.group(1)) if match else None

    def paths(self):
        """The names the call is about, as absolute byte paths in argument
        order: each string argument joined to the directory of the
        descriptor before it (or to the current directory)."""
        return [path for path, _ in self.named()]

    def named(self):
        """Pairs (absolute path, name as passed) for each name argument, and
        (directory, None) for a descriptor that no name follows."""
        pairs = []
        directory = None
        for kind, text in tokens(self.arguments):
            if kind == "fd":
                if directory is not None:
                    pairs.append((directory, None))
                directory = text
            else:
                base = directory if directory is not None else self.cwd
                pairs.append((os.path.normpath(os.path.join(base, text)), text))
                directory = None
        if directory is not None:
            pairs.append((directory, None))
        return pairs

    def __repr__(self):
        text = f"{self.name}#{self.occurrence}({self.arguments})"
        return text + (f" = {self.result}" if self.result is not None else "")


def tokens(arguments):
    """("fd", path) for each `N</path>` or `AT_FDCWD</path>`, ("string",
    bytes) for each quoted string, in order."""
    result = []
    i = 0
    while i < len(arguments):
        c = arguments[i]
        if c == '"':
            value, i = quoted(arguments, i + 1)
            result.append(("string", value))
        elif c == "<":
            end = arguments.index(">", i)
            result.append(("fd", os.fsencode(arguments[i + 1:end])))
            i = end + 1
        else:
            i += 1
    return result


ESCAPES = {"n": 10, "t": 9, "r": 13, "v": 11, "f": 12, '"': 34, "\\": 92}


def quoted(text, i):
    """Decodes strace's quoted string starting after the opening quote at
    `text[i]`; returns (bytes, index after the closing quote)."""
    out = bytearray()
    while text[i] != '"':
        c = text[i]
        if c != "\\":
            out += c.encode()
            i += 1
            continue
        c = text[i + 1]
        if c in ESCAPES:
            out.append(ESCAPES[c])
            i += 2
        elif c == "x":
            out.append(int(text[i + 2:i + 4], 16))
            i += 4
        else:
            digits = re.match(r"[0-7]{1,3}", text[i + 1:]).group(0)
            out.append(int(digits, 8))
            i += 1 + len(digits)
    return bytes(out), i + 1


UNFINISHED = " <unfinished ...>"
RESULT = re.compile(r"\) *= ")
LINE_START = re.compile(r"^(\d+) +(?:<\.\.\. (\w+) resumed>|(\w+)\()")


class Trace:
    """Reads strace's output as it comes and turns it into stops."""

    def __init__(self, fd, cwd):
        self.fd = fd
        self.cwd = os.fsencode(cwd)
        self.buffer = ""
        self.counts = {}
        self.open = {}  # pid -> the Stop whose call has not returned yet
        self.calls = []  # every Stop, in order
        self.ended = False

    def read(self, timeout):
        """Waits up to `timeout` for output; returns the stops it brought,
        each as (stop, phase) with phase "entry" for a call that began and
        has not returned yet, "exit" for one that returned."""
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return []
        data = os.read(self.fd, 1 << 16)
        if not data:
            self.ended = True
            return []
        self.buffer += data.decode("utf-8", errors="surrogateescape")
        return self.parse()

    def pending(self):
        """True when strace has written something not yet read."""
        ready, _, _ = select.select([self.fd], [], [], 0)
        return bool(ready)

    def parse(self):
        events = []
        lines = self.buffer.split("\n")
        self.buffer = lines.pop()
        for line in lines:
            events += self.line(line, complete=True)
        if self.buffer:
            partial = self.line(self.buffer, complete=False)
            if partial:
                events += partial
        return events

    def line(self, text, complete):
        match = LINE_START.match(text)
        if not match:
            return []  # signals, exits, strace's own messages
        pid = int(match.group(1))
        body = text[match.end():]
        stop = self.open.get(pid)
        events = []
        if match.group(2):  # "<... name resumed>": the rest of an unfinished call
            if stop is None or not complete:
                return []
        elif stop is None:
            name = match.group(3)
            count = self.counts.get(name, 0) + 1
            self.counts[name] = count
            stop = Stop(pid, name, count, self.cwd)
            self.open[pid] = stop
            self.calls.append(stop)
            events.append((stop, "entry"))
        unfinished = body.endswith(UNFINISHED)
        if not complete or unfinished:
            if not match.group(2):
                stop.arguments = body[:-len(UNFINISHED)] if unfinished else body.rstrip(", ")
            return events
        # strace pads the result to a column: "name(args)      = result".
        closings = list(RESULT.finditer(body))
        if not match.group(2):
            stop.arguments = body[:closings[-1].start()] if closings else body
        result = body[closings[-1].end():] if closings else ""
        stop.result = re.sub(r" \((?:DELAYED|INJECTED)\)$", "", result)
        del self.open[pid]
        return events + [(stop, "exit")]


class Run:
    """What a traced run of the program did."""

    def __init__(self, status, output, calls, missed, acted):
        self.status = status  # the program's exit status, or -SIGNAL
        self.output = output  # strace's and the program's standard error
        self.calls = calls  # every traced call, as Stops
        self.missed = missed  # stops whose action ended too late
        self.acted = acted  # stops at which the adversary did something

    def relevant(self, roots):
        """The calls that name something under one of `roots` (byte paths)."""
        return [stop for stop in self.calls if names_under(stop, roots)]


def names_under(stop, roots):
    for path in stop.paths():
        for root in roots:
            if path == root or path.startswith(root.rstrip(b"/") + b"/"):
                return True
    return False


def traced_run(argv, cwd, delays=(), on_stop=None, env=None, preload=None,
               delay_seconds=0.2, timeout=RUN_SECONDS):
    """Runs `argv` (argv[0] the program's path) in `cwd` under strace.
    `delays`: (call name, phase, occurrence or None for every one). At each
    of these stops `on_stop(stop, phase)` runs and returns True when it did
    something; such an action must end inside the delay. (Where one call
    name has two phases or occurrences that differ, strace delays all its
    calls in those phases; on_stop still sees only the chosen ones.) `preload`: a
    library for the program's LD_PRELOAD only."""
    tool = strace_path()
    microseconds = int(delay_seconds * 1_000_000)
    arguments = [tool, "-f", "--seccomp-bpf", "-qq", "-y", "-s", "65535", "-e", f"trace={TRACED}"]
    # strace keeps one injection per call name: the phases and occurrences
    # of one name go into one, delayed at every occurrence when they differ.
    delayed = {}
    for name, phase, occurrence in delays:
        delayed.setdefault(name, (set(), set()))
        delayed[name][0].add(phase)
        delayed[name][1].add(occurrence)
    for name, (phases, occurrences) in delayed.items():
        spec = f"inject={name}"
        for phase in sorted(phases):
            spec += f":delay_{'enter' if phase == 'entry' else 'exit'}={microseconds}"
        if len(occurrences) == 1 and None not in occurrences:
            spec += f":when={next(iter(occurrences))}"
        arguments += ["-e", spec]
    wanted = set(delays)
    if preload:
        arguments += ["-E", f"LD_PRELOAD={preload}"]
    # For a sanitizer build: its leak check cannot run under ptrace, and a
    # preload comes before its run-time. Other builds ignore the variable.
    sanitizer = (env if env is not None else os.environ).get("ASAN_OPTIONS", "")
    arguments += ["-E", "ASAN_OPTIONS=" + ":".join(
        filter(None, [sanitizer, "detect_leaks=0", "verify_asan_link_order=0"]))]
    read_end, write_end = os.pipe()
    arguments += ["-o", f"/proc/self/fd/{write_end}", "--"] + list(argv)
    started = time.monotonic()
    process = subprocess.Popen(arguments, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               pass_fds=[write_end], start_new_session=True)
    os.close(write_end)
    trace = Trace(read_end, cwd)
    missed = []
    acted = []
    try:
        while not trace.ended:
            if time.monotonic() - started > timeout:
                raise AssertionError(f"the traced run took over {timeout} s: {argv}")
            for stop, phase in trace.read(1.0):
                if on_stop is None or not ((stop.name, phase, stop.occurrence) in wanted
                                           or (stop.name, phase, None) in wanted):
                    continue
                seen = time.monotonic()
                if on_stop(stop, phase):
                    acted.append((stop, phase))
                    late = time.monotonic() - seen > delay_seconds / 2
                    if late or trace.pending():
                        missed.append((stop, phase))
    finally:
        if process.poll() is None and time.monotonic() - started > timeout:
            os.killpg(process.pid, signal.SIGKILL)
        output = process.stdout.read()
        process.stdout.close()
        status = process.wait(timeout=timeout)
        os.close(read_end)
    return Run(status, output, trace.calls, missed, acted)
