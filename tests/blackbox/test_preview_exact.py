"""lowren-preview answers exactly for lowren: on random trees (those of
test_nothing_lost.py, with symbolic links added) and random command lines,
the preview changes nothing, writes one line for each name of the argument
vector after the options, in order, and its rename lines, applied to the
tree in order, give exactly the tree that lowren's run leaves on a second
copy. The exit status is the one its lines call for.

The same runs on the media that ignore case (test_media.py's exFAT and FAT
FUSE media), where a case-only change of an existing entry is a rename."""

import os
import random
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import harness  # noqa: E402
import model  # noqa: E402
import lines  # noqa: E402
import media  # noqa: E402
from test_nothing_lost import random_arguments, random_tree, respell  # noqa: E402


def snapshot(root):
    """The tree below `root` with what a run could change of each entry
    (read_tree's form, then each entry's inode, mode and modification
    time), for seeing that the preview changed nothing."""
    tree = harness.read_tree(root)
    root = os.fsencode(root)
    states = {}
    for path in tree:
        status = os.lstat(os.path.join(root, path))
        states[path] = (status.st_ino, status.st_mode, status.st_mtime_ns)
    return tree, states


def with_links(rng, entries):
    """`entries` (make_tree's), and symbolic links among them to be made
    after them: (link path, target), to a directory or file of the tree,
    through another link, or to nothing."""
    directories = [entry.rstrip(b"/") for entry in entries if entry.endswith(b"/")]
    files = [entry for entry in entries if not entry.endswith(b"/")]
    links = []
    for _ in range(rng.randint(0, 3)):
        name = respell(rng, rng.choice([b"ln", b"lnk", b"sub.l"]))
        place = rng.choice([b""] + [d + b"/" for d in directories])
        kind = rng.random()
        if kind < 0.5 and directories:
            target = rng.choice(directories)
        elif kind < 0.7 and files:
            target = rng.choice(files)
        elif kind < 0.85 and links:
            target = links[-1][0]
        else:
            target = respell(rng, b"gone")
        # Relative to the link's own directory.
        depth = place.count(b"/")
        links.append((place + name, b"../" * depth + target))
    return links


def make_links(root, links):
    root = os.fsencode(root)
    made = []
    for path, target in links:
        full = os.path.join(root, path)
        if os.path.lexists(full) or not os.path.isdir(os.path.dirname(full) or root):
            continue
        os.symlink(target, full)
        made.append(path)
    return made


def link_arguments(rng, made):
    """Arguments that name the links, go through them, or name them with a
    trailing slash."""
    arguments = []
    for path in made:
        roll = rng.random()
        if roll < 0.4:
            arguments.append(path)
        elif roll < 0.6:
            arguments.append(path + b"/")
        elif roll < 0.9:
            arguments.append(path + b"/" + rng.choice([b"AB", b"X", b"*", b"IN/AB"]))
    return arguments


def apply_renames(test, root, parsed, keeps_case_apart):
    """Makes the renames of the parsed lines in `root`, in order. Where the
    file system tells case apart a rename onto an existing name would
    replace a different entry: that fails the test."""
    root = os.fsencode(root)
    for kind, old, new in parsed:
        if kind != lines.RENAME:
            continue
        old_path, new_path = os.path.join(root, old), os.path.join(root, new)
        if keeps_case_apart:
            test.assertFalse(os.path.lexists(new_path.rstrip(b"/")),
                             "the line %r -> %r would replace an entry" % (old, new))
        os.rename(old_path, new_path)


class ExactnessCheck:
    """The check of one command line on one tree, in two fresh copies, each
    in a folder that fresh() makes: on the disk unless a medium's class
    says otherwise."""

    @classmethod
    def setUpClass(cls):
        harness.program()
        harness.preview_program()

    def fresh(self):
        return harness.temporary_directory(self, "lowren-preview-")

    def check_run(self, make_copy, entries, links, arguments, keeps_case_apart=True):
        """`make_copy()` returns a fresh empty folder; each copy gets
        `entries` and the links that can be made there."""
        preview_folder = make_copy()
        harness.make_tree(preview_folder, entries)
        made = make_links(preview_folder, links)
        before = snapshot(preview_folder)
        vector = model.expand_arguments([b"lowren-preview"] + list(arguments), preview_folder)
        out, err, status = harness.run_preview(arguments, preview_folder,
                                               program_name=b"lowren-preview")
        self.assertEqual(snapshot(preview_folder), before, "the preview changed the tree")
        self.assertEqual(err, b"")
        result, _, _ = model.parse_options(vector)
        if result == 2:
            self.assertEqual((out, status), (model.usage_text(b"lowren-preview"), 1))
            return
        parsed = lines.parse_output(out)
        self.assertEqual([name for _, name, _ in parsed], vector[result + 1:],
                         "one line for each name, in order:\n" + out.decode(errors="replace"))
        self.assertEqual(status, lines.exit_status(parsed), out.decode(errors="replace"))
        apply_renames(self, preview_folder, parsed, keeps_case_apart)

        lowren_folder = make_copy()
        harness.make_tree(lowren_folder, entries)
        self.assertEqual(make_links(lowren_folder, links), made)
        self.assertEqual(harness.run(arguments, lowren_folder, program_name=b"lowren"),
                         (b"", b"", 0))
        self.assertEqual(harness.read_tree(preview_folder), harness.read_tree(lowren_folder),
                         "lines:\n" + out.decode(errors="replace"))


