"""File systems for tests, made and mounted by the test itself and always
taken down again: images on loop devices, FUSE drivers, tmpfs, bindfs. A
FAT, exFAT or NTFS image of a FUSE driver (on_image) is unmounted, checked
by the medium's own checker and mounted again when its test ends, and its
contents compared (Medium.assert_intact).

A FUSE daemon runs in the foreground as our child, so that the watchdog and
the teardown know whom to kill: a daemon killed by the watchdog aborts its
connection, and every call blocked on the mount then fails with ENOTCONN at
once instead of hanging the run.

Needs root; every set-up says why it cannot run on this machine (as the
reason of a SkipTest) when a tool or device is missing."""

import os
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

import harness
import mounts

# How often a loop device is asked for before the test gives up.
LOOP_ATTEMPTS = 5

# Far above what a group of tests needs on one medium (a few seconds); only
# a medium that hangs reaches it.
WATCHDOG_SECONDS = 60
COMMAND_SECONDS = 30
MOUNT_WAIT_SECONDS = 10
CHECK_SECONDS = 120


def unmount_tool():
    for tool in ("fusermount3", "fusermount"):
        path = shutil.which(tool)
        if path:
            return [path, "-u"]
    return None


def missing_requirement(tools, fuse=True):
    """Why this machine cannot mount the medium, or None. `tools`: pairs of
    (program, Debian package that has it)."""
    if os.geteuid() != 0:
        return "needs root to mount images"
    if fuse and not os.path.exists("/dev/fuse"):
        return "/dev/fuse is missing"
    if fuse and unmount_tool() is None:
        return "fusermount not found (package fuse3)"
    for tool, package in tools:
        if shutil.which(tool) is None:
            return f"{tool} not found (package {package})"
    return None


def require(tools, fuse=True, loop=False):
    """Raises SkipTest with the reason when the medium cannot be had here."""
    reason = missing_requirement(tools, fuse)
    if reason is None and loop and not os.path.exists("/dev/loop-control"):
        reason = "no loop device: /dev/loop-control is missing"
    if reason:
        raise unittest.SkipTest(reason)


def command(arguments, timeout=COMMAND_SECONDS):
    return subprocess.run(arguments, stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=timeout)


