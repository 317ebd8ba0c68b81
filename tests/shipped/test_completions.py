"""The shell completions as installed by `cmake --install` (where Debian's
bash-completion, zsh and fish look for them), loaded in each shell: they
offer the options where the programs take them and file names elsewhere.

lowren and lowren-preview take options only as the first argument, one
group of letters; lowren-tree takes its options anywhere before "--"."""

import os
import pty
import re
import select
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

BUILD = os.environ.get("LOWREN_BUILD_DIR", "")
FIXTURE = ["README.TXT", "MY FILE", "SUB/"]
FILES = {"README.TXT", "MY FILE", "SUB"}
TREE_OPTIONS = {"-f", "-d", "-D", "-n", "-v", "-x", "-a", "-0", "-h", "--dry-run", "--verbose",
                "--one-file-system", "--all", "--null", "--exclude", "--files0-from", "--undo",
                "--no-journal", "--help", "--version"}

# (command line up to the cursor, what must be offered, what must not).
# Offers are compared without a trailing "=" and without the option part of
# "--files0-from=FILE", which shells write differently.
CASES = [
    ("lowren -", {"-f", "-d", "-D", "-h"}, FILES),
    ("lowren -f", {"-fd", "-fD", "-fh"}, FILES | {"-ff"}),
    ("lowren R", {"README.TXT"}, {"-f"}),
    ("lowren - M", {"MY FILE"}, {"-f"}),
    ("lowren README.TXT -", set(), {"-f", "-d"}),
    ("lowren-preview -", {"-f", "-d", "-D", "-h"}, FILES),
    ("lowren-preview --", {"--help", "--version"}, FILES | {"-f"}),
    ("lowren-preview S", {"SUB"}, {"-f"}),
    ("lowren-tree --ex", {"--exclude"}, FILES | {"--all"}),
    ("lowren-tree -", TREE_OPTIONS, FILES),
    ("lowren-tree -v --n", {"--null"}, FILES | {"--all"}),
    ("lowren-tree --files0-from=R", {"README.TXT"}, {"--all"}),
    ("lowren-tree --no", {"--no-journal"}, FILES | {"--null"}),
    ("lowren-tree -n --un", {"--undo"}, FILES | {"--null"}),
    ("lowren-tree -n R", {"README.TXT"}, {"-f"}),
    ("lowren-tree -- -", set(), TREE_OPTIONS),
]


def normal(offer):
    offer = offer.rstrip("/")
    if offer.startswith("--files0-from=") and offer != "--files0-from=":
        return offer[len("--files0-from="):]
    return offer[:-1] if offer.endswith("=") else offer