def random_case(seed, links_too=True):
    rng = random.Random(seed)
    entries = random_tree(rng)
    arguments = random_arguments(rng, entries)
    links = with_links(rng, entries) if links_too else []
    return rng, entries, links, arguments


class PreviewIsExact(ExactnessCheck, unittest.TestCase):

    TREES = 200

    def test_random_trees_and_command_lines(self):
        for seed in range(self.TREES):
            rng, entries, links, arguments = random_case(seed)
            # Links named, gone through and named as folders, once they exist.
            probe = self.fresh()
            harness.make_tree(probe, entries)
            arguments = arguments + link_arguments(rng, make_links(probe, links))
            with self.subTest(seed=seed, entries=entries, links=links, arguments=arguments):
                self.check_run(self.fresh, entries, links, arguments)

    # Where one planned rename changes what a later name finds.
    ORDER_CASES = [
        ("a directory renamed before a name inside it", ["DIR/FILE"], [],
         ["-d", "DIR", "DIR/FILE"]),
        ("a name inside found through the new name", ["DIR/FILE"], [], ["-fd", "DIR", "dir/FILE"]),
        ("one name given twice", ["README.TXT"], [], ["README.TXT", "README.TXT"]),
        ("a match that clashes with an earlier match", ["README.TXT", "Readme.txt"], [],
         ["-f", "*"]),
        ("a link renamed before a path through it", ["DIR/FILE"], [(b"LINK", b"DIR")],
         ["-d", "LINK", "LINK/FILE", "link/FILE"]),
        ("a link whose target is renamed", ["DIR/FILE"], [(b"LINK", b"DIR")],
         ["-d", "DIR", "LINK/FILE", "LINK"]),
        ("a directory renamed twice", ["DIR/"], [], ["-D", "DIR", "./Dir", "dir"]),
        ("a name freed for a later one", ["ab/", "AB"], [], ["-D", "ab", "AB", "ab", "Ab"]),
        ("a link to a link", ["DIR/FILE"], [(b"L1", b"DIR"), (b"L2", b"L1")],
         ["-d", "L1", "L2/FILE", "L2", "l2/FILE"]),
        ("dot and dot-dot", ["DIR/SUB/FILE"], [],
         ["-d", "DIR/SUB", "DIR/SUB/../SUB/FILE", "DIR/./sub/FILE", "DIR/sub/../sub/FILE"]),
        ("a directory named with a trailing slash", ["DIR/FILE"], [],
         ["-d", "DIR/", "DIR/FILE", "dir//FILE"]),
        ("a link named with a trailing slash", ["DIR/FILE"], [(b"LINK", b"DIR")],
         ["-d", "LINK/", "LINK"]),
    ]

    def test_names_that_a_planned_rename_changes(self):
        for title, entries, links, arguments in self.ORDER_CASES:
            with self.subTest(title):
                self.check_run(self.fresh, [os.fsencode(e) for e in entries], links,
                               [os.fsencode(a) for a in arguments])


def in_utf8(name):
    """`name` with each byte from 0x80 up as the UTF-8 form of the Latin-1
    character it stands for: the media take names in UTF-8 only."""
    return name.decode("latin-1").encode("utf-8")


def for_media(entries, arguments):
    """The entries and arguments of a random case as a medium that ignores
    case can hold them: in UTF-8, and without an entry whose name folds
    like an earlier one's (their paths taken without regard to case)."""
    kinds = {}
    kept = []
    for entry in entries:
        entry = in_utf8(entry)
        path = model.lower(entry.rstrip(b"/"))
        parts = path.split(b"/")
        parents = [b"/".join(parts[:depth]) for depth in range(1, len(parts))]
        if path in kinds or any(kinds.get(parent, "directory") != "directory"
                                for parent in parents):
            continue
        for parent in parents:
            kinds[parent] = "directory"
        kinds[path] = "directory" if entry.endswith(b"/") else "file"
        kept.append(entry)
    return kept, [in_utf8(argument) for argument in arguments]