class Medium:
    """One mounted file system, taken down by the test's cleanup. With
    `make_filesystem` (a command that takes the image's path last) it is
    made on a fresh image file of `image_mb` MB first."""

    def __init__(self, test, make_filesystem=None, image_mb=0,
                 watchdog_seconds=WATCHDOG_SECONDS):
        self.test = test
        self.watchdog_seconds = watchdog_seconds
        self.work = tempfile.mkdtemp(prefix="lowren-media-")
        test.addCleanup(mounts.remove_folder, self.work)
        self.image = os.path.join(self.work, "image")
        self.mount_point = os.path.join(self.work, "mnt")
        os.mkdir(self.mount_point)
        if make_filesystem is not None:
            with open(self.image, "wb") as f:
                f.truncate(image_mb * 1024 * 1024)
            made = command(make_filesystem + [self.image])
            if made.returncode != 0:
                test.fail(f"{make_filesystem[0]} failed: "
                          + made.stderr.decode(errors="replace"))
        self.daemon = None
        self.kernel_mounted = False
        self.loop_device = None
        self.watchdog_fired = False
        self.watchdog = None
        self.driver = None
        self.verified = False
        self.unmount_registered = False

    def attach_loop_device(self):
        # Two tests that ask for a free loop device at once can be handed
        # the same one, and one of them is then refused: it asks again.
        for attempt in range(LOOP_ATTEMPTS):
            attached = command(["losetup", "-f", "--show", self.image])
            if attached.returncode == 0:
                break
            time.sleep(0.2 * (attempt + 1))
        if attached.returncode != 0:
            raise unittest.SkipTest("no loop device: losetup says "
                                    + attached.stderr.decode(errors="replace").strip())
        self.loop_device = attached.stdout.decode().strip()
        self.test.addCleanup(self.detach_loop_device)
        return self.loop_device

    def detach_loop_device(self):
        if self.loop_device is not None:
            command(["losetup", "-d", self.loop_device])
            self.loop_device = None

    def mount(self, daemon_arguments, failure=unittest.SkipTest):
        """Starts a FUSE daemon that stays in the foreground and waits until
        its mount is there; raises `failure` when it does not come."""
        log = open(os.path.join(self.work, "daemon.log"), "wb")
        self.test.addCleanup(log.close)
        self.daemon = subprocess.Popen(daemon_arguments, stdin=subprocess.DEVNULL,
                                       stdout=log, stderr=log)
        self.watchdog = threading.Timer(self.watchdog_seconds, self.expire)
        self.watchdog.daemon = True
        self.watchdog.start()
        self.take_down_at_the_end()
        deadline = time.monotonic() + MOUNT_WAIT_SECONDS
        while not os.path.ismount(self.mount_point):
            if self.daemon.poll() is not None or time.monotonic() > deadline:
                raise failure(
                    f"{daemon_arguments[0]} could not mount the image: " + self.log_tail())
            time.sleep(0.05)

    def mount_kernel(self, arguments):
        """Mounts with the kernel's own driver: `arguments` go to mount(8)
        before the mount point (e.g. ["-t", "xfs", "-o", "loop", image])."""
        mounted = command(["mount"] + arguments + [self.mount_point])
        if mounted.returncode != 0:
            raise unittest.SkipTest(f"mount {' '.join(arguments)} failed: "
                                    + mounted.stderr.decode(errors="replace").strip())
        self.kernel_mounted = True
        self.take_down_at_the_end()

    def take_down_at_the_end(self):
        """Has the test's cleanup unmount the medium, once however often it
        is mounted again, so that it stays mounted for the cleanups that
        the test registered after it."""
        if not self.unmount_registered:
            self.unmount_registered = True
            self.test.addCleanup(self.unmount)

    def log_tail(self):
        with open(os.path.join(self.work, "daemon.log"), "rb") as f:
            return f.read()[-500:].decode(errors="replace").strip()

    def expire(self):
        self.watchdog_fired = True
        self.daemon.kill()

    def unmount(self):
        """Unmounts (and waits for the daemon); safe to call twice. Never
        deletes anything on the medium (fusefat can hang in an unlink)."""
        if self.kernel_mounted:
            self.kernel_mounted = False
            if command(["umount", self.mount_point]).returncode != 0:
                command(["umount", "-l", self.mount_point])
        if self.daemon is None:
            return
        daemon, self.daemon = self.daemon, None
        tool = unmount_tool()
        try:
            if command(tool + [self.mount_point]).returncode != 0:
                daemon.kill()
                command(tool + ["-z", self.mount_point])
            daemon.wait(timeout=COMMAND_SECONDS)
        except subprocess.TimeoutExpired:
            daemon.kill()
            command(tool + ["-z", self.mount_point])
            daemon.wait(timeout=COMMAND_SECONDS)
        finally:
            self.watchdog.cancel()
        if self.watchdog_fired:
            raise AssertionError(f"the medium hung: its daemon was killed after "
                                 f"{self.watchdog_seconds} s")

    def folder(self, name):
        path = os.path.join(self.mount_point, name)
        os.mkdir(path)
        return path

    # ---- An image of a FUSE driver: mounted, checked, mounted again ----

    def mount_image(self, failure=unittest.SkipTest):
        source = self.loop_device or self.image
        self.mount(self.driver.mount(source, self.mount_point), failure)

    def assert_intact(self, expected=None):
        """Unmounts, has the image's own checker look at it without
        repairing anything (it must find nothing to repair), mounts it
        again and asserts that it holds `expected` (read_tree's form), by
        default the tree it held before the unmount: what a listing shows
        while mounted can hide damage that only the image holds."""
        self.verified = True
        if expected is None:
            expected = harness.read_tree(self.mount_point)
        self.unmount()
        checker = self.driver.check + [self.loop_device or self.image]
        checked = command(checker, timeout=CHECK_SECONDS)
        if checked.returncode != 0:
            self.test.fail(f"{' '.join(checker)} finds something to repair "
                           f"(status {checked.returncode}):\n"
                           + (checked.stdout + checked.stderr).decode(errors="replace"))
        self.mount_image(failure=AssertionError)
        differences = tree_differences(expected, harness.read_tree(self.mount_point))
        if differences:
            self.test.fail("after a remount:\n" + "\n".join(differences))

    def assert_intact_unless_verified(self):
        """The check every image gets when its test ends, unless the test
        made one itself (with the tree it expects)."""
        if not self.verified:
            self.assert_intact()


