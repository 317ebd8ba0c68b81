"""The built program when memory runs out: each allocation call of a run in
turn is made to fail by a preloaded allocator (tests/preload/failing_malloc.c),
from the first call of the process (the dynamic loader's and the C
library's start-up included) until a run makes fewer calls than the one
that should fail.

Exactly two outcomes are right: the normal result of the run, or the
out-of-memory exit (the 57-byte message on standard error, nothing on
standard output, status 255, nothing renamed). Which one is fixed by where
the call fails. While the argument list is built (after main begins, before
the program's first status query, which the preload also reports), every
failure ends in the exit, the C library's buffer for opendir included: no
partial list may reach the rename pass, even one that would give the same
renames. After the list is built (the C library's stdio buffer) the program
can do without the memory, and the result is the normal one; the one
allocation of the rename pass, the stream of a listing that tells an 8.3
alias from an entry's own name, passes that one name over when it fails.
Before main nothing allocates: the program loads the C library alone, and
no C++ run-time sets up its emergency pool there.

FAILING_MALLOC names the preload library. Builds under the sanitizers bring
their own allocator and do not set it; the tests then skip."""

import os
import tempfile
import unittest

import harness
import model

PRELOAD = os.environ.get("FAILING_MALLOC", "")
# The preload that makes the disk look like FAT (test_fallbacks.py).
FAILING_CALLS = os.environ.get("FAILING_CALLS", "")
# No run of these fixtures comes near this; it only bounds a runaway loop.
MOST_CALLS = 5000
# What lowren-preview says where memory runs out while it plans.
PREVIEW_OUT_OF_MEMORY = (b"lowren-preview: out of memory while planning: the names after the "
                         b"lines above were not looked at\n")

# Upper-case files, protected and forced ones, ties (names that are equal
# without regard to case), a directory with contents, a pattern that names a
# folder, one that matches nothing and a missing name. The run has exactly 32
# arguments, so that even the null pointer that closes the vector needs the
# list to grow.
FIXTURE = (["README.TXT", "NOTES.TXT", "Mixed.Txt", "b.txt", "B.TXT", "ab", "AB", "aB",
            "DATA/", "DATA/X.TXT", "DATA/Y.TXT", "DATA/Sub/"]
           + [f"FILE{i:02}.TXT" for i in range(16)])
ARGUMENTS = ["-fd", "DATA/*", "*.TXT", "?B", "DATA", "NONE*", "MISSING"]


def expected_tree():
    """The tree after the run when nothing fails. A tie in which one name is
    already lower case keeps its other members (their new name is taken),
    whichever order the directory lists them in."""
    renamed = {"README.TXT": "readme.txt", "NOTES.TXT": "notes.txt", "Mixed.Txt": "mixed.txt",
               "DATA/X.TXT": "data/x.txt", "DATA/Y.TXT": "data/y.txt"}
    renamed.update({f"FILE{i:02}.TXT": f"file{i:02}.txt" for i in range(16)})
    # DATA/* names DATA/Sub, which -d lowers, before DATA itself is renamed.
    tree = {b"data": None, b"data/sub": None}
    for name in FIXTURE:
        if not name.endswith("/"):
            tree[os.fsencode(renamed.get(name, name))] = os.fsencode(name)
    return tree


def untouched_tree(fixture):
    tree = {}
    for name in fixture:
        encoded = os.fsencode(name)
        tree[encoded.rstrip(b"/")] = None if name.endswith("/") else encoded
    return tree


def require_preload():
    """Skips the tests of a class where FAILING_MALLOC names no preload
    allocator."""
    if not PRELOAD or not os.path.exists(PRELOAD):
        raise unittest.SkipTest("FAILING_MALLOC does not name the preload allocator "
                                "(sanitizer builds do not build it)")


