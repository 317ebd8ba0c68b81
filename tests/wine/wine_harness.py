"""Shared fixtures of the tests under Wine: run lowren.exe with an exact raw
command line in a real temporary directory, and read what it asked of the
system from Wine's file trace.

The program is started by launch.exe, which hands CreateProcessA the command
line byte for byte and sends the program's standard output and error to
files, apart from Wine's own messages. With the trace on, Wine writes one
line per call of interest:

    0128:trace:file:FindFirstFileExW L"NAME" ...          a directory search
    0128:trace:file:MoveFileWithProgressW (L"OLD",L"NEW",...)   a rename request

A search is made for each pattern at start-up and for each name's status.
Wine 8 reports a rename that changes only letter case as done but leaves the
name as it was, so the tests judge renames by these requests, and the tree
only for what must stay as it was."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

WINE = os.environ.get("WINE", "wine")
WINESERVER = os.environ.get("WINESERVER", "wineserver")
PREFIX = os.environ.get("WINEPREFIX", "")
WORK = os.environ.get("LOWREN_WINE_WORK", "")
LOWREN = os.environ.get("LOWREN_EXE", "")
FAULTS = os.environ.get("LOWREN_FAULTS_EXE", "")
LAUNCH = os.environ.get("LOWREN_LAUNCH_EXE", "")

# Wine's messages about crashes stay on: a program that crashed can end with
# exit status 0 under Wine.
QUIET = "-all,err+seh,err+virtual"
TRACED = QUIET + ",trace+file"

# The 57 bytes of the run-time failure when memory runs out.
OUT_OF_MEMORY = b"\r\nruntime error R6008\r\n- not enough space for arguments\r\n"

USAGE_LINES = [
    "",
    "Usage %s [-options] filename(s)",
    "",
    "The f option disables the case protecting mode. That means",
    "that the program will rename files having lower letters in",
    "their name, something it avoids normally.",
    "",
    "The d option specifies that the program must rename",
    "directories too.",
    "",
    "The D option specifies that the program must rename",
    "directories too and will use a upper case letter for",
    "the first letter of the directories name.",
    "",
    "Filenames may be wildcards.",
]


def usage(program_name):
    """The usage text naming `program_name` (bytes) as it reaches standard
    output in text mode: CR LF line ends, none after the last line."""
    text = "\r\n".join(USAGE_LINES).encode("ascii")
    return text.replace(b"%s", program_name)


def lower(name):
    """`name` (bytes) with A-Z mapped onto a-z and every other byte kept."""
    return bytes(c + 32 if 65 <= c <= 90 else c for c in name)


SEPARATORS = b"\\/:"


def new_name(name):
    """The new name the program asks for `name` (bytes, one byte a
    character): the prefix as written and the final name in lower case. The
    final name begins after the last separator that is followed by anything
    but separators, so trailing separators go with it; a component that
    ends in a colon names a drive, and a drive root has no final name."""
    start = 0
    for i in range(len(name) - 1):
        if name[i] in SEPARATORS and name[i + 1] not in SEPARATORS:
            start = i + 1
    end = start
    while end < len(name) and name[end] not in SEPARATORS:
        end += 1
    if end == start or name[end:end + 1] == b":":
        start = len(name)
    return name[:start] + lower(name[start:])


def wine_environment(debug=QUIET):
    environment = dict(os.environ)
    # No windows: explorer.exe must not look for a display.
    environment.pop("DISPLAY", None)
    environment.pop("WAYLAND_DISPLAY", None)
    environment.update({
        "WINEPREFIX": PREFIX,
        "WINEARCH": "win32",
        # Prefix creation must not offer to install .NET and HTML engines.
        "WINEDLLOVERRIDES": "mscoree,mshtml=",
        "WINEDEBUG": debug,
        # File names in UTF-8 on the Linux side, code page 1252 on Wine's.
        "LC_ALL": "C.UTF-8",
    })
    return environment


def windows_path(path):
    """`path` (str) as Wine names it on drive Z:, the root directory."""
    return b"Z:" + os.fsencode(os.path.abspath(path)).replace(b"/", b"\\")


_ESCAPE = re.compile(r'\\(?:([0-9a-fA-F]{4})|(.))')
_SIMPLE_ESCAPES = {"n": "\n", "r": "\r", "t": "\t", '"': '"', "\\": "\\"}
_STRING = r'L"((?:[^"\\]|\\.)*)"(\.\.\.)?'
_SEARCH = re.compile(r'^[0-9a-f]+:trace:file:FindFirstFileExW ' + _STRING + ' ')
_FOUND = re.compile(r'^[0-9a-f]+:trace:file:FindNextFileW returning ' + _STRING + ' ')
_MOVE = re.compile(r'^[0-9a-f]+:trace:file:MoveFileWithProgressW \(' + _STRING + ',' + _STRING + ',')


def _trace_string(text, cut):
    """Bytes of a string as the trace shows it, in the program's code page;
    a string that the trace cut short ends in b"..."."""
    def unescape(match):
        if match.group(1):
            return chr(int(match.group(1), 16))
        return _SIMPLE_ESCAPES.get(match.group(2), match.group(2))
    name = _ESCAPE.sub(unescape, text).encode("cp1252")
    return name + b"..." if cut else name


class Run:
    """One run of the program: exit status, standard output and error
    (bytes), and from the trace, in order, its searches (names and patterns,
    bytes), the names each search found (`found[i]` for `searches[i]`, as
    the system reported them) and its rename requests ((old, new) pairs of
    bytes)."""

    def __init__(self, status, stdout, stderr, wine_messages):
        self.status = status
        self.stdout = stdout
        self.stderr = stderr
        self.wine_messages = wine_messages
        self.searches = []
        self.found = []
        self.requests = []
        for line in wine_messages.splitlines():
            match = _SEARCH.match(line)
            if match:
                self.searches.append(_trace_string(match.group(1), match.group(2)))
                self.found.append([])
            match = _FOUND.match(line)
            if match and self.found:
                self.found[-1].append(_trace_string(match.group(1), match.group(2)))
            match = _MOVE.match(line)
            if match:
                self.requests.append((_trace_string(match.group(1), match.group(2)),
                                      _trace_string(match.group(3), match.group(4))))

    def crash_messages(self):
        """Wine's reports of a crash: its err lines, and the lines it prints
        itself when an exception is not handled ("wine: Unhandled page
        fault ...", "wine client error ...")."""
        return [line for line in self.wine_messages.splitlines()
                if ":err:" in line or line.startswith("wine")]


def require_programs():
    for path in (LOWREN, FAULTS, LAUNCH):
        if not path or not os.path.exists(path):
            raise unittest.SkipTest("the programs of the Windows build are not built")
    if not PREFIX or not WORK:
        raise unittest.SkipTest("WINEPREFIX and LOWREN_WINE_WORK must name the test session")


def run(line, cwd, output_directory, program=None, trace=True, environment=None):
    """Runs `program` (lowren.exe unless given) with the raw command line
    `line` (bytes) in `cwd`; returns a Run. `environment` adds variables."""
    program = program or LOWREN
    stdout_path = os.path.join(output_directory, "stdout")
    stderr_path = os.path.join(output_directory, "stderr")
    wine = wine_environment()
    wine["LAUNCH_WINEDEBUG"] = TRACED if trace else QUIET
    wine.update(environment or {})
    command = [WINE, LAUNCH, windows_path(program).hex(), line.hex(),
               windows_path(stdout_path).hex(), windows_path(stderr_path).hex()]
    completed = subprocess.run(command, cwd=cwd, env=wine, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    with open(stdout_path, "rb") as f:
        stdout = f.read()
    with open(stderr_path, "rb") as f:
        stderr = f.read()
    wine_messages = (completed.stdout + completed.stderr).decode("utf-8", "replace")
    return Run(completed.returncode, stdout, stderr, wine_messages)


def make_tree(root, entries):
    """`entries`: names relative to `root` (str, "/"-separated); a trailing
    "/" makes a directory. A file's content is its own name."""
    for entry in entries:
        path = os.path.join(root, entry)
        if entry.endswith("/"):
            os.makedirs(path, exist_ok=True)
        else:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(entry)


def read_tree(root):
    """The tree below `root`: relative "/"-separated name -> content for
    files, None for directories."""
    tree = {}
    for directory, subdirectories, files in os.walk(root):
        relative = os.path.relpath(directory, root)
        prefix = "" if relative == "." else relative + "/"
        for name in subdirectories:
            tree[prefix + name] = None
        for name in files:
            with open(os.path.join(directory, name)) as f:
                tree[prefix + name] = f.read()
    return tree


class WineTest(unittest.TestCase):
    """A test with a fresh fixture directory (the program's current
    directory) and a separate directory for the program's output files."""

    @classmethod
    def setUpClass(cls):
        require_programs()
        os.makedirs(WORK, exist_ok=True)

    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="t", dir=WORK)
        self.addCleanup(shutil.rmtree, self.directory, ignore_errors=True)
        self.output_directory = tempfile.mkdtemp(prefix="o", dir=WORK)
        self.addCleanup(shutil.rmtree, self.output_directory, ignore_errors=True)

    def lowren(self, line, **options):
        """Runs the program with the raw command line `line` (bytes) in the
        fixture directory, and checks that it did not crash."""
        result = run(line, self.directory, self.output_directory, **options)
        self.assertEqual(result.crash_messages(), [], "Wine reported a crash")
        self.assertNotIn("launch:", result.wine_messages, "the launcher failed")
        return result

    def make_tree(self, entries):
        make_tree(self.directory, entries)

    def assertTree(self, expected):
        self.assertEqual(read_tree(self.directory), expected)
