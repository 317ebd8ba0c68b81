"""lowren-preview and lowren-tree's dry run decide by one forecast: on the
same entries they give the same new name or the same sentence, and the runs
of lowren and lowren-tree then do what they said. Random folders (seeded)
of files owned by root or nobody, in plain, world-writable and sticky
folders of either owner, as root and as nobody; and the cases where the two
forecasts once disagreed."""

import os
import random
import resource
import shutil
import subprocess
import tempfile
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import harness  # noqa: E402
import lines  # noqa: E402
import media  # noqa: E402

NOBODY = 65534
STICKY = b"refused: a sticky folder, and neither it nor the entry is yours"
MISSING = b"no such file or directory"
FOLDER_MODES = {"plain": 0o755, "world-writable": 0o777, "sticky": 0o1777, "read-only": 0o555}
STEMS = ["README", "NOTES", "A", "MAKEFILE", "X1"]


def random_folder(rng):
    """(folder owner, folder mode, [(name, owner)]): upper-case and
    mixed-case names, some with a lower-case twin that the rename would
    meet, some of them folders ("/" at the end), one with a file inside."""
    entries = []
    for stem in rng.sample(STEMS, rng.randint(1, len(STEMS))):
        name = stem + rng.choice(["", ".TXT", ".C", ".Txt"]) + rng.choice(["", "", "/"])
        entries.append((name, rng.choice([0, NOBODY])))
        if rng.random() < 0.3:
            entries.append((name.lower(), rng.choice([0, NOBODY])))
    return (rng.choice([0, NOBODY]), rng.choice(sorted(FOLDER_MODES)), entries)


def make_folder(root, folder):
    owner, mode, entries = folder
    path = os.path.join(root, "F")
    os.mkdir(path)
    for name, entry_owner in entries:
        entry = os.path.join(path, name.rstrip("/"))
        if name.endswith("/"):
            os.mkdir(entry)
            with open(os.path.join(entry, "INSIDE.TXT"), "w"):
                pass
        else:
            with open(entry, "w"):
                pass
        os.chown(entry, entry_owner, entry_owner)
    os.chown(path, owner, owner)
    os.chmod(path, FOLDER_MODES[mode])


def by_name(parsed):
    """{name: (kind, rest)} of parsed lines."""
    return {name: (kind, rest) for kind, name, rest in parsed}


def applied(names, lines_written):
    """The set of relative names after the rename lines, read as
    "./OLD -> ./NEW" or "PATH/OLD -> PATH/NEW", were made in order."""
    names = set(names)
    for line in lines_written.split(b"\n")[:-1]:
        old, new = (name[2:] if name.startswith(b"./") else name
                    for name in line.split(b" -> "))
        names = {new + name[len(old):] if name == old or name.startswith(old + b"/") else name
                 for name in names}
    return names


