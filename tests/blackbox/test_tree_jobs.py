"""lowren-tree with several workers (-j N): the lines on standard output,
the messages on standard error, the exit status and the tree it leaves are
byte for byte those of one worker, on random trees with links between
folders, names that want one name, hidden and version-control entries and
PATHs inside others; a low descriptor limit makes workers wait, never fail;
signals at random moments, on a folder that looks like FAT and on exFAT
through FUSE, leave every rename whole and every line of one written; a
closed standard output stops the run; on a deep tree whose lines are many
times what workers may hold, eight workers hold no more than that and
still write every line in order."""

import os
import random
import resource
import shutil
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import harness  # noqa: E402
import media  # noqa: E402

# Stems that fall into tie classes (equal without regard to case) and a few
# that stand alone; the folder names repeat so that links between folders
# cross the renames of other workers.
STEMS = ["READ", "Read", "read", "Doc", "DOC", "SRC", "src", "Makefile", "A", "a", "B", "Zz"]
ENDINGS = ["", ".TXT", ".txt", ".C"]


def random_tree(rng, root, depth=0, folders=None):
    """Files, folders (to depth 4), links to other folders and files (some
    broken, some through folders the run renames), a hidden entry and a
    version-control folder, below `root`; returns the folders made."""
    folders = [] if folders is None else folders
    os.makedirs(root, exist_ok=True)
    for _ in range(rng.randint(2, 9)):
        name = rng.choice(STEMS) + rng.choice(ENDINGS)
        path = os.path.join(root, name)
        if os.path.lexists(path):
            continue
        roll = rng.random()
        if depth < 4 and roll < 0.35:
            folders.append(path)
            random_tree(rng, path, depth + 1, folders)
        elif roll < 0.5 and folders:
            os.symlink(os.path.relpath(rng.choice(folders), root), path)
        elif roll < 0.55:
            os.symlink(os.path.join("..", rng.choice(STEMS), rng.choice(STEMS)), path)
        else:
            with open(path, "w") as f:
                f.write(name)
    if rng.random() < 0.2:
        open(os.path.join(root, ".HIDDEN"), "w").close()
    if rng.random() < 0.1:
        os.makedirs(os.path.join(root, ".git", "OBJECTS"))
    return folders


def tree_state(root):
    """Every entry below `root` with its kind and a link's target, in order."""
    state = []
    for directory, subdirectories, files in os.walk(root):
        subdirectories.sort()
        for name in sorted(subdirectories + files):
            path = os.path.join(directory, name)
            target = os.readlink(path) if os.path.islink(path) else None
            state.append((os.path.relpath(path, root), os.path.isdir(path), target))
    return state


OPTION_SETS = [
    ["-fdv"],
    ["-fDv", "-a"],
    ["-v"],
    ["-n", "-fd"],
    ["-n", "-fDv", "-a"],
    ["-fdv", "-0"],
    ["-fdv", "-x", "--exclude=*.C"],
]


class SameWhateverTheWorkers(harness.TreeTest):

    def run_both(self, make, arguments, env=None, preexec_fn=None):
        """Makes the same tree in two folders, runs -j 1 in one and -j 8 in
        the other; asserts the same lines, status and tree."""
        results = []
        for jobs in ("1", "8"):
            folder = os.path.join(self.directory, "j" + jobs)
            os.mkdir(folder)
            make(folder)
            result = harness.run_tree(["-j", jobs] + arguments, folder, env=env,
                                      preexec_fn=preexec_fn)
            results.append((result, tree_state(folder)))
        self.assertEqual(results[0][0], results[1][0])
        self.assertEqual(results[0][1], results[1][1])
        return results[0][0]

    def test_random_trees(self):
        for seed in range(40):
            options = OPTION_SETS[seed % len(OPTION_SETS)]
            with self.subTest(seed=seed, options=options):
                self.fresh_directory()

                def make(folder):
                    rng = random.Random(seed)
                    for top in ("T", "U"):
                        random_tree(rng, os.path.join(folder, top))

                # A PATH inside another, and one given twice, as well.
                self.run_both(make, options + ["T", "U", "T/" + "READ", "U"])

    def test_wide_tree_keeps_every_line_in_order(self):
        """Hundreds of folders, each renamed after its entries, with clashes
        in every folder: every worker is busy at once."""
        def make(folder):
            for i in range(300):
                entries = [f"D{i:03}/F{j:02}.TXT" for j in range(20)]
                entries += [f"D{i:03}/Name.TXT", f"D{i:03}/NAME.TXT", f"D{i:03}/SUB/X.C"]
                harness.make_tree(folder, entries)

        output, error, status = self.run_both(make, ["-fdv", "."])
        self.assertEqual(status, 2)
        self.assertEqual(output.count(b"\n"), 300 * 24)
        self.assertEqual(error.count(b"belongs to another entry"), 300)

    def test_low_descriptor_limit(self):
        """With room for one worker's depth of folders and little more, -j 8
        waits for descriptors where -j 1 needs no more: the same lines, no
        stop."""
        def make(folder):
            for top in range(6):
                harness.make_tree(folder, ["/".join([f"T{top}"] + ["DEEP"] * 12 + ["F.TXT"])])

        def limit():
            resource.setrlimit(resource.RLIMIT_NOFILE, (40, 40))

        output, error, status = self.run_both(make, ["-fdv", "."], preexec_fn=limit)
        self.assertEqual((error, status), (b"", 0))
        self.assertEqual(output.count(b"\n"), 6 * 14)


