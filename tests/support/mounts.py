"""Mounts that tests make, undone by what they are rather than by a path:
a test may rename a folder that holds a mount point (lowren-tree renames
T, which holds T/MNT, to t), and the kernel then lists the mount under its
new path. Each mount is remembered by its mount id, and its path looked up
again in /proc/self/mountinfo when it is taken down; a temporary folder is
removed only after every mount below it is gone, so that the removal never
reaches into a file system mounted there."""

import os
import shutil
import subprocess
import unittest

MOUNTINFO = "/proc/self/mountinfo"


def _unescape(field):
    """A path of mountinfo: space, tab, line feed and backslash are written
    as \\ooo."""
    out = bytearray()
    i = 0
    while i < len(field):
        if field[i:i + 1] == b"\\" and field[i + 1:i + 4].isdigit():
            out.append(int(field[i + 1:i + 4], 8))
            i += 4
        else:
            out.append(field[i])
            i += 1
    return bytes(out)


def mount_table():
    """[(mount id, mount point as bytes)] in the kernel's order: a mount
    comes after the one it lies on."""
    with open(MOUNTINFO, "rb") as f:
        return [(int(fields[0]), _unescape(fields[4])) for fields in
                (line.split(b" ") for line in f)]


def _is_below(path, root):
    return path == root or path.startswith(root.rstrip(b"/") + b"/")


def mounts_below(root):
    """The mount ids of the mounts at or below the folder `root`, the ones
    on top first."""
    root = os.fsencode(os.path.realpath(root))
    return [mount_id for mount_id, point in reversed(mount_table()) if _is_below(point, root)]


def unmount(mount_id):
    """Takes the mount down wherever it is now; nothing when it is gone. A
    mount still busy is detached (it goes once its last user is done)."""
    point = dict(mount_table()).get(mount_id)
    if point is None:
        return
    done = subprocess.run(["umount", point], capture_output=True, stdin=subprocess.DEVNULL)
    if done.returncode != 0:
        subprocess.run(["umount", "-l", point], capture_output=True, stdin=subprocess.DEVNULL)


def mount(test, arguments, target, failure=unittest.SkipTest):
    """Runs mount(8) with `arguments` onto `target` for `test`, whose clean-up
    takes it down by its mount id. A mount that fails raises `failure` (by
    default it skips the test)."""
    done = subprocess.run(["mount"] + arguments + [target], capture_output=True,
                          stdin=subprocess.DEVNULL)
    if done.returncode != 0:
        raise failure("mount failed: " + done.stderr.decode(errors="replace"))
    target = os.fsencode(os.path.realpath(target))
    mount_id = next(mount_id for mount_id, point in reversed(mount_table()) if point == target)
    test.addCleanup(unmount, mount_id)
    return mount_id


def remove_folder(folder):
    """Removes a temporary folder, first taking down whatever is still
    mounted below it."""
    for mount_id in mounts_below(folder):
        unmount(mount_id)
    shutil.rmtree(folder, ignore_errors=True)