class FailedCall:
    """What the preload reported about one run."""

    def __init__(self, report_path):
        self.number = None  # the failed call, or None when there was none
        self.function = self.caller = ""
        self.size = 0
        self.calls_before_main = None
        self.calls_before_status = None
        if not os.path.exists(report_path):
            return
        with open(report_path) as f:
            for line in f:
                words = line.split()
                if words[0] == "main":
                    self.calls_before_main = int(words[1])
                elif words[0] == "status":
                    self.calls_before_status = int(words[1])
                elif words[0] == "failed":
                    self.number = int(words[1])
                    self.function, self.size, self.caller = words[2], int(words[3]), words[4]

    def before_main(self):
        return self.calls_before_main is None or self.number <= self.calls_before_main

    def while_building_arguments(self):
        """After main began and before the first status query."""
        return not self.before_main() and (self.calls_before_status is None
                                           or self.number <= self.calls_before_status)

    def __str__(self):
        phase = ("before main" if self.before_main() else
                 "while the argument list is built" if self.while_building_arguments() else
                 "after the argument list is built")
        return (f"call {self.number} ({self.function} of {self.size} bytes from "
                f"{self.caller}, {phase})")


class OutOfMemoryTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        harness.program()
        require_preload()

    def run_failing(self, n, arguments, fixture, calls_rules="", path=None):
        """Runs the program in a fresh copy of `fixture` with call `n`
        failing (0: none), and with the calls that `calls_rules` names
        failing too (test_fallbacks.py). Returns (outcome, tree, failed
        call)."""
        with tempfile.TemporaryDirectory(prefix="lowren-oom-") as work:
            tree_root = os.path.join(work, "tree")
            os.mkdir(tree_root)
            harness.make_tree(tree_root, fixture)
            report = os.path.join(work, "report")
            env = dict(os.environ, LD_PRELOAD=PRELOAD, FAILING_MALLOC_AT=str(n),
                       FAILING_MALLOC_REPORT=report)
            if calls_rules:
                env["LD_PRELOAD"] += " " + FAILING_CALLS
                env["FAILING_CALLS_RULES"] = calls_rules
            outcome = harness.run(arguments, tree_root, env=env, path=path)
            return outcome, harness.read_tree(tree_root), FailedCall(report)

    def sweep(self, arguments, fixture, normal, calls_rules="", others=None):
        """Fails each call in turn; `normal` is the (outcome, tree) of the run
        when nothing fails. Returns the failed calls with their outcome,
        "normal", "exit", or a key of `others`, a table of further (outcome,
        tree) pairs that a run may end with."""
        untouched = untouched_tree(fixture)
        results = []
        for n in range(1, MOST_CALLS + 1):
            outcome, tree, failed = self.run_failing(n, arguments, fixture, calls_rules)
            if failed.number is None:
                # Fewer than n calls: the run was the normal one.
                self.assertEqual((outcome, tree), normal, f"run without failing call {n}")
                break
            if (outcome, tree) == normal:
                results.append((failed, "normal"))
            elif outcome == (b"", model.OUT_OF_MEMORY, 255) and tree == untouched:
                results.append((failed, "exit"))
            elif (outcome, tree) in (others or {}).values():
                results.append((failed, next(key for key, other in others.items()
                                             if other == (outcome, tree))))
            else:
                self.fail(f"{failed}: neither the normal result nor the out-of-memory exit: "
                          f"{outcome!r}, tree {tree!r}")
        else:
            self.fail(f"the run still allocates after {MOST_CALLS} calls")
        self.assertNotEqual(results, [], "the preload made no call fail")
        self.assertIsNotNone(results[0][0].calls_before_main, "main was never reached")
        return results

    def test_rename_run(self):
        normal = ((b"", b"", 0), expected_tree())
        outcome, tree, unfailed = self.run_failing(0, ARGUMENTS, FIXTURE)
        self.assertEqual((outcome, tree), normal)
        self.assertIsNotNone(unfailed.calls_before_status, "no status query was made")
        results = self.sweep(ARGUMENTS, FIXTURE, normal)
        self.assertEqual(results[0][0].calls_before_main, 0,
                         "allocations before main: a run-time library was loaded")
        wrong = [f"{failed}: {outcome}" for failed, outcome in results
                 if outcome != ("exit" if failed.while_building_arguments() else "normal")]
        self.assertEqual(wrong, [])
        # Among them the C library's allocation in opendir (the only one it
        # makes for a run that prints nothing): it must end the run as out
        # of memory, not leave the pattern unexpanded as if it matched nothing.
        in_libc = [failed for failed, _ in results
                   if failed.caller.startswith("libc.") and failed.while_building_arguments()]
        self.assertTrue(in_libc, "no allocation of the C library failed during expansion")

    def test_a_listing_without_memory_passes_its_name_over(self):
        # On what looks like FAT (to the portable build, anything) a name of
        # the form of an 8.3 alias is renamed only when the directory's
        # listing holds it. The C library allocates the listing's stream;
        # without it the name is passed over, and the next name reads the
        # listing again.
        if not FAILING_CALLS or not os.path.exists(FAILING_CALLS):
            self.skipTest("FAILING_CALLS does not name the preload library")
        fixture = ["A~1.TXT", "B~1.TXT"]
        arguments = ["A~1.TXT", "B~1.TXT"]
        rules = "fstatfs=msdos"
        renamed = {b"a~1.txt": b"A~1.TXT", b"b~1.txt": b"B~1.TXT"}
        normal = ((b"", b"", 0), renamed)
        passed_over = ((b"", b"", 0), {b"A~1.TXT": b"A~1.TXT", b"b~1.txt": b"B~1.TXT"})
        self.assertEqual(self.run_failing(0, arguments, fixture, rules)[:2], normal)
        results = self.sweep(arguments, fixture, normal, rules, {"passed over": passed_over})
        in_rename_pass = [(failed.caller.split(".")[0], outcome) for failed, outcome in results
                          if not failed.before_main() and not failed.while_building_arguments()]
        self.assertIn(("libc", "passed over"), in_rename_pass)
        wrong = [f"{failed}: {outcome}" for failed, outcome in results
                 if outcome != ("exit" if failed.while_building_arguments() else
                                "passed over" if failed.caller.startswith("libc.")
                                and not failed.before_main()
                                and not failed.while_building_arguments() else "normal")]
        self.assertEqual(wrong, [])

    def test_usage_run(self):
        # Called without arguments the program prints its usage text, through
        # a stdio buffer that the C library allocates on the first write. No
        # name is queried, so the list is built where the exits end.
        normal = self.run_failing(0, [], [])[:2]
        self.assertEqual(normal[0], (model.usage_text(harness.program()), b"", 1))
        outcomes = [outcome for failed, outcome in self.sweep([], [], normal)
                    if not failed.before_main()]
        exits = outcomes.count("exit")
        self.assertGreater(exits, 0)
        self.assertEqual(outcomes, ["exit"] * exits + ["normal"] * (len(outcomes) - exits))


    def test_preview_run(self):
        # lowren-preview ends with status 255 wherever memory runs out: with
        # lowren's message while the argument list is built, with nothing
        # said; with its own words in the planning step (its table of
        # planned renames), after the lines said so far. It never changes
        # the tree.
        preview = harness.preview_program()
        normal_outcome, untouched, unfailed = self.run_failing(0, ARGUMENTS, FIXTURE, path=preview)
        out, err, status = normal_outcome
        self.assertEqual((err, status), (b"", 2))
        self.assertEqual(untouched, untouched_tree(FIXTURE))
        self.assertIsNotNone(unfailed.calls_before_status)
        lines = out.split(b"\n")
        said_before = {b"\n".join(lines[:count]) + (b"\n" if count else b"")
                       for count in range(len(lines))}
        outcomes = []
        for n in range(1, MOST_CALLS + 1):
            outcome, tree, failed = self.run_failing(n, ARGUMENTS, FIXTURE, path=preview)
            if failed.number is None:
                self.assertEqual((outcome, tree), (normal_outcome, untouched))
                break
            self.assertEqual(tree, untouched, f"{failed}: the preview changed the tree")
            if failed.before_main():
                continue
            if outcome == normal_outcome:
                outcomes.append("normal")
                continue
            self.assertIn(outcome[0], said_before, f"{failed}: not the lines said so far")
            if failed.while_building_arguments():
                self.assertEqual(outcome, (b"", model.OUT_OF_MEMORY, 255), str(failed))
                outcomes.append("exit")
            else:
                self.assertEqual(outcome[1:], (PREVIEW_OUT_OF_MEMORY, 255), str(failed))
                outcomes.append("exit in the planning step")
        else:
            self.fail(f"the run still allocates after {MOST_CALLS} calls")
        self.assertIn("exit", outcomes)
        self.assertIn("exit in the planning step", outcomes)


if __name__ == "__main__":
    unittest.main()
