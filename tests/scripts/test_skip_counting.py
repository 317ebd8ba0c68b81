"""How skipped tests are found and counted. tests/support/run_unittest.py
runs the Python tests: it names each skip on a line of its own and fails
the run on a skip when CI is set. scripts/count-tests gives scripts/test-all
its count of the tests that ran and skipped, from JUnit files in the form
ctest writes them: every way a skip shows (the Python runner's lines,
GoogleTest's, a test ctest did not run) is counted and named, output that
only looks like a skip is not, and a runner whose count and list disagree
is reported."""

import os
import subprocess
import sys
import tempfile
import unittest
from xml.sax.saxutils import escape

HERE = os.path.dirname(os.path.abspath(__file__))
COUNT_TESTS = os.path.join(HERE, "..", "..", "scripts", "count-tests")
RUNNER = os.path.join(HERE, "..", "support", "run_unittest.py")

# A module for the runner: one test that passes, one that skips itself, a
# class that skips in setUpClass, one that fails when FAIL_ONE is set.
MODULE = """\
import os, sys, unittest

class Runs(unittest.TestCase):
    def test_passes(self):
        pass

    def test_skips(self):
        \"\"\"A docstring, printed in the middle of the line.\"\"\"
        print("output of the test", file=sys.stderr)
        self.skipTest("no tool")

    def test_fails_on_request(self):
        self.assertNotIn("FAIL_ONE", os.environ)

class Skipped(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        raise unittest.SkipTest("needs root")

    def test_never_runs(self):
        pass
"""


def junit(*cases):
    """A ctest JUnit file: each case (name, status, output, extra XML)."""
    body = "".join(
        f'<testcase name="{name}" classname="{name}" time="0" status="{status}">{extra}'
        f"<system-out>{escape(output)}</system-out></testcase>\n"
        for name, status, output, extra in cases)
    return f'<?xml version="1.0" encoding="UTF-8"?>\n<testsuite name="x">\n{body}</testsuite>\n'


PYTHON_OUTPUT = """\
test_a (test_m.A.test_a)
Doc line. ... noise from the test
skipped 'why a'
test_b (test_m.A.test_b) ... ok
a line that says ... skipped 'but is only output'
Ran 3 tests in 0.1s

OK (skipped=2)
SKIPPED: test_m.A.test_a: why a
SKIPPED: test_m.B: needs root: to mount images
TESTS: 2 ran, 2 skipped
"""

GTEST_OUTPUT = """\
[ RUN      ] Suite.Skipped
[  SKIPPED ] Suite.Skipped (0 ms)
[ RUN      ] Suite.Runs
[       OK ] Suite.Runs (0 ms)
[==========] 5 tests from 2 test suites ran. (3 ms total)
[  PASSED  ] 4 tests.
[  SKIPPED ] 1 test, listed below:
[  SKIPPED ] Suite.Skipped
"""

# Cases: the ctest tests of one file; the last line count-tests writes, the
# SKIP lines before it, and its exit status.
CASES = [
    ("nothing skipped",
     [("blackbox", "run", "TESTS: 27 ran, 0 skipped\n", ""),
      ("unit", "run", "[==========] 36 tests from 9 test suites ran. (5 ms total)\n", ""),
      ("wine_session_start", "run", "prefix ready\n", "")],
     "64 ran, 0 skipped", [], 0),
    ("python skips, named by the runner, not by look-alike output",
     [("blackbox", "fail", PYTHON_OUTPUT, "")],
     "2 ran, 2 skipped [test_m.A.test_a, test_m.B]",
     ["SKIP: test_m.A.test_a: why a", "SKIP: test_m.B: needs root: to mount images"], 1),
    ("GoogleTest skips",
     [("unit", "run", GTEST_OUTPUT, "")],
     "4 ran, 1 skipped [Suite.Skipped]", ["SKIP: Suite.Skipped: GTEST_SKIP"], 1),
    ("a test ctest did not run",
     [("pe_image", "notrun", "", '<skipped message="SKIP_RETURN_CODE=77"/>'),
      ("elf_image", "run", "TESTS: 3 ran, 0 skipped\n", "")],
     "3 ran, 1 skipped [pe_image]", ["SKIP: pe_image: SKIP_RETURN_CODE=77"], 1),
    ("a runner whose count and list disagree",
     [("blackbox", "run", "TESTS: 5 ran, 1 skipped\n", "")],
     "5 ran, 1 skipped [blackbox]",
     ["SKIP: blackbox: the runner's skip count and its list of skips disagree"], 1),
]


class RunnerReportsSkips(unittest.TestCase):

    def run_module(self, **environment):
        with tempfile.TemporaryDirectory() as work:
            with open(os.path.join(work, "test_sample.py"), "w") as f:
                f.write(MODULE)
            env = {k: v for k, v in os.environ.items() if k not in ("CI", "FAIL_ONE")}
            env.update(environment, PYTHONDONTWRITEBYTECODE="1")
            done = subprocess.run([sys.executable, RUNNER, "test_sample"], cwd=work, env=env,
                                  capture_output=True, text=True)
        return [line for line in done.stdout.splitlines()
                if line.startswith(("SKIPPED:", "TESTS:", "CI is set"))], done.returncode

    def test_skips_named_and_counted(self):
        self.assertEqual(self.run_module(), ([
            "SKIPPED: test_sample.Runs.test_skips: no tool",
            "SKIPPED: test_sample.Skipped: needs root",
            "TESTS: 2 ran, 2 skipped"], 0))

    def test_a_skip_fails_the_run_under_ci(self):
        lines, returncode = self.run_module(CI="1")
        self.assertEqual((lines[-1], returncode), ("CI is set: 2 skipped fail the run", 1))

    def test_a_failure_fails_the_run(self):
        self.assertEqual(self.run_module(FAIL_ONE="1")[1], 1)


class CountTests(unittest.TestCase):

    def count(self, *texts):
        with tempfile.TemporaryDirectory() as work:
            paths = []
            for number, text in enumerate(texts):
                paths.append(os.path.join(work, f"{number}.xml"))
                with open(paths[-1], "w") as f:
                    f.write(text)
            done = subprocess.run([sys.executable, COUNT_TESTS, *paths], capture_output=True,
                                  text=True)
        return done.stdout.splitlines(), done.returncode

    def test_cases(self):
        for title, cases, last, skips, status in CASES:
            with self.subTest(title):
                lines, returncode = self.count(junit(*cases))
                self.assertEqual((lines[:-1], lines[-1], returncode), (skips, last, status))

    def test_files_add_up(self):
        lines, returncode = self.count(junit(*CASES[0][1]), junit(*CASES[2][1]))
        self.assertEqual((lines[-1], returncode), ("68 ran, 1 skipped [Suite.Skipped]", 1))

    def test_unreadable_file_is_an_error(self):
        lines, returncode = self.count("<testsuite><testcase")
        self.assertEqual((lines, returncode), ([], 2))


if __name__ == "__main__":
    unittest.main()
