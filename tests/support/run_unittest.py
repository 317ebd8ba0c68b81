"""Runs Python test modules as `python3 -m unittest` does (same arguments:
module names, or `discover -s DIR -p PATTERN`), verbose, and then writes one
line per skipped test or class after the summary, whole, so that
scripts/test-all can count and name them:

    SKIPPED: test_media.FatTest: needs root to mount images

When the environment variable CI is set (not empty), a skip fails the run:
a CI run must not pass while it tests less."""

import os
import sys
import unittest


def main():
    # As with `python3 -m unittest`: modules are found in the current
    # directory, not in this file's.
    sys.path.insert(0, os.getcwd())
    program = unittest.main(module=None, argv=sys.argv + ["-v"], exit=False)
    result = program.result
    sys.stderr.flush()
    for test, reason in result.skipped:
        # A skipped class shows as "setUpClass (module.Class)".
        name = test.id()
        if name.startswith("setUpClass (") and name.endswith(")"):
            name = name[len("setUpClass ("):-1]
        print(f"SKIPPED: {name}: {reason}", flush=True)
    # A skipped class is not among the tests run; a skipped test is.
    skipped_tests = {id(getattr(test, "test_case", test)) for test, _ in result.skipped
                     if isinstance(test, unittest.TestCase)}
    ran = result.testsRun - len(skipped_tests)
    print(f"TESTS: {ran} ran, {len(result.skipped)} skipped", flush=True)
    if result.skipped and os.environ.get("CI"):
        print(f"CI is set: {len(result.skipped)} skipped fail the run", flush=True)
        return 1
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