def deep_tree_of_long_names(root, depth):
    """Folders of six files and two folders, `depth` levels deep, every name
    over a hundred bytes: at depth 11 some 32,000 entries whose lines run to
    kilobytes each, deeper than any worker walks alone."""
    os.makedirs(root)
    for j in range(6):
        open(os.path.join(root, f"F{j}" + "Y" * 115 + ".TXT"), "w").close()
    if depth > 0:
        for letter in "AB":
            deep_tree_of_long_names(os.path.join(root, letter * 120), depth - 1)


def run_measured(arguments, cwd, output_path):
    """Runs lowren-tree with its standard output in a file; returns the
    status, standard error and the most memory it held (KiB), as GNU time
    tells it: a child of this process would count this process's memory,
    which it starts as a copy of."""
    if not os.path.exists("/usr/bin/time"):
        raise unittest.SkipTest("GNU time (package time) is not installed")
    measured = output_path + ".rss"
    env = dict(os.environ, XDG_STATE_HOME=harness.state_home())
    # A sanitizer build would otherwise hold freed blocks back.
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS", ""),
                                                "quarantine_size_mb=0"]))
    with open(output_path, "wb") as output:
        completed = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", measured,
                                    harness.tree_program()] + arguments,
                                   cwd=cwd, env=harness.program_environment(env),
                                   stdin=subprocess.DEVNULL, stdout=output,
                                   stderr=subprocess.PIPE, timeout=300)
    with open(measured) as f:
        most = int(f.read().split()[-1])
    return completed.returncode, completed.stderr, most


def under_thread_sanitizer():
    with open(harness.tree_program(), "rb") as program:
        return b"__tsan_init" in program.read()


class HeldLinesBounded(harness.TreeTest):

    def test_deep_tree_of_long_lines(self):
        """About 70 MB of lines, sixteen times the 4 MiB that workers may
        hold: -j 8 writes what -j 1 writes, for a dry run and for a run
        whose folders wait for their subtrees on other workers; and it holds
        no more for those lines than for a quarter of them, on a tree two
        levels less deep (without the bound it held most of them)."""
        # The journal's own memory grows with the renames, on one worker
        # too: the run here keeps none.
        for options in (["-n", "-fd"], ["-fdv", "--no-journal"]):
            with self.subTest(options=options):
                self.fresh_directory()
                results = {}
                for jobs, depth in (("1", 11), ("8", 11), ("8", 9)):
                    folder = os.path.join(self.directory, f"j{jobs}-{depth}")
                    deep_tree_of_long_names(os.path.join(folder, "T"), depth)
                    output = folder + ".out"
                    status, error, most = run_measured(["-j", jobs] + options + ["T"], folder,
                                                       output)
                    results[jobs, depth] = (status, error, os.path.getsize(output),
                                            tree_state(folder), most)
                one, eight = results["1", 11], results["8", 11]
                # Short messages: a difference of trees this large would take
                # minutes to print.
                self.assertEqual((eight[0], eight[1][:4000]), (0, b""))
                self.assertEqual((one[0], one[1], one[2]), (eight[0], eight[1], eight[2]))
                self.assertTrue(one[3] == eight[3], "the trees differ")
                self.assertGreater(eight[2], 60_000_000)
                self.assertEqual(subprocess.run(["cmp", "-s",
                                                 os.path.join(self.directory, "j1-11.out"),
                                                 os.path.join(self.directory, "j8-11.out")]
                                                ).returncode, 0)
                # Four times the lines, the same memory but for what a
                # worker adds before it looks again and the allocator's
                # noise. ThreadSanitizer's shadow of every block ever used
                # grows with the lines all the same: there the order alone.
                if not under_thread_sanitizer():
                    self.assertLess(eight[4] - results["8", 9][4], 12 * 1024,
                                    (eight[4], results["8", 9][4]))


def case_ignoring_env():
    library = os.environ.get("FAILING_CALLS", "")
    if not library:
        raise unittest.SkipTest("FAILING_CALLS does not name the preload library")
    # A sanitizer build wants its run-time first; the preload takes nothing
    # from it.
    asan = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS", ""), "verify_asan_link_order=0"]))
    # fstatfs reports the kernel FAT driver's type, and the exclusive rename
    # finds a new spelling of a name taken, as FAT's does: every change of
    # case takes two steps through a temporary name.
    return dict(os.environ, LD_PRELOAD=library, FAILING_CALLS_RULES="fstatfs=msdos renameat2=fat",
                ASAN_OPTIONS=asan)


