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
Wine 8.0 (Debian 12's) reports a rename that changes only letter case as
done but leaves the name as it was, so the tests judge renames by these
requests, and the tree only for what must stay as it was."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

# The rules the tests compare the program with live in tests/support/model.py,
# shared with the POSIX build's tests.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

WINE = os.environ.get("WINE", "wine")
WINESERVER = os.environ.get("WINESERVER", "wineserver")
PREFIX = os.environ.get("WINEPREFIX", "")
WORK = os.environ.get("LOWREN_WINE_WORK", "")
LOWREN = os.environ.get("LOWREN_EXE", "")
LOWREN_TREE = os.environ.get("LOWREN_TREE_EXE", "")
FAULTS = os.environ.get("LOWREN_FAULTS_EXE", "")
LAUNCH = os.environ.get("LOWREN_LAUNCH_EXE", "")
PROBE = os.environ.get("LOWREN_PROBE_EXE", "")

# Wine's messages about crashes stay on: a program that crashed can end with
# exit status 0 under Wine.
QUIET = "-all,err+seh,err+virtual"
TRACED = QUIET + ",trace+file"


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
    """`path` (str) as Wine names it on drive Z:, the root directory, in
    bytes of the ANSI code page (ASCII paths only)."""
    return b"Z:" + os.fsencode(os.path.abspath(path)).replace(b"/", b"\\")


def windows_path_text(path):
    """`path` (str) as Wine names it on drive Z:, as text."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


_ESCAPE = re.compile(r'\\(?:([0-9a-fA-F]{4})|(.))')
_SIMPLE_ESCAPES = {"n": "\n", "r": "\r", "t": "\t", '"': '"', "\\": "\\"}
_STRING = r'L"((?:[^"\\]|\\.)*)"(\.\.\.)?'
_SEARCH = re.compile(r'^[0-9a-f]+:trace:file:FindFirstFileExW ' + _STRING + ' ')
_FOUND = re.compile(r'^[0-9a-f]+:trace:file:FindNextFileW returning ' + _STRING + ' ')
_MOVE = re.compile(r'^[0-9a-f]+:trace:file:MoveFileWithProgressW \(' + _STRING + ',' + _STRING + ',')


def trace_text(text):
    r"""The text of a string as Wine's trace shows it: \\, \", \n, \r, \t and
    \XXXX (one UTF-16 unit; two of them for a character beyond U+FFFF)
    decoded, every other character as it stands."""
    def unescape(match):
        if match.group(1):
            return chr(int(match.group(1), 16))
        return _SIMPLE_ESCAPES.get(match.group(2), match.group(2))
    units = _ESCAPE.sub(unescape, text)
    # A pair of surrogate units becomes the one character it stands for.
    return units.encode("utf-16-le", "surrogatepass").decode("utf-16-le", "surrogatepass")


def _trace_string(text, cut, code_page):
    """A string as the trace shows it: bytes in the program's code page, or
    text (str) when it has no form there; a string that the trace cut short
    ends in "..."."""
    name = trace_text(text) + ("..." if cut else "")
    try:
        return name.encode(code_page)
    except UnicodeEncodeError:
        return name


class Run:
    """One run of the program: exit status, standard output and error
    (bytes), and from the trace, in order, its searches (names and patterns,
    bytes), the names each search found (`found[i]` for `searches[i]`, as
    the system reported them) and its rename requests ((old, new) pairs of
    bytes)."""

    def __init__(self, status, stdout, stderr, wine_messages, code_page="cp1252"):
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
                self.searches.append(_trace_string(match.group(1), match.group(2), code_page))
                self.found.append([])
            match = _FOUND.match(line)
            if match and self.found:
                self.found[-1].append(_trace_string(match.group(1), match.group(2), code_page))
            match = _MOVE.match(line)
            if match:
                self.requests.append((_trace_string(match.group(1), match.group(2), code_page),
                                      _trace_string(match.group(3), match.group(4), code_page)))

    def crash_messages(self):
        """Wine's reports of a crash: its err lines, and the lines it prints
        itself when an exception is not handled ("wine: Unhandled page
        fault ...", "wine client error ...")."""
        return [line for line in self.wine_messages.splitlines()
                if ":err:" in line or line.startswith("wine")]


def require_programs():
    for path in (LOWREN, FAULTS, LAUNCH, PROBE):
        if not path or not os.path.exists(path):
            raise unittest.SkipTest("the programs of the Windows build are not built")
    if not PREFIX or not WORK:
        raise unittest.SkipTest("WINEPREFIX and LOWREN_WINE_WORK must name the test session")


def run(line, cwd, output_directory, program=None, trace=True, environment=None,
        code_page="cp1252", channels=None):
    """Runs `program` (lowren.exe unless given) with the raw command line
    `line` in `cwd`; returns a Run. `line` is bytes in the ANSI code page,
    handed over by CreateProcessA, or text (str), handed over in UTF-16 by
    CreateProcessW, as a Unicode shell does; `program` then may be text too.
    `environment` adds variables; `code_page` (a Python codec) is the one
    the program runs with, for reading names from the trace; `channels`
    adds Wine debug channels."""
    program = program or LOWREN
    stdout_path = os.path.join(output_directory, "stdout")
    stderr_path = os.path.join(output_directory, "stderr")
    wine = wine_environment()
    wine["LAUNCH_WINEDEBUG"] = (TRACED if trace else QUIET) + ("," + channels if channels else "")
    wine.update(environment or {})
    if isinstance(line, str):
        mode = ["-w"]
        program_hex = windows_path_text(program).encode("utf-16-le").hex()
        line_hex = line.encode("utf-16-le", "surrogatepass").hex()
    else:
        mode = []
        program_hex = windows_path(program).hex()
        line_hex = line.hex()
    command = [WINE, LAUNCH] + mode + [program_hex, line_hex,
               windows_path(stdout_path).hex(), windows_path(stderr_path).hex()]
    completed = subprocess.run(command, cwd=cwd, env=wine, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    with open(stdout_path, "rb") as f:
        stdout = f.read()
    with open(stderr_path, "rb") as f:
        stderr = f.read()
    wine_messages = (completed.stdout + completed.stderr).decode("utf-8", "replace")
    return Run(completed.returncode, stdout, stderr, wine_messages, code_page)


def make_tree(root, entries):
    """`entries`: names relative to `root` (str, "/"-separated); a trailing
    "/" makes a directory. A file's content is its own name."""
    for entry in entries:
        path = os.path.join(root, entry)
        if entry.endswith("/"):
            os.makedirs(path, exist_ok=True)
        else:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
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
            with open(os.path.join(directory, name), encoding="utf-8") as f:
                tree[prefix + name] = f.read()
    return tree


def locale_environment(locale, code_page, locale_directory):
    """The variables under which Wine runs programs with the ANSI code page
    `code_page` (an int): the Unix locale `locale` ("ja_JP.UTF-8"), made
    with localedef into `locale_directory` (a LOCPATH) when it is not there
    yet. Skips when the locale cannot be made; fails when Wine then reports
    another code page."""
    language, charset = locale.split(".")
    target = os.path.join(locale_directory, locale)
    if not os.path.isdir(target):
        if shutil.which("localedef") is None:
            raise unittest.SkipTest("localedef is missing (package libc-bin)")
        made = subprocess.run(["localedef", "-i", language, "-f", charset, target],
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=120)
        if not os.path.isfile(os.path.join(target, "LC_CTYPE")):
            raise unittest.SkipTest("localedef cannot make %s (package locales): %s"
                                    % (locale, made.stdout.decode("utf-8", "replace")))
    variables = {"LOCPATH": locale_directory, "LANG": locale, "LC_ALL": locale}
    environment = wine_environment()
    environment.update(variables)
    probe = subprocess.run([WINE, PROBE, "code-page"], env=environment, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=120)
    reported = probe.stdout.decode("ascii", "replace").strip()
    if reported != str(code_page):
        raise AssertionError("Wine runs programs with code page %s under %s, not %d"
                             % (reported, locale, code_page))
    return variables


class WineTest(unittest.TestCase):
    """A test with a fresh fixture directory (the program's current
    directory) and a separate directory for the program's output files.
    `code_page` (a Python codec) and `environment` say which ANSI code page
    the program runs with; a class that changes it sets both."""

    code_page = "cp1252"
    environment = {}

    @classmethod
    def setUpClass(cls):
        require_programs()
        os.makedirs(WORK, exist_ok=True)

    def setUp(self):
        self.fresh_directory()
        self.output_directory = tempfile.mkdtemp(prefix="o", dir=WORK)
        self.addCleanup(shutil.rmtree, self.output_directory, ignore_errors=True)

    def fresh_directory(self):
        """Makes self.directory, the program's current directory, a new empty
        one, as for each row of a table."""
        self.directory = tempfile.mkdtemp(prefix="t", dir=WORK)
        self.addCleanup(shutil.rmtree, self.directory, ignore_errors=True)

    def lowren(self, line, **options):
        """Runs the program with the raw command line `line` (bytes) in the
        fixture directory, and checks that it did not crash."""
        options.setdefault("code_page", self.code_page)
        options["environment"] = dict(self.environment, **options.get("environment", {}))
        result = run(line, self.directory, self.output_directory, **options)
        self.assertEqual(result.crash_messages(), [], "Wine reported a crash")
        self.assertNotIn("launch:", result.wine_messages, "the launcher failed")
        return result

    def make_tree(self, entries):
        make_tree(self.directory, entries)

    def assertTree(self, expected):
        self.assertEqual(read_tree(self.directory), expected)
