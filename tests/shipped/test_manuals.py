"""The manual pages as a user reads them: on an 80-column terminal without
a warning from man and without a line running off the screen, and clean in
mandoc's lint (scripts/check-manuals, whose accepted messages these are)."""

import glob
import os
import shutil
import subprocess
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
PAGES = sorted(glob.glob(os.path.join(ROOT, "doc", "*.1")))


class Manuals(unittest.TestCase):

    def setUp(self):
        for tool, package in (("man", "man-db"), ("mandoc", "mandoc")):
            if shutil.which(tool) is None:
                raise unittest.SkipTest("%s is not installed (package %s)" % (tool, package))

    def test_every_page_renders_at_80_columns_and_lints_clean(self):
        self.assertEqual([os.path.basename(page) for page in PAGES],
                         ["lowren-preview.1", "lowren-tree.1", "lowren.1"])
        for page in PAGES:
            with self.subTest(page=os.path.basename(page)):
                checked = subprocess.run([os.path.join(ROOT, "scripts", "check-manuals"), page],
                                         capture_output=True, text=True)
                self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
                self.assertIn("3 checks, 0 failed", checked.stdout)


if __name__ == "__main__":
    unittest.main()