# Signals that end the program besides the three of a terminal, real-time
# ones too; SIGQUIT's core dump is turned off.
OTHER_ENDING_SIGNALS = [signal.SIGQUIT, signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM,
                        signal.SIGXCPU, signal.SIGVTALRM, signal.SIGPROF, signal.SIGPWR,
                        signal.SIGRTMIN, signal.SIGRTMIN + 1, signal.SIGRTMAX]


def no_core_dump():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


class Stopping(harness.TreeTest):

    def signal_trials(self, make_root, env, signals, seed):
        """Eight workers renaming a wide tree on a medium that ignores case
        are sent each of `signals` at a random moment, a fresh tree each:
        the run lets each worker finish its entry, writes the line of every
        rename made and ends by that signal."""
        rng = random.Random(seed)
        for trial, number in enumerate(signals):
            with self.subTest(seed=seed, trial=trial, signal=number):
                root = make_root(trial)
                harness.make_tree(root, [f"D{i:02}/SUB/F{j:02}.TXT"
                                         for i in range(40) for j in range(40)])
                process = subprocess.Popen(
                    [harness.tree_program(), "-j", "8", "-fdv", "."], cwd=root,
                    env=harness.program_environment(env), stdin=subprocess.DEVNULL,
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=no_core_dump)
                time.sleep(rng.uniform(0.005, 0.15))
                process.send_signal(number)
                output, error = process.communicate(timeout=120)
                self.assertIn(process.returncode, (-number, 0))
                self.assertEqual(error, b"")
                names = [name for _, _, files in os.walk(root) for name in files]
                names += [name for _, folders, _ in os.walk(root) for name in folders]
                self.assertEqual([name for name in names if name.startswith("lowren~")], [])
                # Every line names a rename made, and every rename made has
                # its line: the entries whose own names are now lower case
                # (the folders above may have been renamed after the line).
                lines = [line.split(b" -> ")[1].lower() for line in output.splitlines()]
                renamed = [os.path.join(b".", os.path.relpath(os.path.join(folder, name),
                                                              root).encode()).lower()
                           for folder, folders, files in os.walk(root)
                           for name in folders + files if name.islower()]
                self.assertEqual(sorted(lines), sorted(renamed))
                # The tree is whole: every file there once, under the name
                # of its line or its own.
                files = sorted(os.path.relpath(os.path.join(folder, name), root).upper()
                               for folder, _, names in os.walk(root) for name in names)
                self.assertEqual(files, sorted(f"D{i:02}/SUB/F{j:02}.TXT"
                                               for i in range(40) for j in range(40)))

    def test_signals_at_random_moments_leave_no_temporary_name(self):
        """On what reports itself as FAT every change of case takes two steps
        through a temporary name."""
        env = case_ignoring_env()

        def fresh(trial):
            self.fresh_directory()
            return self.directory

        self.signal_trials(fresh, env, [signal.SIGINT, signal.SIGTERM, signal.SIGHUP] * 4, 24)
        self.signal_trials(fresh, env, OTHER_ENDING_SIGNALS, 25)

    # The portable build tells case apart on exFAT.
    if not harness.is_portable_build():
        def test_signals_on_exfat_through_fuse(self):
            medium = media.on_image(self, media.EXFAT_FUSE, 256)

            def fresh(trial):
                root = os.path.join(medium.mount_point, f"trial{trial}")
                os.mkdir(root)
                return root

            self.signal_trials(fresh, None, [signal.SIGINT, signal.SIGTERM, signal.SIGHUP]
                               + OTHER_ENDING_SIGNALS, 26)
            medium.assert_intact()

    def test_closed_standard_output_stops_the_run(self):
        """`lowren-tree -v ... | head -1` ends by SIGPIPE soon after head
        has gone, long before the tree is renamed."""
        harness.make_tree(self.directory, [f"D{i:03}/F{j:03}.TXT"
                                           for i in range(200) for j in range(200)])
        reader = subprocess.Popen(["head", "-c", "1"], stdin=subprocess.PIPE,
                                  stdout=subprocess.DEVNULL)
        process = subprocess.Popen([harness.tree_program(), "-j", "8", "-fv", "."],
                                   cwd=self.directory, env=harness.program_environment(None),
                                   stdin=subprocess.DEVNULL, stdout=reader.stdin,
                                   stderr=subprocess.PIPE)
        reader.stdin.close()
        reader.wait(timeout=60)
        error = process.communicate(timeout=120)[1]
        self.assertEqual((process.returncode, error), (-signal.SIGPIPE, b""))
        left = sum(1 for _, _, files in os.walk(self.directory)
                   for name in files if not name.islower())
        self.assertGreater(left, 20000)


if __name__ == "__main__":
    unittest.main()
