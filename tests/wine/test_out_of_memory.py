"""Memory running out while the argument vector is built. Wine does not
enforce a job object's memory limit, so this runs a build of the program
whose n-th allocation request fails when LOWREN_FAIL_ALLOCATION=n is set,
for every n on a fixture: each run either ends with exactly the run-time
failure message and exit status 255, having asked for no rename, or, once n
is past the last request, does what the unchanged program does."""

import unittest

from wine_harness import FAULTS, WineTest
import model


class OutOfMemory(WineTest):
    # More than 16 arguments, so that the argument list grows; two patterns
    # with several matches, one of them with names equal without regard to
    # case; a prefix; a quoted and a plain argument.
    FIXTURE = ["F%02d.TXT" % i for i in range(18)] + ["SUB/B", "SUB/b", "SUB/A", "PLAIN"]
    LINE = b'lowren -f *.TXT SUB\\* "QUOTED*" PLAIN'

    def run_failing(self, n):
        environment = {} if n is None else {"LOWREN_FAIL_ALLOCATION": str(n)}
        return self.lowren(self.LINE, program=FAULTS, environment=environment)

    def assertOutOfMemory(self, result):
        self.assertEqual(result.stderr, model.OUT_OF_MEMORY)
        self.assertEqual(result.stdout, b"")
        self.assertEqual(result.status, 255)
        self.assertEqual(result.requests, [])

    def test_every_failing_request_ends_the_run_before_any_rename(self):
        self.make_tree(self.FIXTURE)
        # lowren.exe itself has no such hook.
        normal = self.lowren(self.LINE, environment={"LOWREN_FAIL_ALLOCATION": "1"})
        self.assertEqual(len(normal.requests), 18 + 3 + 1)
        self.assertEqual(self.run_failing(None).requests, normal.requests)

        n = 1
        while True:
            result = self.run_failing(n)
            if result.status != 255:
                break
            with self.subTest(n=n):
                self.assertOutOfMemory(result)
            n += 1
            self.assertLess(n, 1000, "the requests never end")
        last_request = n - 1
        # One block for the split arguments, the argument list and its
        # growth, the copies of the found names, and work space for sorting
        # each pattern's matches: not fewer than five requests.
        self.assertGreaterEqual(last_request, 5)
        for n in range(last_request + 1, last_request + 4):
            with self.subTest(n=n):
                result = self.run_failing(n)
                self.assertEqual(result.status, 0)
                self.assertEqual(result.stderr, b"")
                self.assertEqual(result.requests, normal.requests)

    def test_out_of_memory_comes_before_the_usage_text(self):
        result = self.lowren(b"lowren", program=FAULTS, environment={"LOWREN_FAIL_ALLOCATION": "1"})
        self.assertOutOfMemory(result)


if __name__ == "__main__":
    unittest.main()
