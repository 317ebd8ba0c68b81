"""Who every file is, while the program and an adversary both work in the
same folders, and whether anything was lost, duplicated or replaced.

Every file holds a text no other file holds: a file of the test's tree its
own path at the start ("ROOT/DIR/NAME"), a file of the adversary "attacker
N ROOT/NAME". The adversary never deletes anything: what it takes away goes
to a stash folder beside the tree, on the same file system, and the ledger
remembers the path it came from. After a run each recorded text must be
found exactly once, in the tree it began in or in the stash, under a name
its original may turn into (the original, or what the options make of it),
and no directory may be left empty unless the test made it. A name of the
program's own making (a temporary name) is a name no original may turn
into, so it shows too, except where every name the entry may have is taken
(the program had no way back)."""

import collections
import os

import harness
import model


class Ledger:
    """`roots`: label -> a folder (str) that the test owns; its stash is made
    beside it (folder + ".stash"). `force` and `mode` are the program's
    options (-f; -d 1, -D 2), which say what names may change to."""

    def __init__(self, roots, force=False, mode=0):
        self.roots = {label: os.fsencode(path) for label, path in roots.items()}
        self.stashes = {label: path + b".stash" for label, path in self.roots.items()}
        for label in self.roots:
            os.makedirs(self.roots[label], exist_ok=True)
            os.makedirs(self.stashes[label], exist_ok=True)
        self.force = force
        self.mode = mode
        self.origins = {}  # content -> (label, relative path it began with)
        self.slots = {}  # (label, slot name) -> relative path it was taken from
        self.attacks = 0
        self.held = []  # files left under a temporary name with nowhere to go

    # ---- Making things ----

    def make(self, label, entries):
        """make_tree's entries (a trailing "/" makes a directory), each file
        holding "LABEL/PATH"; ("link", NAME, LABEL) makes a symbolic link to
        the root of another label."""
        root = self.roots[label]
        for entry in entries:
            if isinstance(entry, tuple):
                _, name, target = entry
                os.symlink(self.roots[target], os.path.join(root, os.fsencode(name)))
                continue
            entry = os.fsencode(entry)
            path = os.path.join(root, entry)
            if entry.endswith(b"/"):
                os.makedirs(path, exist_ok=True)
                continue
            os.makedirs(os.path.dirname(path), exist_ok=True)
            content = os.fsencode(label) + b"/" + entry
            # O_EXCL: where the file system ignores case, a second spelling
            # would open the first file again.
            with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644), "wb") as f:
                f.write(content)
            self.origins[content] = (label, entry)

    def acting(self, path):
        """The path by which the adversary's own actions reach `path`: the
        same, unless a subclass acts through another view of the folders
        (a second client of a share) while the ledger looks through this one."""
        return path

    def locate(self, path):
        """(label, relative path) of an absolute path inside one of the roots."""
        path = os.fsencode(path)
        for label, root in self.roots.items():
            if path.startswith(root + b"/"):
                return label, path[len(root) + 1:]
        raise ValueError(f"{path!r} is in none of the test's folders")

    def inside(self, path):
        """True for a path below one of the roots (not a root itself)."""
        path = os.fsencode(path)
        return any(path.startswith(root + b"/") for root in self.roots.values())

    def create(self, path):
        """The adversary's own file at `path`, made with O_EXCL; False when
        the name is taken (or cannot be made)."""
        label, relative = self.locate(path)
        self.attacks += 1
        content = b"attacker %d %s/%s" % (self.attacks, os.fsencode(label), relative)
        try:
            fd = os.open(self.acting(path), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
        except OSError:
            return False
        try:
            os.write(fd, content)
        finally:
            os.close(fd)
        self.origins[content] = (label, relative)
        return True

    def create_directory(self, path):
        """The adversary's own directory at `path`, holding one file of its
        own; False when the name is taken."""
        try:
            os.mkdir(self.acting(path))
        except OSError:
            return False
        self.create(os.path.join(os.fsencode(path), b"MINE"))
        return True

    def move_away(self, path, as_stored=False):
        """Moves the entry at `path` into the stash under a fresh name and
        returns that name, or None when there is nothing to move. With
        `as_stored` the ledger remembers the name the directory lists for
        it, which differs from `path` where a lookup ignores case."""
        label, relative = self.locate(path)
        if as_stored:
            relative = os.path.join(os.path.dirname(relative), stored_name(path))
        slot = b"%d" % len(self.slots)
        try:
            os.rename(self.acting(path), self.acting(os.path.join(self.stashes[label], slot)))
        except OSError:
            return None
        self.slots[(label, slot)] = relative
        return slot

    def move_back(self, label, slot):
        """Puts a stashed entry back where it was taken from, unless that name
        is taken now (call it only while the program is held in a call, so
        that nothing can come between the check and the rename); True when
        it went back."""
        relative = self.slots[(label, slot)]
        target = os.path.join(self.roots[label], relative)
        if os.path.lexists(target):
            return False
        os.rename(self.acting(os.path.join(self.stashes[label], slot)), self.acting(target))
        del self.slots[(label, slot)]
        return True

    # ---- Checking ----

    def found(self):
        """The files now in the trees and stashes, as tuples (content, label,
        relative path as it would be in its tree, where, identity): `where`
        is "tree" (in a tree, or in a directory the adversary took away) or
        "slot" (the adversary took this very name away); `identity` is
        (st_dev, st_ino). And the empty directories, as (label, path)."""
        files = []
        empty = []
        for label, root in self.roots.items():
            for directory, subdirectories, names in os.walk(root):
                relative_directory = os.path.relpath(directory, root)
                if not subdirectories and not names and directory != root:
                    empty.append((label, relative_directory))
                for name in names:
                    path = os.path.join(directory, name)
                    files.append(file_entry(path, label, os.path.relpath(path, root), "tree"))
            stash = self.stashes[label]
            for slot in os.listdir(stash):
                taken_from = self.slots[(label, slot)]
                path = os.path.join(stash, slot)
                if not os.path.isdir(path) or os.path.islink(path):
                    files.append(file_entry(path, label, taken_from, "slot"))
                    continue
                for directory, _, names in os.walk(path):
                    for name in names:
                        inner = os.path.join(directory, name)
                        files.append(file_entry(
                            inner, label, os.path.join(taken_from, os.path.relpath(inner, path)),
                            "tree"))
        return files, empty

    def problems(self):
        """Every way in which the trees break the promise, as lines of text;
        an empty list when nothing was lost, duplicated, replaced or left."""
        files, empty = self.found()
        known = {os.path.dirname(path) for _, path in self.origins.values()}
        problems = [f"an empty directory was left behind: {label}/{os.fsdecode(path)}"
                    for label, path in empty
                    if not any(self.name_problem(directory, path, is_directory=True) is None
                               for directory in known if directory)]
        copies = collections.defaultdict(list)
        for entry in files:
            copies[entry[0]].append(entry)
        for content in self.origins:
            found = copies.get(content, [])
            placed = [entry for entry in found if entry[3] == "tree"]
            if not found:
                problems.append(f"lost: the file that held {content!r}")
            elif len({entry[4] for entry in found}) > 1 or len(placed) > 1:
                # Several names of one file are fine only where the adversary
                # took the program's second link away: one of them is then in
                # a stash slot of its own.
                where = ", ".join(f"{label}/{os.fsdecode(relative)}"
                                  for _, label, relative, _, _ in found)
                problems.append(f"duplicated: {content!r} at {where}")
        for content, label, relative, where, _ in files:
            if content not in self.origins:
                problems.append(f"a file of unknown content {content[:80]!r} at "
                                f"{label}/{os.fsdecode(relative)} ({where})")
                continue
            original_label, original = self.origins[content]
            if original_label != label:
                problems.append(f"{content!r} moved from {original_label} to "
                                f"{label}/{os.fsdecode(relative)}")
                continue
            if where == "slot" or content.startswith(b"attacker "):
                # A stashed name is what the entry was called when the
                # adversary took it; the adversary's own files stand where
                # the program works (under its temporary name, in place of a
                # directory it found) and may be renamed as what they stand
                # for: only their being there counts.
                continue
            name_problem = self.name_problem(original, relative)
            if name_problem is None:
                continue
            if self.nowhere_to_go(label, relative, original):
                self.held.append(f"{label}/{os.fsdecode(relative)}")
            else:
                problems.append(f"{content!r} is at {label}/{os.fsdecode(relative)}: "
                                + name_problem)
        return problems

    def nowhere_to_go(self, label, relative, original):
        """True when the one wrong part of a file's path is an entry (the
        file, or a directory above it) that could take none of the names it
        may have without replacing another entry, ignoring case as the media
        that need a temporary name do: the program left it under the
        temporary name for want of a way back."""
        new_parts, old_parts = relative.split(b"/"), original.split(b"/")
        if len(new_parts) != len(old_parts):
            return False
        wrong = [depth for depth, (new, old) in enumerate(zip(new_parts, old_parts))
                 if self.name_problem(old, new, is_directory=depth < len(old_parts) - 1)]
        if len(wrong) != 1:
            return False
        depth = wrong[0]
        parent = os.path.join(self.roots[label], *new_parts[:depth]) if depth else \
            self.roots[label]
        others = {entry.lower() for entry in os.listdir(parent) if entry != new_parts[depth]}
        allowed = model.allowed_names(old_parts[depth], depth < len(old_parts) - 1,
                                        self.force, self.mode)
        return all(candidate.lower() in others for candidate in allowed)

    def name_problem(self, original, relative, is_directory=False):
        """What is wrong with a file called `original` at first being at
        `relative` now, or None. With `is_directory` the final part is a
        directory's name."""
        new_parts, old_parts = relative.split(b"/"), original.split(b"/")
        if len(new_parts) != len(old_parts):
            return "not the depth it began at"
        for depth, (new, old) in enumerate(zip(new_parts, old_parts)):
            directory = is_directory or depth < len(old_parts) - 1
            if new not in model.allowed_names(old, directory, self.force, self.mode):
                return f"{os.fsdecode(new)!r} is no name that {os.fsdecode(old)!r} may get"
        return None

    def listing(self):
        """Every name in the trees and stashes, for a failure message."""
        lines = []
        for label in self.roots:
            for base, title in ((self.roots[label], label), (self.stashes[label],
                                                             label + " stash")):
                for directory, subdirectories, names in os.walk(base):
                    for name in sorted(subdirectories + names):
                        path = os.path.join(directory, name)
                        lines.append(f"  {title}: {os.fsdecode(os.path.relpath(path, base))}")
        return "\n".join(lines)


def stored_name(path):
    """The name the directory lists for the entry at `path`: the same bytes
    if one is listed so, else the one that differs only in case."""
    directory, name = os.path.split(os.fsencode(path))
    listed = os.listdir(directory)
    if name in listed:
        return name
    matches = [entry for entry in listed if entry.lower() == name.lower()]
    return matches[0] if len(matches) == 1 else name


def file_entry(path, label, relative, where):
    status = os.lstat(path)
    with open(path, "rb") as f:
        return f.read(), label, relative, where, (status.st_dev, status.st_ino)
