"""lowren-tree's journal and --undo: a run then its undo gives back the tree
exactly (names, contents and inodes) on random trees on the disk, tmpfs and
exFAT through FUSE; runs killed with SIGKILL at random moments, undone, give
back the original tree with no temporary name left; entries another program
renamed, replaced or deleted meanwhile are left alone with a line each;
damaged journals are refused, renaming nothing. Each test keeps its
journals in a state folder of its own."""

import fcntl
import os
import random
import resource
import shutil
import signal
import stat
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import harness  # noqa: E402
import media  # noqa: E402
import trees  # noqa: E402

TRIALS = 10
def name_parts(newlines):
    return trees.NAME_PARTS if newlines else trees.NAME_PARTS_WITHOUT_CONTROLS


def names_only(tree):
    return {path: content for path, (inode, content) in tree.items()}


def journal_checksum(data):
    """The checksum that ends each record of a journal: FNV-1a over its
    little-endian 8-byte words, then its last bytes, folded to 32 bits."""
    total, prime, mask = 14695981039346656037, 1099511628211, (1 << 64) - 1
    whole = len(data) - len(data) % 8
    for at in range(0, whole, 8):
        total = ((total ^ int.from_bytes(data[at:at + 8], "little")) * prime) & mask
    for byte in data[whole:]:
        total = ((total ^ byte) * prime) & mask
    return (total ^ (total >> 32)) & 0xFFFFFFFF


def journal_records(data):
    """The records of a journal as (kind, payload), after its 8 magic bytes."""
    records, at = [], 8
    while at < len(data) and data[at] != 0:
        length = int.from_bytes(data[at + 4:at + 8], "little")
        records.append((chr(data[at]), data[at + 8:at + 8 + length]))
        at += 8 + length + 4
    return records


def journal_of(records):
    data = b"lowren-j"
    for kind, payload in records:
        head = kind.encode() + b"\0\0\0" + len(payload).to_bytes(4, "little") + payload
        data += head + journal_checksum(head).to_bytes(4, "little")
    return data


class UndoTest(harness.TreeTest):

    def setUp(self):
        super().setUp()
        self.state = harness.temporary_directory(self, "lowren-state-")
        self.env = dict(os.environ, XDG_STATE_HOME=self.state)

    def run_tree(self, *arguments, cwd=None, env=None):
        return harness.run_tree(arguments, cwd or self.directory, env=env or self.env)

    def journals(self):
        folder = os.path.join(self.state, "lowren")
        return sorted(os.listdir(folder)) if os.path.isdir(folder) else []

    def journal_path(self, index=-1):
        return os.path.join(self.state, "lowren", self.journals()[index])

    def assertNoTemporaryName(self, root):
        for directory, folders, files in os.walk(root):
            for name in folders + files:
                self.assertFalse(name.startswith("lowren~."), os.path.join(directory, name))