@unittest.skipUnless(os.geteuid() == 0, "needs root to make folders of two owners")
class OneForecast(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Copies of the programs that nobody may run, wherever the checkout is.
        cls.programs = tempfile.mkdtemp(prefix="lowren-programs-")
        os.chmod(cls.programs, 0o755)
        cls.paths = {}
        for key, path in (("lowren", harness.program()), ("tree", harness.tree_program()),
                          ("preview", harness.preview_program())):
            cls.paths[key] = os.path.join(cls.programs, os.path.basename(path))
            shutil.copy(path, cls.paths[key])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.programs, ignore_errors=True)

    def fresh(self):
        directory = harness.temporary_directory(self)
        os.chmod(directory, 0o755)
        return directory

    def run_as(self, user, program, arguments, cwd):
        env = dict(os.environ, XDG_STATE_HOME=harness.user_state_home(user))
        completed = subprocess.run([self.paths[program]] + arguments, cwd=cwd, user=user,
                                   group=user, capture_output=True, timeout=60, env=env)
        return completed.stdout, completed.stderr, completed.returncode

    def check_folder(self, folder, user):
        """The preview of `-f F/*` and `lowren-tree -n -f F` agree entry by
        entry and in their exit status; lowren and lowren-tree then rename
        what they said and leave the rest."""
        preview_root, tree_root = self.fresh(), self.fresh()
        make_folder(preview_root, folder)
        make_folder(tree_root, folder)
        said, error, preview_status = self.run_as(user, "preview", ["-fd", "F/*"], preview_root)
        self.assertEqual(error, b"")
        preview = {name: line for name, line in by_name(lines.parse_output(said)).items()
                   if line != (lines.REASON, b"already so named")}
        self.assertEqual(preview_status, lines.exit_status(lines.parse_output(said)), folder)
        output, error, tree_status = self.run_as(user, "tree", ["-n", "-fd", "F"], tree_root)
        tree_lines = lines.parse_output(output) + lines.parse_output(error)
        self.assertEqual(tree_status, lines.exit_status(tree_lines), folder)
        # The entries the pattern finds: not those inside them, nor F.
        tree = {name: line for name, line in by_name(tree_lines).items()
                if name.startswith(b"F/") and name.count(b"/") == 1}
        self.assertEqual(tree, preview, folder)

        before = harness.read_tree(preview_root)
        tree_before = harness.read_tree(tree_root)
        self.run_as(user, "lowren", ["-fd", "F/*"], preview_root)
        self.run_as(user, "tree", ["-fd", "F"], tree_root)
        expected = set(before)
        for name, (kind, rest) in preview.items():
            if kind == lines.RENAME:
                expected = {rest + entry[len(name):]
                            if entry == name or entry.startswith(name + b"/") else entry
                            for entry in expected}
        self.assertEqual(set(harness.read_tree(preview_root)), expected, folder)
        # lowren-tree renames inside the folders too, and F itself: as its
        # dry run's lines said.
        self.assertEqual(set(harness.read_tree(tree_root)), applied(set(tree_before), output),
                         folder)

    def test_random_folders_as_root_and_as_nobody(self):
        rng = random.Random(21)
        for _ in range(150):
            folder = random_folder(rng)
            for user in (0, NOBODY):
                with self.subTest(folder=folder, user=user):
                    self.check_folder(folder, user)

    def test_root_renames_in_the_sticky_folder_of_another(self):
        """CAP_FOWNER lets root rename there: both forecasts say so, and
        the run does it."""
        directory = self.fresh()
        make_folder(directory, (NOBODY, "sticky", [("A.TXT", NOBODY)]))
        self.assertEqual(self.run_as(0, "preview", ["F/A.TXT"], directory),
                         (b"F/A.TXT -> F/a.txt\n", b"", 0))
        self.assertEqual(self.run_as(0, "tree", ["-n", "F"], directory),
                         (b"F/A.TXT -> F/a.txt\n", b"", 0))
        self.check_folder((NOBODY, "sticky", [("A.TXT", NOBODY)]), 0)

    def test_nobody_is_refused_by_the_sticky_bit_not_the_mode(self):
        directory = self.fresh()
        make_folder(directory, (0, "sticky", [("A.TXT", 0), ("B.TXT", NOBODY)]))
        self.assertEqual(self.run_as(NOBODY, "preview", ["F/A.TXT", "F/B.TXT"], directory),
                         (b"F/A.TXT: " + STICKY + b"\nF/B.TXT -> F/b.txt\n", b"", 2))
        self.assertEqual(self.run_as(NOBODY, "tree", ["-n", "F"], directory),
                         (b"F/B.TXT -> F/b.txt\n", b"F/A.TXT: " + STICKY + b"\n", 2))
        self.assertEqual(self.run_as(NOBODY, "tree", ["-v", "F"], directory),
                         (b"F/B.TXT -> F/b.txt\nF: a directory; -d or -D renames it\n",
                          b"F/A.TXT: " + STICKY + b"\n", 2))

    def test_a_folder_that_cannot_be_read(self):
        """A pattern there keeps lowren's outcome (it matches nothing) and
        says why, in the words lowren-tree uses for the folder."""
        directory = self.fresh()
        harness.make_tree(directory, ["SECRET/A.TXT"])
        os.chmod(os.path.join(directory, "SECRET"), 0o711)
        self.assertEqual(self.run_as(NOBODY, "preview", ["SECRET/*"], directory),
                         (b"$'SECRET/*': matches nothing: the folder cannot be read\n", b"", 2))
        # The portable build has no descriptor that only searches: there the
        # folder cannot even be opened.
        cause = b"opened" if harness.is_portable_build() else b"read"
        self.assertEqual(self.run_as(NOBODY, "tree", ["-n", "SECRET"], directory),
                         (b"", b"SECRET: the folder cannot be " + cause
                          + b": its entries were left alone\n", 2))

    def test_links_are_judged_by_their_targets_before_the_run_renames(self):
        """A link to a folder that the run renames first is still a link to
        a folder; one to the name that folder gets is a link to nothing:
        the dry run lists what the run then does, and the run's tree is the
        dry run's lines applied."""
        cases = [
            ("a link to a folder renamed before it", [("dir", "DOC"), ("link", "Link.Txt", "DOC")],
             ["."], b"./DOC -> ./doc\n./Link.Txt -> ./link.txt\n"),
            ("a link to the name a folder gets", [("dir", "DOC"), ("link", "Lnk", "doc")],
             ["."], b"./DOC -> ./doc\n"),
            ("through ..", [("dir", "SUB"), ("dir", "ZZ"), ("link", "ZZ/Up", "../SUB")],
             ["."], b"./SUB -> ./sub\n./ZZ/Up -> ./ZZ/up\n./ZZ -> ./zz\n"),
            ("absolute", [("dir", "SUB"), ("dir", "ZZ"), ("link", "ZZ/Abs", "/ROOT/SUB")],
             ["."], b"./SUB -> ./sub\n./ZZ/Abs -> ./ZZ/abs\n./ZZ -> ./zz\n"),
            ("under another PATH", [("dir", "A"), ("dir", "A/DOC"), ("dir", "B"),
                                    ("link", "B/Ln", "../A/DOC")],
             ["A", "B"], b"A/DOC -> A/doc\nA -> a\nB/Ln -> B/ln\nB -> b\n"),
        ]
        for title, entries, paths, expected in cases:
            with self.subTest(title):
                trees = []
                for options in (["-n"], ["-v"]):
                    directory = self.fresh_fixture(entries)
                    output, error, status = harness.run_tree(options + ["-d"] + paths,
                                                             directory)
                    renames = b"".join(line + b"\n" for line in output.split(b"\n")
                                       if b" -> " in line)
                    self.assertEqual((renames, status), (expected, 0), options)
                    trees.append(directory)
                before = harness.read_tree(self.fresh_fixture(entries))
                self.assertEqual(set(harness.read_tree(trees[1])),
                                 applied(set(before), expected))

    def fresh_fixture(self, entries):
        directory = self.fresh()
        for kind, name, *target in entries:
            path = os.path.join(directory, name)
            if kind == "dir":
                os.mkdir(path)
            else:
                os.symlink(target[0].replace("/ROOT", directory), path)
        return directory

    def test_the_descriptor_limit_is_the_reason_given(self):
        """With no descriptor left for the case rule's facts on exfat-fuse,
        the forecasts and the run name the limit, not another entry."""
        mount_point = media.on_exfat_fuse(self)
        with open(os.path.join(mount_point, "FILE.TXT"), "w"):
            pass
        refused = b"FILE.TXT: refused: too many open files (the descriptor limit)\n"

        def with_four_descriptors():
            resource.setrlimit(resource.RLIMIT_NOFILE, (4, 4))

        for program, arguments, expected in (
                (harness.preview_program(), [], (refused, b"", 2)),
                (harness.tree_program(), ["-n"], (b"", refused, 2)),
                # The journal would take a descriptor of its own first.
                (harness.tree_program(), ["-v", "--no-journal"], (b"", refused, 2))):
            completed = subprocess.run([program] + arguments + ["FILE.TXT"], cwd=mount_point,
                                       preexec_fn=with_four_descriptors, capture_output=True,
                                       timeout=60,
                                       env=dict(os.environ, XDG_STATE_HOME=harness.state_home()))
            self.assertEqual((completed.stdout, completed.stderr, completed.returncode),
                             expected, program)
        self.assertEqual(os.listdir(mount_point), ["FILE.TXT"])

    def test_a_path_given_twice(self):
        """The run renames the entry for the first PATH and finds nothing
        by the second; the dry run says so too, and exits as the run."""
        for arguments in (["FOO.TXT", "FOO.TXT"], ["FOO.TXT", "./FOO.TXT"]):
            with self.subTest(arguments=arguments):
                directory = self.fresh()
                harness.make_tree(directory, ["FOO.TXT"])
                expected = (b"FOO.TXT -> foo.txt\n",
                            arguments[1].encode() + b": " + MISSING + b"\n", 2)
                self.assertEqual(harness.run_tree(["-n"] + arguments, directory), expected)
                self.assertEqual(harness.run_tree(["-v"] + arguments, directory), expected)
                self.assertEqual(harness.read_tree(directory), harness.tree_of([("foo.txt", "FOO.TXT")]))


if __name__ == "__main__":
    unittest.main()
