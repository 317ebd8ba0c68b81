"""Boots user-mode Linux (the kernel as a process) with the host's root as
its root file system (hostfs), image files as its block devices (the
first as /dev/ubda, then /dev/ubdb, ...) and a Python script of the tests
as its init, which writes its results to a JSON file on the host and
powers the guest off. GuestTestCase is the one setup of every test class
that boots a guest: the kernel tests here and the kernel FAT test of
tests/races."""

import json
import os
import shutil
import signal
import subprocess
import tempfile
import unittest

import uml_kernel

DEVICES = "abcdefghijklmnop"  # ubd's sixteen devices


def memory_folder(work):
    """Where user-mode Linux may keep the file behind its memory: /dev/shm
    when it is a tmpfs that allows executable mappings, else the work
    folder."""
    with open("/proc/mounts") as f:
        for line in f:
            fields = line.split()
            if fields[1] == "/dev/shm" and fields[2] == "tmpfs" and "noexec" not in fields[3]:
                if os.access("/dev/shm", os.W_OK):
                    return "/dev/shm"
    return work


def device(number):
    return "/dev/ubd" + DEVICES[number]


class GuestFailed(AssertionError):
    pass


def guest_log(work):
    try:
        with open(os.path.join(work, "guest.log"), errors="replace") as f:
            return "guest log:\n" + f.read()[-6000:]
    except OSError:
        return "no guest log"


def boot(work, script, config, images=(), memory_mb=512, seconds=600, kernel=None, options=()):
    """Runs `script` as the guest's init with the path of `config` (a dict,
    written as JSON; "results" is added: where the guest writes its
    results) as its argument; returns the results. `images` become
    /dev/ubda, /dev/ubdb, ... in order; `options` are added to the
    kernel's command line. Raises GuestFailed when the guest hangs past
    `seconds` (of the host's clock), writes no results, or reports an
    error."""
    kernel = kernel or uml_kernel.kernel()
    results = os.path.join(work, "results.json")
    if os.path.exists(results):
        os.unlink(results)
    config = dict(config, results=results)
    config_path = os.path.join(work, "config.json")
    with open(config_path, "w") as f:
        json.dump(config, f)
    init = os.path.join(work, "init")
    with open(init, "w") as f:
        # The kernel starts init with no PATH; the guest's output goes to
        # a file here, read when something went wrong.
        f.write("#!/bin/sh\nPATH=/usr/sbin:/usr/bin:/sbin:/bin\nexport PATH\n"
                "mount -t proc proc /proc\n"
                f"exec {shutil.which('python3')} {script} {config_path} "
                f">{work}/guest.log 2>&1\n")
    os.chmod(init, 0o755)
    environment = dict(os.environ, TMPDIR=memory_folder(work))
    arguments = [kernel] + [f"ubd{number}={image}" for number, image in enumerate(images)]
    arguments += ["root=/dev/root", "rootfstype=hostfs", "rootflags=/", "rw",
                  f"mem={memory_mb}M", f"init={init}", "con0=null,fd:2", "con=null", "ssl=null"]
    arguments += list(options)
    process = subprocess.Popen(arguments, env=environment, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               start_new_session=True)
    try:
        console = process.communicate(timeout=seconds)[0]
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.communicate()
        raise GuestFailed(f"user-mode Linux did not power off within {seconds} s:\n"
                          + guest_log(work))
    finally:
        # The kernel's helper processes share its session.
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    if not os.path.exists(results):
        raise GuestFailed("the guest wrote no results; its console said:\n"
                          + console.decode(errors="replace")[-3000:] + "\n" + guest_log(work))
    with open(results) as f:
        found = json.load(f)
    if found.get("error"):
        raise GuestFailed("the guest failed:\n" + found["error"] + "\n" + guest_log(work))
    return found


def missing_tool(tools):
    """The first of `tools`, (command, package) pairs, that is not found, as
    the reason to skip a test; None when all are there."""
    for tool, package in tools:
        if shutil.which(tool) is None:
            return f"{tool} not found (package {package})"
    return None


def image(work, name, size_mb, mkfs):
    """Makes the image `name`.img of `size_mb` MB in `work` with the command
    `mkfs` (the image's path is appended); returns its path."""
    path = os.path.join(work, name + ".img")
    with open(path, "wb") as f:
        f.truncate(size_mb * 1024 * 1024)
    made = subprocess.run(mkfs + [path], capture_output=True, stdin=subprocess.DEVNULL,
                          timeout=120)
    if made.returncode != 0:
        raise AssertionError(f"{' '.join(mkfs)} failed: "
                             + (made.stderr + made.stdout).decode(errors="replace"))
    return path


class GuestTestCase(unittest.TestCase):
    """A test class whose tests read what one guest did. setUpClass skips
    where missing_requirement() names a reason or one of GUEST_TOOLS (the
    host's programs that the guest runs, as (command, package) pairs) is
    missing, makes a temporary folder
    (cls.work), asks the class's guest_setup() for the guest's
    configuration and images (made in cls.work), boots GUEST_SCRIPT with
    them and keeps what it wrote as cls.results; the folder goes at
    tearDownClass, or at once when the setup fails."""

    GUEST_SCRIPT = None
    GUEST_SECONDS = 600
    GUEST_MEMORY_MB = 512
    GUEST_KERNEL_OPTIONS = ()
    GUEST_TOOLS = ()

    maxDiff = None

    @classmethod
    def missing_requirement(cls):
        return uml_kernel.missing_requirement()

    @classmethod
    def setUpClass(cls):
        reason = cls.missing_requirement() or missing_tool(cls.GUEST_TOOLS)
        if reason:
            raise unittest.SkipTest(reason)
        cls.work = tempfile.mkdtemp(prefix="lowren-" + cls.__name__.lower() + "-")
        try:
            config, images = cls.guest_setup()
            cls.results = boot(cls.work, cls.GUEST_SCRIPT, config, images,
                               memory_mb=cls.GUEST_MEMORY_MB, seconds=cls.GUEST_SECONDS,
                               options=cls.GUEST_KERNEL_OPTIONS)
        except BaseException:
            shutil.rmtree(cls.work, ignore_errors=True)
            raise

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)