class Completions(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        if not BUILD:
            raise unittest.SkipTest("LOWREN_BUILD_DIR does not name the build to install")
        cls.prefix = tempfile.mkdtemp(prefix="lowren-completions-")
        subprocess.run(["cmake", "--install", BUILD, "--prefix", cls.prefix], check=True,
                       capture_output=True)
        cls.share = os.path.join(cls.prefix, "share")
        # The installed programs on the PATH, as for a user: fish loads the
        # completion of a command it finds.
        cls.path = os.path.join(cls.prefix, "bin") + os.pathsep + os.environ.get("PATH", "")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.prefix, ignore_errors=True)

    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="lowren-completing-")
        self.addCleanup(shutil.rmtree, self.directory, ignore_errors=True)
        for entry in FIXTURE:
            path = os.path.join(self.directory, entry)
            if entry.endswith("/"):
                os.mkdir(path)
            else:
                open(path, "w").close()

    def require(self, shell):
        if shutil.which(shell) is None:
            self.skipTest("%s is not installed (scripts/test-all installs it)" % shell)

    def check_offers(self, shell, line, offered):
        for _, expected, absent in (case for case in CASES if case[0] == line):
            found = {normal(offer) for offer in offered if offer}
            self.assertLessEqual(expected, found, (shell, line, sorted(found)))
            self.assertFalse(found & absent, (shell, line, sorted(found)))
            if not expected:
                self.assertEqual(found, set(), (shell, line))

    def test_bash(self):
        self.require("bash")
        completions = os.path.join(self.share, "bash-completion", "completions")
        for line, _, _ in CASES:
            with self.subTest(line=line):
                offered = self.bash_offers(completions, line)
                self.check_offers("bash", line, offered)

    def bash_offers(self, completions, line):
        """COMPREPLY of the completion that bash-completion would load for
        the command, called as bash calls it: the words split as bash
        splits them, "=" a word of its own."""
        words = []
        for word in line.split(" "):
            option, equals, value = word.partition("=")
            words += [option, "=", value] if equals else [word]
        if words[-1] == "" and len(words) > 1 and words[-2] == "=":
            words.pop()
        command = words[0]
        script = ('source "$1"; COMP_WORDS=("${@:3}"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); '
                  'COMP_LINE="$2"; COMP_POINT=${#COMP_LINE}; COMPREPLY=(); '
                  '$(complete -p "${COMP_WORDS[0]}" | sed "s/.*-F \\([^ ]*\\) .*/\\1/"); '
                  'printf "%s\\0" "${COMPREPLY[@]}"')
        said = subprocess.run(["bash", "--norc", "--noprofile", "-c", script, "bash",
                               os.path.join(completions, command), line] + words,
                              cwd=self.directory, capture_output=True, text=True)
        self.assertEqual((said.stderr, said.returncode), ("", 0), line)
        return said.stdout.split("\0")

    def test_fish(self):
        self.require("fish")
        completions = os.path.join(self.share, "fish", "vendor_completions.d")
        for line, _, _ in CASES:
            with self.subTest(line=line):
                # fish loads the completion of the command from its path.
                said = subprocess.run(
                    ["fish", "--no-config", "-c",
                     "set fish_complete_path $argv[1] $fish_complete_path; complete -C $argv[2]",
                     completions, line],
                    cwd=self.directory, capture_output=True, text=True,
                    env=dict(os.environ, HOME=self.directory, PATH=self.path))
                self.assertEqual((said.stderr, said.returncode), ("", 0), line)
                self.check_offers("fish", line,
                                  [offer.split("\t")[0] for offer in said.stdout.split("\n")])

    def test_zsh(self):
        self.require("zsh")
        completions = os.path.join(self.share, "zsh", "vendor-completions")
        for line, _, _ in CASES:
            with self.subTest(line=line):
                self.check_offers("zsh", line, self.zsh_offers(completions, line))

    def zsh_offers(self, completions, line):
        """What the completion that compinit finds for the command offers
        when Tab is pressed after `line` in an interactive zsh: every match
        that reaches compadd, written to a file."""
        offers = os.path.join(self.directory, ".offers")
        finished = os.path.join(self.directory, ".finished")
        # Ctrl-X runs Tab's completion and then marks it finished, so the
        # test knows when every offer is in, however busy the machine.
        setup = ("fpath=(%s $fpath); autoload -Uz compinit; compinit -u -D\n"
                 "compadd() { local -a found; builtin compadd -O found \"$@\";"
                 " print -rl -- $found >> %s; builtin compadd \"$@\"; }\n"
                 "complete-and-mark() { zle complete-word; print -r -- done > %s; }\n"
                 "zle -N complete-and-mark; bindkey '^X' complete-and-mark\n"
                 "print -r -- READY\n" % (completions, offers, finished))
        pid, terminal = pty.fork()
        if pid == 0:
            os.chdir(self.directory)
            os.execvpe("zsh", ["zsh", "-f", "-i"],
                       {"PATH": self.path, "TERM": "dumb", "HOME": self.directory})
        try:
            os.write(terminal, setup.encode())
            self.read_until(terminal, lambda text: b"READY\r\n" in text)
            for made in (offers, finished):
                if os.path.exists(made):
                    os.unlink(made)
            os.write(terminal, line.encode() + b"\x18")
            self.read_until(terminal, lambda text: os.path.exists(finished))
        finally:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            os.close(terminal)
        if not os.path.exists(offers):
            return []
        with open(offers) as f:
            return [offer.replace("\\", "") for offer in f.read().split("\n")]

    def read_until(self, terminal, done, limit=20):
        text = b""
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            ready, _, _ = select.select([terminal], [], [], 0.2)
            if not ready:
                if done(text):
                    return text
                continue
            try:
                text += os.read(terminal, 4096)
            except OSError:
                return text
            if done(text):
                return text
        self.fail("zsh did not answer: %r" % re.sub(rb"\x1b\[[0-9;]*[A-Za-z]", b"", text))


if __name__ == "__main__":
    unittest.main()