class RunThenUndo(UndoTest):
    """Undo gives back each entry itself under its old name, on each medium."""

    def check_round_trip(self, root, seed, options, newlines):
        rng = random.Random(seed)
        trees.random_tree(root, rng, parts=name_parts(newlines))
        before = trees.snapshot(root)
        out, err, status = self.run_tree(*options, "T", cwd=root)
        self.assertIn(status, (0, 2), err)
        after_run = trees.snapshot(root)
        self.assertNotEqual(names_only(after_run), names_only(before))
        out, err, status = self.run_tree("--undo", cwd=root)
        self.assertEqual((err, status), (b"", 0))
        self.assertEqual(trees.snapshot(root), before)
        # The undo wrote its own journal: undoing that gives the run back.
        undo_journal = self.journal_path()
        out, err, status = self.run_tree("--undo=" + undo_journal, cwd=root)
        self.assertEqual((err, status), (b"", 0))
        self.assertEqual(trees.snapshot(root), after_run)

    def test_on_each_medium(self):
        # The portable build tells case apart on exFAT too, and so renames
        # nothing there.
        portable = harness.is_portable_build()
        for medium in (media.on_disk, media.on_tmpfs) + (() if portable else (media.on_exfat_fuse,)):
            for seed in range(3):
                for options in (["-j1", "-d"], ["-j1", "-fD"], ["-j8", "-d"], ["-j8", "-fD"]):
                    with self.subTest(medium=medium.__name__, seed=seed, options=options):
                        try:
                            root = medium(self)
                        except unittest.SkipTest as skip:
                            if os.environ.get("CI"):
                                raise
                            self.skipTest(str(skip))
                        # exFAT has no control characters in its names.
                        self.check_round_trip(root, seed, options,
                                              medium is not media.on_exfat_fuse)
                        shutil.rmtree(os.path.join(root, "T"), ignore_errors=True)
                        shutil.rmtree(os.path.join(root, "t"), ignore_errors=True)

    def test_a_long_run_journals_each_rename_whole(self):
        # 12,000 renames, by one worker and by eight: the journal grows
        # through several doublings of its room and many steps of the pages
        # mapped in ahead of its records. Every record is whole up to the
        # file's end, every rename has the outcome "renamed" once, and the
        # undo gives back every entry itself.
        names = [f"T/F{folder:02}/FILE{i:04}.TXT" for folder in range(16) for i in range(750)]
        for jobs in ("1", "8"):
            with self.subTest(jobs=jobs):
                work = harness.temporary_directory(self)
                harness.make_tree(work, names)
                before = trees.snapshot(work)
                self.assertEqual(self.run_tree("-j" + jobs, "T", cwd=work), (b"", b"", 0))
                with open(self.journal_path(), "rb") as journal:
                    data = journal.read()
                kinds, outcomes = [], []
                at = 8
                while at < len(data):
                    length = int.from_bytes(data[at + 4:at + 8], "little")
                    end = at + 8 + length
                    self.assertEqual(int.from_bytes(data[end:end + 4], "little"),
                                     journal_checksum(data[at:end]), f"record at {at}")
                    kinds.append(chr(data[at]))
                    if data[at] == ord("O"):
                        outcomes.append((int.from_bytes(data[at + 8:at + 12], "little"),
                                         data[at + 12]))
                    at = end + 4
                self.assertEqual(at, len(data))
                self.assertEqual((kinds.count("H"), kinds.count("F"), kinds.count("R")),
                                 (1, 16, len(names)))
                self.assertEqual(sorted(outcomes), [(number, 2) for number in range(len(names))])
                self.assertEqual(self.run_tree("--undo", cwd=work), (b"", b"", 0))
                self.assertEqual(trees.snapshot_differences(before, trees.snapshot(work)), [])

    def test_an_undo_within_a_low_descriptor_limit(self):
        # The undo keeps folders open for the renames to come; at the limit
        # it closes them rather than stop or take one for missing.
        harness.make_tree(self.directory, [f"T/DIR{i:02}/FILE.TXT" for i in range(60)])
        before = trees.snapshot(self.directory)
        self.assertEqual(self.run_tree("-j8", "-d", "T")[1:], (b"", 0))

        def limit():
            resource.setrlimit(resource.RLIMIT_NOFILE, (24, 24))

        completed = subprocess.run([harness.tree_program(), "--undo"], cwd=self.directory,
                                   env=harness.program_environment(self.env),
                                   capture_output=True, preexec_fn=limit)
        self.assertEqual((completed.stdout, completed.stderr, completed.returncode), (b"", b"", 0))
        self.assertEqual(trees.snapshot(self.directory), before)

    def test_lines_of_an_undo_and_its_dry_run(self):
        harness.make_tree(self.directory, ["DIR/FILE.TXT", "new\nLINE"])
        self.assertEqual(self.run_tree("-dv", "DIR", "new\nLINE")[2], 0)
        top = os.fsencode(self.directory)
        expected = (top + b"/dir -> " + top + b"/DIR\n" +
                    top + b"/DIR/file.txt -> " + top + b"/DIR/FILE.TXT\n")
        self.assertEqual(self.run_tree("-n", "--undo"), (expected, b"", 0))
        self.assertTree(harness.tree_of([("dir/file.txt", "DIR/FILE.TXT"), "new\nLINE"]))
        self.assertEqual(self.run_tree("-v", "--undo"), (expected, b"", 0))
        self.assertTree(harness.tree_of(["DIR/FILE.TXT", "new\nLINE"]))

    def test_a_second_undo_goes_to_the_run_before(self):
        harness.make_tree(self.directory, ["ONE.TXT", "TWO.TXT"])
        self.assertEqual(self.run_tree("ONE.TXT")[2], 0)
        self.assertEqual(self.run_tree("TWO.TXT")[2], 0)
        self.assertEqual(self.run_tree("--undo")[1:], (b"", 0))
        self.assertTree(harness.tree_of([("one.txt", "ONE.TXT"), "TWO.TXT"]))
        self.assertEqual(self.run_tree("--undo")[1:], (b"", 0))
        self.assertTree(harness.tree_of(["ONE.TXT", "TWO.TXT"]))
        out, err, status = self.run_tree("--undo")
        self.assertEqual((out, status), (b"", 1))
        self.assertIn(b"no run to undo", err)

    def test_a_rename_told_as_not_made_comes_back_from_its_temporary_name(self):
        # A share can make the first step of a change in two steps that its
        # client answered as failed: the run records the rename as not
        # made, and the entry stands under the temporary name.
        harness.make_tree(self.directory, ["A.TXT", "B.TXT"])
        self.assertEqual(self.run_tree(".")[1:], (b"", 0))
        with open(self.journal_path(), "rb") as f:
            records = journal_records(f.read())
        number = (0).to_bytes(4, "little")
        rename = next(payload for kind, payload in records if kind == "R")
        old = rename[54:54 + int.from_bytes(rename[52:54], "little")]
        temporary = b"lowren~.000"
        told = [(kind, number + b"\x01" if kind == "O" and payload[:4] == number else payload)
                for kind, payload in records]
        told.insert(told.index(("R", rename)) + 1,
                    ("T", number + len(temporary).to_bytes(2, "little") + temporary + b"\0"))
        top = os.fsencode(self.directory)
        os.rename(os.path.join(top, old.lower()), os.path.join(top, temporary))
        path = os.path.join(harness.temporary_directory(self), "told.journal")
        with open(path, "wb") as f:
            f.write(journal_of(told))
        self.assertEqual(self.run_tree("--undo=" + path)[1:], (b"", 0))
        self.assertTree(harness.tree_of(["A.TXT", "B.TXT"]))

    def test_undoing_one_journal_twice_changes_nothing_the_second_time(self):
        harness.make_tree(self.directory, ["A/B.TXT"])
        self.assertEqual(self.run_tree("-d", "A")[2], 0)
        journal = self.journal_path()
        self.assertEqual(self.run_tree("--undo=" + journal)[1:], (b"", 0))
        before = trees.snapshot(self.directory)
        self.assertEqual(self.run_tree("-v", "--undo=" + journal), (b"", b"", 0))
        self.assertEqual(trees.snapshot(self.directory), before)

    # The portable build makes no change in two steps.
    if not harness.is_portable_build():
        def test_a_change_left_under_its_temporary_name_goes_on_to_the_old_name(self):
            preload = os.environ.get("FAILING_CALLS")
            if not preload:
                self.skipTest("FAILING_CALLS does not name the failing_calls preload")
            harness.make_tree(self.directory, ["README.TXT", "OTHER.TXT"])
            env = dict(self.env, LD_PRELOAD=preload, FAILING_CALLS_RULES=(
                "renameat2=EEXIST@1 renameat2:lowren~.000=EEXIST fstatfs=msdos"))
            # A sanitizer's run-time takes nothing from this preload.
            env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS", ""),
                                                        "verify_asan_link_order=0"]))
            out, err, status = self.run_tree("README.TXT", env=env)
            self.assertEqual(status, 2)
            self.assertIn(b"left as lowren~.000", err)
            journal = self.journal_path()
            with open(journal, "rb") as f:
                whole = f.read()
            # The run killed between the two steps: its outcome never recorded.
            cut = harness.temporary_directory(self)
            for name, content in (("whole.journal", whole), ("cut.journal", whole[:-13])):
                with self.subTest(name):
                    self.assertTrue(os.path.exists(os.path.join(self.directory, "lowren~.000")))
                    path = os.path.join(cut, name)
                    with open(path, "wb") as f:
                        f.write(content)
                    self.assertEqual(self.run_tree("--undo=" + path)[1:], (b"", 0))
                    self.assertTree(harness.tree_of(["README.TXT", "OTHER.TXT"]))
                    os.rename(os.path.join(self.directory, "README.TXT"),
                              os.path.join(self.directory, "lowren~.000"))


