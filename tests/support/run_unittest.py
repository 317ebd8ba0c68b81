"""Runs Python test modules as `python3 -m unittest` does (same arguments:
module names, or `discover -s DIR -p PATTERN`), verbose, and then writes one
line per skipped test or class after the summary, whole, so that
scripts/test-all can count and name them:

    SKIPPED: test_media.FatTest: needs root to mount images

When the environment variable CI is set (not empty), a skip fails the run:
a CI run must not pass while it tests less.

With LOWREN_TEST_SHUFFLE set to a number, the modules, the classes in each
module and the tests in each class run in an order shuffled by that seed
(a class's tests stay together, so that its class fixture is set up once);
the seed is printed first, so that a failing order can be run again."""

import os
import random
import sys
import unittest


def _flattened(suite):
    """The test cases of `suite`, nested suites opened, in their order."""
    cases = []
    for test in suite:
        if isinstance(test, unittest.TestSuite):
            cases.extend(_flattened(test))
        else:
            cases.append(test)
    return cases


def _grouped(cases, key):
    """`cases` as lists of those with the same key, in first-seen order."""
    groups = {}
    for case in cases:
        groups.setdefault(key(case), []).append(case)
    return list(groups.values())


def shuffled(suite, seed):
    """The tests of `suite` in an order shuffled by `seed`: modules, their
    classes, and the tests of each class."""
    shuffle = random.Random(seed).shuffle
    modules = _grouped(_flattened(suite), lambda case: type(case).__module__)
    shuffle(modules)
    order = unittest.TestSuite()
    for module in modules:
        classes = _grouped(module, type)
        shuffle(classes)
        for tests in classes:
            shuffle(tests)
            order.addTests(tests)
    return order


class ShufflingLoader(unittest.TestLoader):
    """Loads as unittest's loader does, then shuffles by `seed`."""

    def __init__(self, seed):
        super().__init__()
        self.seed = seed

    def loadTestsFromNames(self, names, module=None):
        return shuffled(super().loadTestsFromNames(names, module), self.seed)

    def discover(self, start_dir, pattern="test*.py", top_level_dir=None):
        return shuffled(super().discover(start_dir, pattern, top_level_dir), self.seed)


def main():
    # As with `python3 -m unittest`: modules are found in the current
    # directory, not in this file's.
    sys.path.insert(0, os.getcwd())
    loader = unittest.defaultTestLoader
    seed = os.environ.get("LOWREN_TEST_SHUFFLE", "")
    if seed:
        print(f"SHUFFLED: seed {int(seed)}", flush=True)
        loader = ShufflingLoader(int(seed))
    program = unittest.main(module=None, argv=sys.argv + ["-v"], exit=False,
                            testLoader=loader)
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