def directory_case(seed):
    """A tree of directories whose names differ only in case, files in them,
    links among them, and arguments that reach the same entries by other
    paths: "./", "//", "DIR/../DIR/", a trailing slash, another case, a
    pattern inside: names whose lookups the planned renames of directories
    and links change."""
    rng = random.Random(seed)
    entries = []
    for directory in rng.sample([b"D", b"d", b"Dd", b"D/S", b"D/s", b"d/S", b"Dd/X", b"D/S/T"],
                                rng.randint(1, 5)):
        entries.append(directory + b"/")
    for _ in range(rng.randint(1, 6)):
        place = rng.choice([b""] + entries)
        entries.append(place + rng.choice([b"F", b"f", b"FF", b"A.B", b"Ab"]))
    kept = []
    for entry in sorted(set(entries), key=len):
        parent = entry.rstrip(b"/").rpartition(b"/")[0]
        if (parent and parent + b"/" not in kept) or entry.rstrip(b"/") in (
                other.rstrip(b"/") for other in kept):
            continue
        kept.append(entry)
    names = [entry.rstrip(b"/") for entry in kept]
    links = [(rng.choice([b"L", b"l", b"D/L", b"Lk"]), rng.choice(names + [b"NONE", b"D/.."]))
             for _ in range(rng.randint(0, 3))]
    arguments = [rng.choice([b"-d", b"-D", b"-fd", b"-fD", b"-f", b"-"])]
    candidates = names + [link for link, _ in links] or [b"X"]
    for _ in range(rng.randint(1, 8)):
        name = rng.choice(candidates)
        roll = rng.random()
        if roll < 0.15:
            name = b"./" + name
        elif roll < 0.25:
            name += b"/"
        elif roll < 0.32:
            name = name.replace(b"/", b"//")
        elif roll < 0.4 and b"/" in name:
            name = name.replace(b"/", b"/../" + name.split(b"/")[0] + b"/", 1)
        elif roll < 0.5:
            name = model.lower(name) if rng.random() < 0.5 else model.upper(name)
        elif roll < 0.6:
            name += b"/*"
        elif roll < 0.65:
            name = b"*"
        arguments.append(name)
    return kept, links, arguments


class PlannedPaths(ExactnessCheck, unittest.TestCase):
    """Directories and links renamed before names that go through them."""

    CASES = 400

    def test_names_through_renamed_directories_and_links(self):
        for seed in range(self.CASES):
            entries, links, arguments = directory_case(seed)
            with self.subTest(seed=seed, entries=entries, links=links, arguments=arguments):
                self.check_run(self.fresh, entries, links, arguments)


class MediaCheck(ExactnessCheck):
    """Random cases on a medium, each copy in a folder of its own
    (fresh), with what a case left mounted taken down by end_case."""

    CASES = 40
    ASCII_ONLY = False

    def end_case(self):
        pass

    def test_random_trees_on_the_medium(self):
        for seed in range(self.CASES):
            _, entries, _, arguments = random_case(seed, links_too=False)
            entries, arguments = for_media(entries, arguments)
            if self.ASCII_ONLY:
                entries = [entry for entry in entries if entry.isascii()]
                arguments = [argument for argument in arguments if argument.isascii()]
            with self.subTest(seed=seed, entries=entries, arguments=arguments):
                self.check_run(self.fresh, entries, [], arguments,
                               keeps_case_apart=False)
            self.end_case()


class ExfatPreview(MediaCheck, unittest.TestCase):
    """exFAT through exfat-fuse: one medium, a folder for each copy."""

    def setUp(self):
        self.medium = media.on_image(self, media.EXFAT_FUSE, 32)
        self.folders = 0

    def fresh(self):
        self.folders += 1
        return self.medium.folder("case%d" % self.folders)


class FatPreview(MediaCheck, unittest.TestCase):
    """FAT through fusefat, where nothing is renamed and the forecast must
    say so: names in ASCII, the only ones fusefat takes, and each copy in a
    medium of its own, checked when its case ends."""

    CASES = 12
    ASCII_ONLY = True

    def setUp(self):
        self.media = []

    def fresh(self):
        medium = media.on_image(self, media.FUSEFAT, 2)
        self.media.append(medium)
        return medium.mount_point

    def end_case(self):
        for medium in self.media:
            medium.assert_intact()
            medium.unmount()
        self.media = []


def load_tests(loader, tests, pattern):
    """The portable build tells case apart on every file system here: the
    media groups are not part of its suite (as in test_media.py)."""
    if harness.is_portable_build():
        kept = unittest.TestSuite()
        for case in (PreviewIsExact, PlannedPaths):
            kept.addTests(loader.loadTestsFromTestCase(case))
        return kept
    return tests


if __name__ == "__main__":
    unittest.main()
