"""Shared fixtures for the black-box tests: run the built program in a real
temporary directory and compare the tree it leaves behind.

Every file a test creates holds its own original name as content, so a file
that was replaced or lost shows up as a missing or duplicated content."""

import atexit
import os
import shutil
import subprocess
import tempfile
import unittest

import mounts

# The rules the tests compare the program with live in model.py beside this
# file, shared with the tests under Wine.

LOWREN = os.environ.get("LOWREN", "")
LOWREN_TREE = os.environ.get("LOWREN_TREE", "")


LOWREN_PREVIEW = os.environ.get("LOWREN_PREVIEW", "")


def program():
    if not LOWREN or not os.path.exists(LOWREN):
        raise unittest.SkipTest("LOWREN does not name the built program")
    return LOWREN


def tree_program():
    if not LOWREN_TREE or not os.path.exists(LOWREN_TREE):
        raise unittest.SkipTest("LOWREN_TREE does not name the built lowren-tree")
    return LOWREN_TREE


def preview_program():
    if not LOWREN_PREVIEW or not os.path.exists(LOWREN_PREVIEW):
        raise unittest.SkipTest("LOWREN_PREVIEW does not name the built lowren-preview")
    return LOWREN_PREVIEW


def program_environment(env):
    """`env` (or this process's environment) for a run of the program: in
    the C locale unless `env` names one with LC_ALL (the companions' quoting
    follows the locale's character set, and the tests' lines are written for
    C), and with the libraries that LOWREN_PRELOAD names preloaded into the
    program alone, so that a whole suite can run with some system calls made
    to fail."""
    locale_named = env is not None and "LC_ALL" in env
    env = dict(os.environ if env is None else env)
    if not locale_named:
        env["LC_ALL"] = "C"
    preload = os.environ.get("LOWREN_PRELOAD", "")
    if not preload:
        return env
    env["LD_PRELOAD"] = " ".join(filter(None, [env.get("LD_PRELOAD", ""), preload]))
    # A sanitizer build wants its run-time first; these preloads take
    # nothing from it.
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS", ""),
                                                "verify_asan_link_order=0"]))
    return env


def run(arguments, cwd, program_name=None, env=None, path=None):
    """Runs lowren (or the program at `path`) with `arguments` (bytes or
    str) in `cwd`; returns (stdout, stderr, status). `program_name` becomes
    argv[0]."""
    path = path or program()
    env = program_environment(env)
    argv = [program_name if program_name is not None else path] + list(arguments)
    completed = subprocess.run(argv, executable=path, cwd=cwd, capture_output=True,
                               env=env, timeout=120, stdin=subprocess.DEVNULL)
    return completed.stdout, completed.stderr, completed.returncode


_state_home = None


def state_home():
    """The folder lowren-tree keeps its journals under in the tests, unless
    a test names another: one of this process's own, never the user's."""
    global _state_home
    if _state_home is None:
        _state_home = tempfile.mkdtemp(prefix="lowren-state-")
        atexit.register(shutil.rmtree, _state_home, ignore_errors=True)
    return _state_home


_user_state_homes = {}


def user_state_home(uid):
    """As state_home, for runs as the user `uid`: a folder of that user's
    own, since lowren-tree keeps its journals where only their user may
    look."""
    if uid not in _user_state_homes:
        folder = tempfile.mkdtemp(prefix=f"lowren-state-{uid}-")
        os.chown(folder, uid, -1)
        atexit.register(shutil.rmtree, folder, ignore_errors=True)
        _user_state_homes[uid] = folder
    return _user_state_homes[uid]


def run_tree(arguments, cwd, env=None, **options):
    """Runs lowren-tree with `arguments` in `cwd`; returns (stdout, stderr,
    status). `options` go to subprocess.run (preexec_fn, say). Its journals
    go under state_home() unless `env` names XDG_STATE_HOME."""
    path = tree_program()
    env = dict(os.environ if env is None else env)
    env.setdefault("XDG_STATE_HOME", state_home())
    completed = subprocess.run([path] + list(arguments), cwd=cwd, capture_output=True,
                               env=program_environment(env), timeout=300,
                               stdin=subprocess.DEVNULL, **options)
    return completed.stdout, completed.stderr, completed.returncode


# The copies that runs as another user take (shared_copy), made once per
# test process in a folder of their own and removed when it ends.
_shared = {"folder": None, "copies": {}}


def shared_copy(path):
    """A copy of `path` (a built program or preload library) that every user
    may run: the build folder may lie in a checkout that only its owner can
    enter (a home folder of mode 0700)."""
    copies = _shared["copies"]
    if path not in copies:
        if _shared["folder"] is None:
            _shared["folder"] = tempfile.mkdtemp(prefix="lowren-shared-")
            os.chmod(_shared["folder"], 0o755)
            atexit.register(shutil.rmtree, _shared["folder"], ignore_errors=True)
        folder = os.path.join(_shared["folder"], str(len(copies)))
        os.mkdir(folder, 0o755)
        copies[path] = shutil.copy2(path, os.path.join(folder, os.path.basename(path)))
    return copies[path]