def tree_differences(expected, found):
    """What `found` holds otherwise than `expected` (both read_tree's form),
    one line per name, or an empty list."""
    lines = [f"missing: {name!r}" for name in sorted(expected.keys() - found.keys())]
    lines += [f"not expected: {name!r}" for name in sorted(found.keys() - expected.keys())]
    lines += [f"other contents: {name!r} ({len(found[name] or b'')} bytes, expected "
              f"{len(expected[name] or b'')})"
              for name in sorted(expected.keys() & found.keys()) if expected[name] != found[name]]
    return lines


# Each medium's checker in the mode that repairs nothing; the image or its
# device comes last. ntfsfix -n checks little more than the boot sectors and
# $MFT's mirror: there the remount and the contents carry the weight.
CHECKERS = {"fat": ["fsck.fat", "-n"], "exfat": ["fsck.exfat", "-n"], "ntfs": ["ntfsfix", "-n"]}


class Driver:
    """A FUSE driver of an image file system: what makes the image, what
    mounts it (from the image, or from its loop device where the driver
    needs a block device), and its checker in the mode that repairs
    nothing (given the same source last)."""

    def __init__(self, tools, make_filesystem, image_mb, block_device, mount, check):
        self.tools = tools
        self.make_filesystem = make_filesystem
        self.image_mb = image_mb
        self.block_device = block_device
        self.mount = mount
        self.check = check


FUSEFAT = Driver(
    [("mkfs.fat", "dosfstools"), ("fsck.fat", "dosfstools"), ("fusefat", "fusefat")],
    ["mkfs.fat"], 8, False,
    lambda source, target: ["fusefat", "-f", "-o", "rw+", source, target], CHECKERS["fat"])
EXFAT_FUSE = Driver(
    [("mkfs.exfat", "exfatprogs"), ("fsck.exfat", "exfatprogs"),
     ("mount.exfat-fuse", "exfat-fuse"), ("losetup", "mount")],
    ["mkfs.exfat"], 16, True,
    lambda source, target: ["mount.exfat-fuse", "-d", source, target], CHECKERS["exfat"])
NTFS_3G = Driver(
    [("mkntfs", "ntfs-3g"), ("ntfs-3g", "ntfs-3g"), ("ntfsfix", "ntfs-3g"), ("losetup", "mount")],
    ["mkntfs", "-F", "-f", "-q"], 32, True,
    lambda source, target: ["ntfs-3g", "-o", "no_detach", source, target], CHECKERS["ntfs"])


def on_image(test, driver, image_mb=None, watchdog_seconds=WATCHDOG_SECONDS):
    """A fresh image of `driver`'s file system, mounted through it. When
    `test` ends the image is unmounted, checked and mounted again
    (Medium.assert_intact) unless the test did so itself, and then taken
    down."""
    require(driver.tools, loop=driver.block_device)
    medium = Medium(test, driver.make_filesystem, image_mb or driver.image_mb,
                    watchdog_seconds)
    medium.driver = driver
    if driver.block_device:
        medium.attach_loop_device()
    medium.mount_image()
    test.addCleanup(medium.assert_intact_unless_verified)
    return medium


