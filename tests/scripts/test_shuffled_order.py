"""How tests/support/run_unittest.py shuffles the order of the tests under
the seed that LOWREN_TEST_SHUFFLE gives: every test runs once, a class's
tests stay together (its class fixture is set up once), one seed gives one
order, and without the variable the order is unittest's own."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
RUNNER = os.path.join(HERE, "..", "support", "run_unittest.py")

# Two modules of two classes each; every test and class fixture writes its
# name to the log that ORDER_LOG names.
MODULE = """\
import os, unittest

def log(what):
    with open(os.environ["ORDER_LOG"], "a") as f:
        f.write(what + "\\n")

class {module}A(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        log("setUpClass {module}A")
    def test_1(self): log("{module}A.1")
    def test_2(self): log("{module}A.2")
    def test_3(self): log("{module}A.3")

class {module}B(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        log("setUpClass {module}B")
    def test_1(self): log("{module}B.1")
    def test_2(self): log("{module}B.2")
"""
MODULES = ("m", "n")
TESTS = sorted(f"{module}{cls}.{n}" for module in MODULES for cls, count in (("A", 3), ("B", 2))
               for n in range(1, count + 1))


class ShuffledOrder(unittest.TestCase):

    def run_order(self, seed=None):
        """(the log's lines, the runner's first line of output)."""
        with tempfile.TemporaryDirectory() as work:
            for module in MODULES:
                with open(os.path.join(work, f"test_{module}.py"), "w") as f:
                    f.write(MODULE.format(module=module))
            log = os.path.join(work, "log")
            env = {k: v for k, v in os.environ.items() if k not in ("CI", "LOWREN_TEST_SHUFFLE")}
            env.update(ORDER_LOG=log, PYTHONDONTWRITEBYTECODE="1")
            if seed is not None:
                env["LOWREN_TEST_SHUFFLE"] = str(seed)
            done = subprocess.run([sys.executable, RUNNER] + [f"test_{m}" for m in MODULES],
                                  cwd=work, env=env, capture_output=True, text=True)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            with open(log) as f:
                return f.read().splitlines(), done.stdout.splitlines()[0]

    def check_grouped(self, order):
        tests = [line for line in order if not line.startswith("setUpClass")]
        self.assertEqual(sorted(tests), TESTS)
        # Each class: its fixture once, then its tests one after the other.
        for cls in ("mA", "mB", "nA", "nB"):
            start = order.index(f"setUpClass {cls}")
            count = sum(1 for test in tests if test.startswith(cls + "."))
            self.assertEqual(sorted(order[start + 1:start + 1 + count]),
                             [test for test in TESTS if test.startswith(cls + ".")])
        self.assertEqual(len(order), len(TESTS) + 4)

    def test_without_a_seed_the_order_is_unittests(self):
        order, _ = self.run_order()
        self.assertEqual(order, ["setUpClass mA", "mA.1", "mA.2", "mA.3", "setUpClass mB", "mB.1",
                                 "mB.2", "setUpClass nA", "nA.1", "nA.2", "nA.3",
                                 "setUpClass nB", "nB.1", "nB.2"])

    def test_a_seed_shuffles_modules_classes_and_tests(self):
        orders = set()
        for seed in range(1, 7):
            with self.subTest(seed=seed):
                order, first_line = self.run_order(seed)
                self.assertEqual(first_line, f"SHUFFLED: seed {seed}")
                self.check_grouped(order)
                self.assertEqual(self.run_order(seed)[0], order, "one seed, one order")
                orders.add(tuple(order))
        self.assertGreater(len(orders), 3, "the seeds gave hardly any other order")
        # Each level was shuffled under some seed: a module after the other,
        # a class after the other, a class's tests out of their order.
        self.assertTrue(any(order[0].startswith("setUpClass n") for order in orders))
        self.assertTrue(any(order.index("setUpClass mB") < order.index("setUpClass mA")
                            for order in orders))
        self.assertTrue(any(order.index("mA.2") < order.index("mA.1") for order in orders))

if __name__ == "__main__":
    unittest.main()