def run_as_user(user, path, arguments, cwd, env=None):
    """Runs the program at `path` with `arguments` in `cwd` as `user` (a pwd
    entry, with no supplementary groups), as run and run_tree run it but
    from a copy that user may run, with the preloaded libraries copied too;
    returns (stdout, stderr, status)."""
    env = dict(program_environment(env) or os.environ)
    env.setdefault("XDG_STATE_HOME", user_state_home(user.pw_uid))
    if env.get("LD_PRELOAD"):
        env["LD_PRELOAD"] = " ".join(shared_copy(library) for library in env["LD_PRELOAD"].split())
    completed = subprocess.run([shared_copy(path)] + list(arguments), cwd=cwd, env=env,
                               user=user.pw_uid, group=user.pw_gid, extra_groups=[],
                               capture_output=True, timeout=300, stdin=subprocess.DEVNULL)
    return completed.stdout, completed.stderr, completed.returncode


def run_preview(arguments, cwd, program_name=None, env=None):
    """Runs lowren-preview as run runs lowren."""
    return run(arguments, cwd, program_name, env, path=preview_program())


def make_tree(root, entries):
    """`entries`: names relative to `root`, bytes or str; a trailing "/"
    makes a directory. A file's content is its own name."""
    for entry in entries:
        entry = os.fsencode(entry)
        path = os.path.join(os.fsencode(root), entry)
        if entry.endswith(b"/"):
            os.makedirs(path, exist_ok=True)
        else:
            parent = os.path.dirname(path)
            if parent:
                os.makedirs(parent, exist_ok=True)
            with open(path, "wb") as f:
                f.write(entry)


def read_tree(root):
    """The tree below `root` as a dict: relative name (bytes) -> content
    bytes for files, None for directories, ("link", target) for links."""
    root = os.fsencode(root)
    tree = {}
    for directory, subdirectories, files in os.walk(root):
        relative = os.path.relpath(directory, root)
        prefix = b"" if relative == b"." else relative + b"/"
        for name in subdirectories + files:
            path = os.path.join(directory, name)
            if os.path.islink(path):
                tree[prefix + name] = ("link", os.readlink(path))
            elif os.path.isdir(path):
                tree[prefix + name] = None
            else:
                with open(path, "rb") as f:
                    tree[prefix + name] = f.read()
    return tree


def temporary_directory(test, prefix="lowren-test-"):
    """A new empty directory, removed when `test` ends, with anything still
    mounted below it taken down first."""
    directory = tempfile.mkdtemp(prefix=prefix)
    test.addCleanup(mounts.remove_folder, directory)
    return directory


class TreeTest(unittest.TestCase):
    """A test case with a fresh temporary directory per test, and one per
    row of a table where the row calls fresh_directory."""

    def setUp(self):
        self.fresh_directory()

    def fresh_directory(self):
        """Makes self.directory a new empty directory."""
        self.directory = temporary_directory(self)

    def lowren(self, *arguments, **options):
        return run(arguments, self.directory, **options)

    def lowren_tree(self, *arguments, **options):
        return run_tree(arguments, self.directory, **options)

    def assertTree(self, expected):
        """`expected`: a dict in read_tree's form."""
        self.assertEqual(read_tree(self.directory), expected)


def tree_of(entries):
    """The read_tree form of a tree written like make_tree's entries, where
    an entry may also be (new name, original name): a file (or, with a
    trailing "/" on both, a directory) that now has the new name and still
    holds its original content. Parent directories need not be listed."""
    tree = {}
    for entry in entries:
        new, old = entry if isinstance(entry, tuple) else (entry, entry)
        new, old = os.fsencode(new), os.fsencode(old)
        parts = new.rstrip(b"/").split(b"/")
        for depth in range(1, len(parts)):
            tree.setdefault(b"/".join(parts[:depth]), None)
        if new.endswith(b"/"):
            tree[new.rstrip(b"/")] = None
        else:
            tree[new] = old
    return tree


def is_portable_build():
    """True for the build from POSIX.1-2008 calls alone: it has no case facts
    of Linux's own and tells case apart on every file system here."""
    return os.environ.get("LOWREN_BUILD") == "portable"


def leave_out(tests, names):
    """`tests` (a module's suite, as load_tests receives it) without the
    test methods called `names`: tests that are not part of a build's suite
    are left out, not skipped."""
    kept = unittest.TestSuite()
    for group in tests:
        for case in group:
            if case.id().rsplit(".", 1)[-1] not in names:
                kept.addTest(case)
    return kept