class BindfsOverImage:
    """bindfs over a fresh image of `driver`, mounted through it, as a user
    mounts one to see it with other owners or permissions. The programs
    cannot tell which driver is below bindfs. When the test ends bindfs goes
    first and the image is checked as on_image's are."""

    def __init__(self, test, driver):
        require([("bindfs", "bindfs")])
        self.image = on_image(test, driver)
        self.over = Medium(test)
        self.arguments = ["bindfs", "-f", self.image.mount_point, self.over.mount_point]
        self.over.mount(self.arguments)
        self.mount_point = self.over.mount_point
        self.work = self.over.work

    def assert_intact(self, expected):
        """Medium.assert_intact of the image below, bindfs taken down
        first and mounted again after."""
        self.over.unmount()
        self.image.assert_intact(expected)
        self.over.mount(self.arguments, failure=AssertionError)


# ---- The file systems the race tests run on ----
# Each function mounts one for `test` (a TestCase, whose cleanup takes it
# down) and returns a directory on it in which tests may do as they like,
# or raises SkipTest with the reason. `watchdog_seconds` bounds the life of
# a FUSE daemon (the others ignore it).

def on_disk(test, watchdog_seconds=None):
    """A temporary directory on the disk that holds the system's temporary
    folder (ext4 on this project's machines)."""
    directory = tempfile.mkdtemp(prefix="lowren-disk-")
    test.addCleanup(shutil.rmtree, directory, ignore_errors=True)
    return directory


def on_tmpfs(test, watchdog_seconds=None):
    require([("mount", "mount")], fuse=False)
    medium = Medium(test)
    medium.mount_kernel(["-t", "tmpfs", "-o", "size=256m", "tmpfs"])
    return medium.mount_point


def on_loop_image(test, fstype, make_filesystem, image_mb):
    require([(make_filesystem[0], {"xfs": "xfsprogs", "btrfs": "btrfs-progs"}.get(fstype, fstype)),
             ("mount", "mount"), ("losetup", "mount")], fuse=False, loop=True)
    medium = Medium(test, make_filesystem, image_mb)
    medium.mount_kernel(["-t", fstype, "-o", "loop", medium.image])
    return medium.mount_point


def on_xfs(test, watchdog_seconds=None):
    return on_loop_image(test, "xfs", ["mkfs.xfs", "-q"], 320)


def on_btrfs(test, watchdog_seconds=None):
    return on_loop_image(test, "btrfs", ["mkfs.btrfs", "-q"], 256)


def on_exfat_fuse(test, watchdog_seconds=WATCHDOG_SECONDS):
    """exFAT through exfat-fuse, on a loop device (it needs a block device),
    so the kernel sees it as fuseblk as it sees a USB disk."""
    return on_image(test, EXFAT_FUSE, 64, watchdog_seconds).mount_point


def on_ntfs_3g(test, watchdog_seconds=WATCHDOG_SECONDS):
    """NTFS through ntfs-3g on a loop device (fuseblk), which has no
    rename that refuses to replace."""
    return on_image(test, NTFS_3G, 128, watchdog_seconds).mount_point


def on_bindfs(test, watchdog_seconds=WATCHDOG_SECONDS):
    """bindfs over a folder on the disk: another FUSE driver without a
    rename that refuses to replace."""
    require([("bindfs", "bindfs")])
    medium = Medium(test, watchdog_seconds=watchdog_seconds)
    source = os.path.join(medium.work, "source")
    os.mkdir(source)
    medium.mount(["bindfs", "-f", source, medium.mount_point])
    return medium.mount_point


FILE_SYSTEMS = {
    "disk": on_disk,
    "tmpfs": on_tmpfs,
    "xfs": on_xfs,
    "btrfs": on_btrfs,
    "ntfs-3g": on_ntfs_3g,
    "bindfs": on_bindfs,
    "exfat-fuse": on_exfat_fuse,
}
