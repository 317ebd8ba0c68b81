"""The user-mode kernel of the kernel tests (uml_kernel.py): built from
Debian's linux-source-6.12, or found in the cache, it boots with the
host's root and has every driver the other kernel tests mount built in.
ctest runs this first; the other kernel tests wait for it."""

import os
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import uml  # noqa: E402
import uml_kernel  # noqa: E402

FILE_SYSTEMS = {"hostfs", "tmpfs", "proc", "sysfs", "devtmpfs", "exfat", "vfat", "ext4", "f2fs",
                "ntfs3", "cifs", "smb3"}


class KernelBuild(unittest.TestCase):

    def test_the_kernel_boots_with_every_driver_built_in(self):
        reason = uml_kernel.missing_requirement()
        if reason:
            self.skipTest(reason)
        work = tempfile.mkdtemp(prefix="lowren-kernel-")
        try:
            results = uml.boot(work, os.path.join(HERE, "drivers_guest.py"), {}, seconds=120)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        self.assertEqual(FILE_SYSTEMS - set(results["file systems"]), set())
        self.assertEqual(results["casefold"], {"ext4": True, "f2fs": True})


if __name__ == "__main__":
    unittest.main()
