"""lowren-tree's progress line: on a terminal, a run that lasts shows how
many entries it has seen and renamed, rewritten in place, and erases it at
the end; when standard error is not a terminal it writes none (every other
test compares standard error byte for byte). The run is made to last by
strace, which delays each status query (every build makes one per entry)."""

import os
import pty
import re
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import harness  # noqa: E402

PROGRESS = re.compile(rb"\rlowren-tree: (\d+) entries seen, (\d+) renamed")


class Progress(harness.TreeTest):

    def run_slowly(self, stderr):
        strace = shutil.which("strace")
        if strace is None:
            raise unittest.SkipTest("strace not found (package strace)")
        harness.make_tree(self.directory, [f"T/FILE{i:02}.TXT" for i in range(40)])
        # A sanitizer build's leak check cannot run under ptrace; other
        # builds ignore the variable.
        env = dict(os.environ, ASAN_OPTIONS=":".join(
            filter(None, [os.environ.get("ASAN_OPTIONS", ""), "detect_leaks=0"])))
        return subprocess.Popen(
            [strace, "-f", "-qq", "-o", os.devnull, "-e", "trace=%%stat",
             "-e", "inject=%%stat:delay_exit=40000", harness.tree_program(), "T"],
            cwd=self.directory, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=stderr)

    def test_shown_on_a_terminal_and_erased(self):
        controller, terminal = pty.openpty()
        process = self.run_slowly(terminal)
        os.close(terminal)
        shown = b""
        while True:
            try:
                data = os.read(controller, 4096)
            except OSError:  # the terminal's last holder closed it
                break
            if not data:
                break
            shown += data
        os.close(controller)
        output = process.stdout.read()
        process.stdout.close()
        self.assertEqual(output, b"")
        self.assertEqual(process.wait(timeout=60), 0)
        counts = [(int(seen), int(renamed)) for seen, renamed in PROGRESS.findall(shown)]
        self.assertGreater(len(counts), 0, shown)
        self.assertEqual(counts, sorted(counts))
        self.assertTrue(all(renamed <= seen <= 41 for seen, renamed in counts), counts)
        # Erased at the end: blanks over the last line, the cursor back.
        last = PROGRESS.search(shown, shown.rindex(b"\rlowren-tree: "))
        self.assertEqual(shown[last.end():], b"\r" + b" " * (last.end() - last.start() - 1)
                         + b"\r")
        self.assertEqual(len(os.listdir(os.path.join(self.directory, "T"))), 40)
        self.assertTrue(all(name.islower() for name in
                            os.listdir(os.path.join(self.directory, "T"))))

    def test_none_when_standard_error_is_a_pipe(self):
        process = self.run_slowly(subprocess.PIPE)
        output, error = process.communicate(timeout=60)
        self.assertEqual((output, error, process.returncode), (b"", b"", 0))


if __name__ == "__main__":
    unittest.main()