def shimmed_fat_env(env):
    """`env` with the preload that has fstatfs report the kernel FAT
    driver's type and the exclusive rename find a new spelling of a name
    taken, as FAT's does: a disk folder then looks as if it ignored case,
    and each change of case takes two steps through a temporary name. The
    driver has the exclusive rename, so rules the suite's run gives
    otherwise (renameat2 answering EINVAL) are left out."""
    preload = os.environ.get("FAILING_CALLS")
    if not preload:
        raise unittest.SkipTest("FAILING_CALLS does not name the failing_calls preload")
    rules = "fstatfs=msdos renameat2=fat"
    # A sanitizer's run-time takes nothing from this preload.
    asan = ":".join(filter(None, [env.get("ASAN_OPTIONS", ""), "verify_asan_link_order=0"]))
    return dict(env, LD_PRELOAD=preload, FAILING_CALLS_RULES=rules, ASAN_OPTIONS=asan)


class KillMedium:
    """A medium the killed runs are tried on: its folder, the environment
    its runs take, whether names may hold a newline, whether an entry keeps
    its inode number through renames, and the image to check after each
    trial (None where there is none)."""

    def __init__(self, root, env_of=None, newlines=True, by_inode=True, image=None):
        self.root = root
        self.env_of = env_of or (lambda env: env)
        self.newlines = newlines
        self.by_inode = by_inode
        self.image = image


