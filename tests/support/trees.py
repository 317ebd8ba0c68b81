"""Whole trees for the tests of both programs that rename them: an
upper-cased copy of a real tree with generated entries added, a scan of
every entry by inode, and the comparison of a tree after a run with the
rules, entry by entry; random trees of mixed-case names, and a snapshot of
every entry's name, content and inode, for runs that are undone."""

import os
import stat

import model

SOURCE_TREE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
LARGE_TREE = "/usr/share/doc" if os.path.isdir("/usr/share/doc") else SOURCE_TREE

# Added to the copy, at its top and in a folder of their own. A trailing /
# makes a folder.
GENERATED = [
    "README.TXT", "readme.txt",           # the lower-case name is taken
    "ABC.TXT", "Abc.TXT", "aBC.TXT",      # one upper-case, two mixed: under -f all want abc.txt
    "MY FILE.TXT", "  LEADING BLANKS", "TRAILING BLANK ",
    "-F", "-D", "--", "-", "-FD.TXT",     # would be options if they came first
    ".HIDDEN", "..DOTS", "TRAILING.", "...",
    "A*B.TXT", "Q?", "*", "STAR*DIR/", "STAR*DIR/INNER.TXT", "QUESTION?/WHY.TXT",
    "\u00c4PFEL.TXT", "\u00e4RGER.TXT",   # bytes above 127 keep their case
    "BACK\\SLASH", "CO:LON", "NEW\nLINE", "1234", "_",
    "MixedDir/", "MixedDir/FILE.TXT", "MixedDir/lower.txt",
    "DIR/", "DIR/X.TXT", "dir/",          # a folder whose lower-case name is taken
    "TWO/", "Two/", "TWO/X", "Two/X",     # under -d both want two
    "DEEP/DEEPER/DEEPEST/ALMOST/BOTTOM/X.TXT",
]


def copy_upper_cased(source, target):
    """Copies the folders, file names and links below `source` to `target`
    with every name upper-cased, or as it is where the upper-cased name is
    taken in its folder. A link whose upper-cased name is taken is left
    out: every link has an upper-case name, so that whether the program
    takes it for a file or a folder (which can change as folders are
    renamed) decides nothing under -d. A file holds its path in `source`.
    Build folders and hidden entries at the top are left out."""
    source, target = os.fsencode(source), os.fsencode(target)
    copied = {b".": target}
    for directory, folders, files in os.walk(source):
        relative = os.path.relpath(directory, source)
        if relative == b".":
            folders[:] = [f for f in folders if not f.startswith((b"build", b"."))]
            files[:] = [f for f in files if not f.startswith(b".")]
        taken = set()
        for name in sorted(folders) + sorted(files):
            path = os.path.join(directory, name)
            new = model.upper(name) if model.upper(name) not in taken else name
            if new in taken or (os.path.islink(path) and new != model.upper(name)):
                continue
            taken.add(new)
            copy = os.path.join(copied[relative], new)
            copied[os.path.join(relative, name) if relative != b"." else name] = copy
            if os.path.islink(path):
                os.symlink(os.readlink(path), copy)
            elif os.path.isdir(path):
                os.mkdir(copy)
            else:
                with open(copy, "wb") as f:
                    f.write(os.path.join(relative, name))
        # Links to folders are copied as links, not walked.
        folders[:] = [f for f in folders if not os.path.islink(os.path.join(directory, f))]


class Entry:
    """One entry of the tree, known by its inode; `hidden` when its name or
    that of a folder holding it below the root begins with a dot."""

    def __init__(self, folder, name, status, is_directory, hidden):
        self.folder, self.name = folder, name
        self.device_inode = (status.st_dev, status.st_ino)
        self.is_directory = is_directory
        self.hidden = hidden


def scan(root):
    """Every entry below `root` (not `root` itself), by (device, inode):
    the (device, inode) of its folder, its name, and whether the program
    takes it for a directory (a link that resolves to one counts)."""
    entries = {}
    hidden_folders = set()
    for directory, folders, files in os.walk(os.fsencode(root)):
        folder_status = os.lstat(directory)
        in_hidden = directory in hidden_folders
        for name in folders + files:
            path = os.path.join(directory, name)
            hidden = in_hidden or name.startswith(b".")
            if hidden:
                hidden_folders.add(path)
            entry = Entry((folder_status.st_dev, folder_status.st_ino), name, os.lstat(path),
                          os.path.isdir(path), hidden)
            entries[entry.device_inode] = entry
    return entries


