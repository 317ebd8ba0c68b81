"""The user-mode Linux kernel the kernel tests boot: built from Debian's
linux-source-6.12 (the user-mode defconfig and uml.config on top of it,
every driver built in), once, and kept in the user's cache folder under a
name made from a hash of everything the build depends on: the source
package's version, uml.config and the build steps. A change of any of
them builds a new kernel; the others are kept while they are in use (two
checkouts of different configurations share the cache) and removed by
that build once a week has passed since a test last booted them.

Run as a program, it builds the kernel if it is not there yet and prints
its path; the tests call kernel()."""

import fcntl
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_PACKAGE = "linux-source-6.12"
SOURCE_ARCHIVE = "/usr/src/linux-source-6.12.tar.xz"
FRAGMENT = os.path.join(HERE, "uml.config")
# The steps of build_in(), in short: a change of them must build anew.
RECIPE = "defconfig + uml.config, olddefconfig, every line checked, make linux"
PREFIX = "uml-linux-6.12-"
# A kernel no test has asked for in this long is removed by the next build.
UNUSED_SECONDS = 7 * 24 * 3600
BUILD_PREFIX = "build-"
# The build takes a few minutes on two cores; nothing else may hang it.
STEP_SECONDS = 3600
# The tools the build runs (tar reads the archive with xz).
BUILD_TOOLS = [("make", "make"), ("gcc", "gcc"), ("flex", "flex"), ("bison", "bison"),
               ("bc", "bc"), ("xz", "xz-utils")]


def cache_root():
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "lowren")


def source_version():
    """The source package's version, else the archive's size: whatever tells
    one source apart from another."""
    try:
        found = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", SOURCE_PACKAGE],
                               capture_output=True, text=True, stdin=subprocess.DEVNULL,
                               timeout=60)
        if found.returncode == 0 and found.stdout:
            return found.stdout
    except OSError:
        pass
    return f"size {os.path.getsize(SOURCE_ARCHIVE)}"


def key():
    digest = hashlib.sha256()
    with open(FRAGMENT, "rb") as f:
        fragment = f.read()
    for part in (source_version().encode(), fragment, RECIPE.encode()):
        digest.update(len(part).to_bytes(8, "little") + part)
    return digest.hexdigest()[:16]


def missing_requirement():
    """Why the kernel cannot be built here, or None."""
    if not os.path.exists(SOURCE_ARCHIVE):
        return f"{SOURCE_ARCHIVE} not found (package {SOURCE_PACKAGE})"
    for tool, package in BUILD_TOOLS:
        if shutil.which(tool) is None:
            return f"{tool} not found (package {package})"
    return None


def wanted_lines():
    """The lines of uml.config that must be in the final configuration: each
    option's setting, "# CONFIG_X is not set" among them."""
    lines = []
    with open(FRAGMENT) as f:
        for line in f:
            line = line.strip()
            if line.startswith("CONFIG_") or (line.startswith("# CONFIG_")
                                               and line.endswith(" is not set")):
                lines.append(line)
    return lines


def step(arguments, cwd, log):
    log.write(f"$ {' '.join(arguments)}\n")
    log.flush()
    done = subprocess.run(arguments, cwd=cwd, stdout=log, stderr=subprocess.STDOUT,
                          stdin=subprocess.DEVNULL, timeout=STEP_SECONDS)
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(arguments)} failed (exit {done.returncode})")


def build_in(folder, log):
    """Builds the kernel in `folder`; returns the path of its `linux`."""
    step(["tar", "-xJf", SOURCE_ARCHIVE, "-C", folder], folder, log)
    source = os.path.join(folder, SOURCE_PACKAGE)
    step(["make", "ARCH=um", "defconfig"], source, log)
    config = os.path.join(source, ".config")
    with open(config, "a") as f, open(FRAGMENT) as fragment:
        f.write(fragment.read())
    step(["make", "ARCH=um", "olddefconfig"], source, log)
    with open(config) as f:
        final = set(line.strip() for line in f)
    # An option whose dependencies are missing is dropped without a word.
    dropped = [line for line in wanted_lines() if line not in final]
    if dropped:
        raise RuntimeError("the configuration leaves out: " + ", ".join(dropped))
    jobs = os.environ.get("LOWREN_KERNEL_JOBS") or str(os.cpu_count() or 1)
    step(["make", "ARCH=um", f"-j{jobs}", "linux"], source, log)
    return os.path.join(source, "linux")


def used(final):
    """Marks the kernel's folder as used now; returns the kernel's path."""
    os.utime(os.path.dirname(final))
    return final


def remove_unused(root):
    """Removes the kernels of other keys that no test has used for
    UNUSED_SECONDS, and what a build cut short left (called with the
    build's lock held, so no other build is under way)."""
    now = time.time()
    for name in os.listdir(root):
        path = os.path.join(root, name)
        try:
            if name.startswith(BUILD_PREFIX) or (
                    name.startswith(PREFIX) and now - os.stat(path).st_mtime > UNUSED_SECONDS):
                shutil.rmtree(path, ignore_errors=True)
        except FileNotFoundError:
            pass


def kernel():
    """The path of the built kernel, built first if needed. Concurrent
    callers wait for one build."""
    root = cache_root()
    os.makedirs(root, exist_ok=True)
    final = os.path.join(root, PREFIX + key(), "linux")
    if os.path.exists(final):
        return used(final)
    with open(os.path.join(root, "uml-linux.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if os.path.exists(final):
            return used(final)
        remove_unused(root)
        folder = tempfile.mkdtemp(prefix=BUILD_PREFIX, dir=root)
        log_path = os.path.join(root, "uml-linux-build.log")
        try:
            with open(log_path, "w") as log:
                built = build_in(folder, log)
            os.makedirs(os.path.dirname(final))
            os.replace(built, final)
        except (RuntimeError, OSError, subprocess.TimeoutExpired) as error:
            with open(log_path, errors="replace") as log:
                tail = log.read()[-4000:]
            raise RuntimeError(f"building the user-mode kernel: {error}\n{tail}") from error
        finally:
            shutil.rmtree(folder, ignore_errors=True)
    return final


if __name__ == "__main__":
    reason = missing_requirement()
    if reason:
        print(f"SKIP: {reason}")
        sys.exit(77)
    print(kernel())