def kill_on_disk(test):
    return KillMedium(media.on_disk(test))


def kill_on_tmpfs(test):
    return KillMedium(media.on_tmpfs(test))


def kill_on_shimmed_fat(test):
    return KillMedium(media.on_disk(test), env_of=shimmed_fat_env)


def kill_on_exfat_fuse(test):
    # exFAT has no control characters in its names; exfat-fuse numbers an
    # entry by where its name is stored, which a rename may move.
    image = media.on_image(test, media.EXFAT_FUSE, 64)
    return KillMedium(image.mount_point, newlines=False, by_inode=False, image=image)


class Killed(UndoTest):
    """SIGKILL at a random moment of a run, then --undo: the original tree
    (names, contents and inodes), no temporary name left, on each medium.
    The moment is drawn from the span of a whole run of the same tree on
    the same medium, measured first, so that kills land from the start to
    the end of the run."""

    ENTRIES = 600

    def whole_run_seconds(self, medium, jobs):
        """How long a run of a tree like the trials' takes here; the run is
        undone, which is checked as well."""
        work = os.path.join(medium.root, "measured")
        os.mkdir(work)
        trees.random_tree(work, random.Random(0), entries=self.ENTRIES,
                          parts=name_parts(medium.newlines))
        before = trees.snapshot(work, medium.by_inode)
        env = medium.env_of(dict(self.env, XDG_STATE_HOME=harness.temporary_directory(self)))
        started = time.monotonic()
        _, err, status = harness.run_tree(["-j" + jobs, "-fd", "T"], work, env=env)
        seconds = time.monotonic() - started
        self.assertEqual((err, status), (b"", 0))
        self.assertEqual(harness.run_tree(["--undo"], work, env=env)[1:], (b"", 0))
        self.assertEqual(trees.snapshot_differences(before, trees.snapshot(work, medium.by_inode)),
                         [])
        shutil.rmtree(work)
        return seconds

    def kill_then_undo(self, medium, jobs, seed, seconds):
        """One trial; True when the kill came after the run's first rename."""
        rng = random.Random(seed)
        work = os.path.join(medium.root, "trial%d" % seed)
        os.mkdir(work)
        trees.random_tree(work, rng, entries=self.ENTRIES, parts=name_parts(medium.newlines))
        before = trees.snapshot(work, medium.by_inode)
        state = harness.temporary_directory(self)
        env = medium.env_of(dict(self.env, XDG_STATE_HOME=state))
        run = subprocess.Popen([harness.tree_program(), "-j" + jobs, "-fd", "T"], cwd=work,
                               env=harness.program_environment(env),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(rng.uniform(0, seconds * 1.2))
        run.send_signal(signal.SIGKILL)
        run.wait()
        cut = names_only(trees.snapshot(work)) != names_only(before)
        out, err, status = harness.run_tree(["--undo"], work, env=env)
        if err.startswith(b"lowren-tree: no run to undo: "):
            # Killed before its journal held a record: it renamed nothing.
            self.assertEqual(status, 1)
            self.assertFalse(cut, "renames made without a journal")
        else:
            self.assertEqual((err, status), (b"", 0))
        self.assertEqual(trees.snapshot_differences(before, trees.snapshot(work, medium.by_inode)),
                         [])
        self.assertNoTemporaryName(work)
        if medium.image is not None:
            medium.image.assert_intact()
        shutil.rmtree(work)
        return cut

    def check_medium(self, make_medium, trials):
        for jobs in ("1", "8"):
            medium = make_medium(self)
            seconds = self.whole_run_seconds(medium, jobs)
            cut_midway = 0
            for trial in range(trials):
                seed = 1000 * int(jobs) + trial
                with self.subTest(medium=make_medium.__name__, jobs=jobs, seed=seed):
                    cut_midway += self.kill_then_undo(medium, jobs, seed, seconds)
            self.assertGreater(cut_midway, 0, f"no run on {make_medium.__name__} with -j {jobs} "
                               f"was killed after its first rename")

    def test_on_the_disk(self):
        self.check_medium(kill_on_disk, TRIALS)

    def test_on_tmpfs(self):
        self.check_medium(kill_on_tmpfs, TRIALS)

    # The portable build makes no change in two steps, and tells case apart
    # on exFAT.
    if not harness.is_portable_build():
        def test_on_a_disk_folder_that_looks_like_fat(self):
            self.check_medium(kill_on_shimmed_fat, TRIALS)

        def test_on_exfat_through_fuse(self):
            self.check_medium(kill_on_exfat_fuse, TRIALS)


class OnWorkers(UndoTest):
    """An undo on eight workers gives the lines, status and tree of an undo
    on one, on trees of a few thousand entries (enough for every worker),
    with entries changed meanwhile; an undo killed at random, then undone
    again, gives back the tree the run began with."""

    ENTRIES = 3000

    def run_and_meddle(self, seed, entries):
        """A run of a random tree, then some of its renamed entries deleted,
        moved or replaced: its journal, and the entries as the run left them."""
        rng = random.Random(seed)
        trees.random_tree(self.directory, rng, entries=entries)
        before = trees.snapshot(self.directory)
        self.assertEqual(self.run_tree("-j8", "-fd", "T")[1:], (b"", 0))
        journal = self.journal_path()
        renamed = sorted(path for path in names_only(trees.snapshot(self.directory))
                         if path not in before and b"/" in path)
        for path in rng.sample(renamed, 12):
            full = os.path.join(os.fsencode(self.directory), path)
            if not os.path.isfile(full):
                continue
            action = rng.choice(["delete", "move", "replace"])
            if action == "delete":
                os.unlink(full)
            elif action == "move":
                os.rename(full, full + b".moved")
            else:
                os.unlink(full)
                with open(full, "wb") as f:
                    f.write(b"another file")
        return journal, trees.snapshot(self.directory)

    def test_eight_workers_undo_as_one_does(self):
        # The second tree's renames, each with its line, fill more than the
        # renames the workers take at a time.
        for seed, entries in ((0, self.ENTRIES), (1, 4 * self.ENTRIES)):
            with self.subTest(seed=seed):
                journal, meddled = self.run_and_meddle(seed, entries)
                undo = "--undo=" + journal
                forecast = self.run_tree("-j1", "-n", undo)
                self.assertEqual(forecast[2], 2)
                self.assertEqual(self.run_tree("-j8", "-n", undo), forecast)
                one = self.run_tree("-j1", "-v", undo)
                self.assertEqual(one, forecast)
                undone = trees.snapshot(self.directory)
                # The undo's own journal gives the run back; then eight
                # workers undo the run again.
                self.assertEqual(self.run_tree("-j8", "--undo=" + self.journal_path())[1:],
                                 (b"", 0))
                self.assertEqual(trees.snapshot(self.directory), meddled)
                self.assertEqual(self.run_tree("-j8", "-v", undo), one)
                self.assertEqual(trees.snapshot(self.directory), undone)
                shutil.rmtree(os.path.join(self.directory, "T"))

    def test_an_undo_killed_at_random_then_undone_again(self):
        rng = random.Random(7)
        cut_midway = 0
        for trial in range(8):
            with self.subTest(trial=trial):
                trees.random_tree(self.directory, random.Random(trial), entries=self.ENTRIES)
                before = trees.snapshot(self.directory)
                self.assertEqual(self.run_tree("-j8", "-fd", "T")[1:], (b"", 0))
                after_run = trees.snapshot(self.directory)
                started = time.monotonic()
                undo = subprocess.Popen([harness.tree_program(), "-j8", "--undo"],
                                        cwd=self.directory,
                                        env=harness.program_environment(self.env),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                if trial == 0:
                    # The first trial measures a whole undo, and redoes it
                    # by its journal, so that the kills that follow land
                    # from its start to its end.
                    self.assertEqual(undo.wait(), 0)
                    seconds = time.monotonic() - started
                    self.assertEqual(trees.snapshot(self.directory), before)
                    self.assertEqual(self.run_tree("--undo=" + self.journal_path())[1:],
                                     (b"", 0))
                    self.assertEqual(trees.snapshot(self.directory), after_run)
                else:
                    time.sleep(rng.uniform(seconds * 0.1, seconds * 0.7))
                    undo.send_signal(signal.SIGKILL)
                    undo.wait()
                    now = names_only(trees.snapshot(self.directory))
                    cut_midway += now not in (names_only(before), names_only(after_run))
                # The killed undo's journal is not listed: --undo takes the
                # run again and finishes what the undo began, clearing what
                # its last move left. An undo that ended before the kill
                # has undone the run.
                _, err, status = self.run_tree("-j8", "--undo")
                if not err.startswith(b"lowren-tree: no run to undo: "):
                    self.assertEqual((err, status), (b"", 0))
                self.assertEqual(trees.snapshot_differences(before,
                                                            trees.snapshot(self.directory)), [])
                self.assertNoTemporaryName(self.directory)
                shutil.rmtree(os.path.join(self.directory, "T"))
        self.assertGreater(cut_midway, 0, "no undo was killed midway")


class Meanwhile(UndoTest):
    """Entries other programs renamed, replaced or deleted between the run and
    the undo are left alone, a line each, and nothing is lost or replaced."""

    def test_changed_entries_are_left_alone(self):
        harness.make_tree(self.directory, ["MOVED.TXT", "REPLACED.TXT", "DELETED.TXT",
                                           "TAKEN.TXT", "KEPT.TXT"])
        self.assertEqual(self.run_tree(".")[2], 0)
        top = os.path.join(self.directory, "")
        os.rename(top + "moved.txt", top + "elsewhere.txt")
        os.unlink(top + "replaced.txt")
        with open(top + "replaced.txt", "wb") as f:
            f.write(b"another file")
        os.unlink(top + "deleted.txt")
        with open(top + "TAKEN.TXT", "wb") as f:
            f.write(b"a new file under the old name")
        out, err, status = self.run_tree("--undo")
        self.assertEqual(status, 2)
        self.assertEqual(out, b"")
        self.assertEqual(sorted(err.splitlines()), sorted([
            os.fsencode(top) + b"./deleted.txt: no longer there (renamed, moved or deleted "
            b"since the run): left alone",
            os.fsencode(top) + b"./moved.txt: no longer there (renamed, moved or deleted "
            b"since the run): left alone",
            os.fsencode(top) + b"./replaced.txt: now another entry (replaced since the run): "
            b"left alone",
            os.fsencode(top) + b"./taken.txt: TAKEN.TXT belongs to another entry",
        ]))
        self.assertTree({b"KEPT.TXT": b"KEPT.TXT", b"elsewhere.txt": b"MOVED.TXT",
                         b"replaced.txt": b"another file", b"taken.txt": b"TAKEN.TXT",
                         b"TAKEN.TXT": b"a new file under the old name"})


class Journals(UndoTest):
    """Where journals are kept, and when there is none."""

    def test_a_journal_is_private_and_only_for_a_run_that_renames(self):
        harness.make_tree(self.directory, ["lower.txt", "UPPER.TXT"])
        self.assertEqual(self.run_tree("lower.txt")[2], 0)
        self.assertEqual(self.run_tree("-n", "UPPER.TXT")[2], 0)
        self.assertEqual(self.run_tree("--no-journal", "UPPER.TXT")[2], 0)
        self.assertEqual(self.journals(), [])
        os.rename(os.path.join(self.directory, "upper.txt"),
                  os.path.join(self.directory, "UPPER.TXT"))
        self.assertEqual(self.run_tree("UPPER.TXT")[2], 0)
        self.assertEqual(len(self.journals()), 1)
        folder = os.path.join(self.state, "lowren")
        self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), 0o700)
        self.assertEqual(stat.S_IMODE(os.stat(self.journal_path()).st_mode), 0o600)
        self.assertRegex(self.journals()[0], r"^\d{8}T\d{6}\.\d{9}Z-\d+\.journal$")

    def test_no_journal_can_be_kept_nothing_is_renamed(self):
        harness.make_tree(self.directory, ["A.TXT", "NOT-A-FOLDER"])
        no_home = {k: v for k, v in os.environ.items() if k not in ("HOME", "XDG_STATE_HOME")}
        cases = [
            ("the state folder is a file",
             dict(self.env, XDG_STATE_HOME=os.path.join(self.directory, "NOT-A-FOLDER")),
             b"lowren-tree: no journal can be kept in " +
             os.fsencode(self.directory) + b"/NOT-A-FOLDER/lowren: it cannot be made or "
             b"written; nothing was renamed (--no-journal renames without one)\n"),
            ("no home", no_home,
             b"lowren-tree: no journal can be kept: neither XDG_STATE_HOME nor HOME names a "
             b"folder; nothing was renamed (--no-journal renames without one)\n"),
        ]
        for name, env, message in cases:
            with self.subTest(name):
                completed = subprocess.run([harness.tree_program(), "A.TXT"], cwd=self.directory,
                                           env=harness.program_environment(env),
                                           capture_output=True)
                self.assertEqual((completed.stdout, completed.stderr, completed.returncode),
                                 (b"", message, 1))
                self.assertTree(harness.tree_of(["A.TXT", "NOT-A-FOLDER"]))
                completed = subprocess.run([harness.tree_program(), "--no-journal", "A.TXT"],
                                           cwd=self.directory,
                                           env=harness.program_environment(env),
                                           capture_output=True)
                self.assertEqual(completed.returncode, 0)
                os.rename(os.path.join(self.directory, "a.txt"),
                          os.path.join(self.directory, "A.TXT"))

    def test_a_full_medium_stops_the_run_where_its_journal_ends(self):
        # A state folder with room for the journal's first step and not its
        # second: the run stops where the journal can grow no further, every
        # rename it made recorded, by one worker or by eight.
        media.require([("mount", "mount")], fuse=False)
        names = [f"T/F{folder}/FILE{i:04}.TXT" for folder in range(8) for i in range(250)]
        for jobs in ("1", "8"):
            with self.subTest(jobs=jobs):
                work = harness.temporary_directory(self)
                harness.make_tree(work, names)
                before = trees.snapshot(work)
                state = harness.temporary_directory(self, "lowren-small-state-")
                media.mounts.mount(self, ["-t", "tmpfs", "-o", "size=96k", "tmpfs"], state)
                env = dict(self.env, XDG_STATE_HOME=state)
                out, err, status = self.run_tree("-j" + jobs, "T", cwd=work, env=env)
                self.assertEqual((out, status), (b"", 1))
                # The journal named once, by the worker that found it full,
                # and a line for each worker's entry that was not done in full.
                journal = [line for line in err.split(b"\n") if b"/lowren/" in line]
                self.assertEqual(len(journal), 1, err)
                self.assertRegex(journal[0], rb"^lowren-tree: the journal .*/lowren/.*\.journal "
                                 rb"cannot be written further \(its medium is full or failed\)$")
                stops = [line for line in err.split(b"\n")[:-1] if line not in journal]
                self.assertTrue(1 <= len(stops) <= int(jobs), err)
                for line in stops:
                    self.assertRegex(line, rb"^lowren-tree: T/F\d/FILE\d{4}\.TXT: (renamed, and "
                                     rb"stopped there: |the journal cannot be written further: "
                                     rb"stopped here; )")
                self.assertGreater(len(set(trees.snapshot(work)) - set(before)), 100)
                self.assertEqual(self.run_tree("--no-journal", "--undo", cwd=work, env=env)[1:],
                                 (b"", 0))
                self.assertEqual(trees.snapshot(work), before)

    def test_undo_takes_no_path(self):
        out, err, status = self.run_tree("--undo", "X")
        self.assertEqual((out, status), (b"", 1))
        self.assertTrue(err.startswith(b"lowren-tree: --undo takes no PATH"))