def check_against_rules(test, before, after, wanted_name):
    """Compares every entry after the run with the rules, where
    wanted_name(entry) is the name the program asks for, or None when it
    passes the entry over; returns how many names were free for the
    entries that wanted them, and the entries left alone because the name
    they wanted was taken or went to another."""
    test.assertEqual(sorted(after), sorted(before), "entries lost, replaced or added")
    folders = {}
    for key, entry in before.items():
        test.assertEqual(after[key].folder, entry.folder, f"{entry.name!r} changed folders")
        folders.setdefault(entry.folder, []).append(entry)
    renamed = 0
    left_alone = 0
    for entries in folders.values():
        names = {entry.name for entry in entries}
        wanting = {}
        for entry in entries:
            want = wanted_name(entry)
            if want is None or want == entry.name:
                test.assertEqual(after[entry.device_inode].name, entry.name,
                                 f"{entry.name!r} renamed")
            else:
                wanting.setdefault(want, []).append(entry)
        for want, group in wanting.items():
            finals = [after[entry.device_inode].name for entry in group]
            kept = sum(final == entry.name for entry, final in zip(group, finals))
            if want in names:
                # Taken by an entry that keeps it: they are all left alone.
                test.assertEqual(kept, len(group), f"{want!r} was taken: {finals!r}")
                left_alone += len(group)
            else:
                # Free: one of them gets it, the others keep their names.
                test.assertEqual((finals.count(want), kept), (1, len(group) - 1),
                                 f"{want!r} wanted by {finals!r}")
                renamed += 1
                left_alone += len(group) - 1
    return renamed, left_alone


# The parts of random_tree's names. exFAT holds no control characters in a
# name; the last list is what every medium holds in any character set.
NAME_PARTS = ["A", "b", "C", "Readme", "DATA", "x", "\u00c9T\u00c9", "new\nline", "Sp ace", "Q"]
NAME_PARTS_WITHOUT_CONTROLS = [part for part in NAME_PARTS if "\n" not in part]
PLAIN_NAME_PARTS = [part for part in NAME_PARTS_WITHOUT_CONTROLS if part.isascii()]


def random_tree(root, rng, entries=40, prefix="T", parts=NAME_PARTS):
    """Folders and files of mixed case under `root`/`prefix`, their names
    made of `parts`; every file holds its own path, so a replaced or lost
    one shows."""
    made = []
    folders = [prefix]
    os.makedirs(os.path.join(root, prefix), exist_ok=True)
    taken = set()
    while len(made) < entries:
        parent = rng.choice(folders)
        name = "".join(rng.choice(parts) for _ in range(rng.randint(1, 2)))
        name += rng.choice(["", ".TXT", ".txt", ".Dat"])
        path = os.path.join(parent, name)
        # Two names that only case tells apart cannot both live on every medium.
        if (parent, name.lower()) in taken:
            continue
        taken.add((parent, name.lower()))
        if rng.random() < 0.3:
            os.mkdir(os.path.join(root, path))
            folders.append(path)
        else:
            with open(os.path.join(root, path), "wb") as f:
                f.write(os.fsencode(path))
        made.append(path)
    return made


def snapshot(root, by_inode=True):
    """Every entry below `root`: relative path (bytes) -> (inode, content or
    None for a folder). Inodes tell an entry that was put back from a copy;
    without `by_inode` (a medium whose inode numbers do not last) they are
    None."""
    root = os.fsencode(root)
    found = {}
    for directory, folders, files in os.walk(root):
        for name in folders + files:
            path = os.path.join(directory, name)
            status = os.lstat(path)
            content = None
            if stat.S_ISREG(status.st_mode):
                with open(path, "rb") as f:
                    content = f.read()
            found[os.path.relpath(path, root)] = (status.st_ino if by_inode else None, content)
    return found


def snapshot_differences(before, after):
    """What `after` holds otherwise than `before` (both snapshots), one line
    per path, or an empty list."""
    lines = [f"missing: {path!r}" for path in sorted(before.keys() - after.keys())]
    lines += [f"not there before: {path!r}" for path in sorted(after.keys() - before.keys())]
    lines += [f"changed: {path!r} {before[path]!r} -> {after[path]!r}"
              for path in sorted(before.keys() & after.keys()) if before[path] != after[path]]
    return lines
