"""The user-mode kernel of the kernel tests (uml_kernel.py): built from
Debian's linux-source-6.12, or found in the cache, it boots with the
host's root and has every driver the other kernel tests mount built in.
ctest runs this first; the other kernel tests wait for it."""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import uml  # noqa: E402

FILE_SYSTEMS = {"hostfs", "tmpfs", "proc", "sysfs", "devtmpfs", "exfat", "vfat", "ext4", "f2fs",
                "ntfs3", "cifs", "smb3"}


class KernelBuild(uml.GuestTestCase):

    GUEST_SCRIPT = os.path.join(HERE, "drivers_guest.py")
    GUEST_SECONDS = 120

    @classmethod
    def guest_setup(cls):
        return {}, []

    def test_the_kernel_boots_with_every_driver_built_in(self):
        self.assertEqual(FILE_SYSTEMS - set(self.results["file systems"]), set())
        self.assertEqual(self.results["casefold"], {"ext4": True, "f2fs": True})


if __name__ == "__main__":
    unittest.main()