class Refused(UndoTest):
    """Journals that cannot be undone: nothing renamed, exit 1."""

    def setUp(self):
        super().setUp()
        harness.make_tree(self.directory, ["A.TXT", "B.TXT", "C.TXT"])
        self.assertEqual(self.run_tree(".")[2], 0)
        self.renamed = trees.snapshot(self.directory)
        with open(self.journal_path(), "rb") as f:
            self.bytes = f.read()

    def undo_bytes(self, content):
        path = os.path.join(harness.temporary_directory(self), "j.journal")
        with open(path, "wb") as f:
            f.write(content)
        return self.run_tree("--undo=" + path)

    def test_journals_of_runs_killed_at_their_start_are_passed_over(self):
        # Killed after making its journal and before its first record: the
        # journal is empty, or holds the magic bytes alone, and the run
        # renamed nothing; --undo goes on to the run before.
        folder = os.path.join(self.state, "lowren")
        for name, content in [("29991231T000000.000000000Z-1.journal", b""),
                              ("29991231T000000.000000001Z-2.journal",
                               self.bytes[:8] + bytes(4096))]:
            with open(os.path.join(folder, name), "wb") as f:
                f.write(content)
        self.assertEqual(self.run_tree("--undo")[1:], (b"", 0))
        self.assertTree(harness.tree_of(["A.TXT", "B.TXT", "C.TXT"]))

    def test_damaged_or_foreign_journals_are_refused(self):
        middle = len(self.bytes) // 2
        flipped = self.bytes[:middle] + bytes([self.bytes[middle] ^ 0x40]) + self.bytes[middle + 1:]
        cases = [
            ("a byte changed in the middle", flipped, b"damaged before its end"),
            ("not a journal", b"#!/bin/sh\necho hello\n", b"not a journal of lowren-tree"),
            ("empty", b"", b"not a journal of lowren-tree"),
            ("garbage after the end", self.bytes + b"\0\0\1", b"damaged before its end"),
        ]
        for name, content, why in cases:
            with self.subTest(name):
                out, err, status = self.undo_bytes(content)
                self.assertEqual((out, status), (b"", 1))
                self.assertIn(why, err)
                self.assertEqual(trees.snapshot(self.directory), self.renamed)

    def test_a_journal_cut_short_is_undone_up_to_its_last_whole_record(self):
        # The last record is C.TXT's outcome, after its rename record.
        for cut in range(1, 14):
            with self.subTest(cut=cut):
                out, err, status = self.undo_bytes(self.bytes[:-cut])
                self.assertEqual((err, status), (b"", 0))
                self.assertTree(harness.tree_of(["A.TXT", "B.TXT", "C.TXT"]))
                self.assertEqual(self.run_tree("--undo=" + self.journal_path(-1))[1:], (b"", 0))
                self.assertEqual(trees.snapshot(self.directory), self.renamed)

    def test_journals_of_other_versions(self):
        # The version before numbered no folder in its rename records and
        # told a rename done by the record after it, the last one by an
        # outcome at the end; a newer version is refused.
        records = journal_records(self.bytes)
        self.assertEqual([kind for kind, _ in records], list("HFRORORO"))
        header = records[0][1]
        older = [("H", (1).to_bytes(4, "little") + header[4:]), records[1]]
        older += [("R", payload[4:]) for kind, payload in records if kind == "R"]
        older.append(records[-1])
        newer = [("H", (3).to_bytes(4, "little") + header[4:])] + records[1:]
        self.assertEqual(self.undo_bytes(journal_of(records))[1:], (b"", 0))
        self.assertTree(harness.tree_of(["A.TXT", "B.TXT", "C.TXT"]))
        self.assertEqual(self.run_tree("C.TXT", "B.TXT", "A.TXT")[1:], (b"", 0))
        self.assertEqual(self.undo_bytes(journal_of(older))[1:], (b"", 0))
        self.assertTree(harness.tree_of(["A.TXT", "B.TXT", "C.TXT"]))
        self.assertEqual(self.run_tree("A.TXT", "B.TXT", "C.TXT")[1:], (b"", 0))
        out, err, status = self.undo_bytes(journal_of(newer))
        self.assertEqual((out, status), (b"", 1))
        self.assertIn(b"written by a newer lowren-tree, which can undo it: nothing renamed", err)
        self.assertTree(harness.tree_of([("a.txt", "A.TXT"), ("b.txt", "B.TXT"),
                                         ("c.txt", "C.TXT")]))

    def test_a_journal_still_being_written_is_refused(self):
        with open(self.journal_path(), "rb") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            for arguments in (["--undo"], ["--undo=" + self.journal_path()]):
                with self.subTest(arguments):
                    out, err, status = self.run_tree(*arguments)
                    self.assertEqual((out, status), (b"", 1))
                    self.assertIn(b"still being written by a running lowren-tree", err)
                    self.assertEqual(trees.snapshot(self.directory), self.renamed)


if __name__ == "__main__":
    unittest.main()
