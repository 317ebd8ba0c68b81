"""The inside of the kernel test of killed runs (test_kernel_killed.py
writes its configuration): mounts the kernel's vfat and exFAT images and an
SMB3 share that ignores case (Samba in the guest, the kernel's cifs
client), then kills lowren-tree with SIGKILL, each time in a fresh random
tree, and undoes the run: held by strace between the two steps of a change
of case on vfat and exFAT, at random moments on vfat and the share. For
each trial it writes how the tree after the undo differs from the tree
before the run, by name, content and inode (where the medium keeps
inode numbers), and which temporary names are left, with what each is, what
the kill had left and the journals' records that name it. Powers off
whatever happened."""

import os
import random
import stat
import struct
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "races"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import guest  # noqa: E402
import killing  # noqa: E402
import trees  # noqa: E402


def text(paths):
    return [os.fsdecode(path) for path in paths]


def journal_records(path):
    """The renames of the journal at `path`, in order: the folder's path,
    old name, new name, size recorded, temporary name and outcome, as far
    as the journal has them."""
    with open(path, "rb") as f:
        data = f.read()
    folders = []
    renames = []
    at = 8
    while at + 8 <= len(data) and data[at] != 0:
        kind = chr(data[at])
        length = struct.unpack_from("<I", data, at + 4)[0]
        payload = data[at + 8:at + 8 + length]
        at += 8 + length + 4

        def name(offset, size_bytes=2):
            size = int.from_bytes(payload[offset:offset + size_bytes], "little")
            start = offset + size_bytes
            return os.fsdecode(payload[start:start + size]), start + size + 1

        if kind == "F":
            folders.append(name(16, 4)[0])
        elif kind == "R":
            old, after = name(4 + 48)
            new, _ = name(after)
            renames.append({"journal": os.path.basename(path),
                            "folder": folders[struct.unpack_from("<I", payload)[0]],
                            "old": old, "new": new,
                            "size": struct.unpack_from("<Q", payload, 4 + 32)[0],
                            "temporary": None, "outcome": 0})
        elif kind == "T":
            renames[struct.unpack_from("<I", payload)[0]]["temporary"] = name(4)[0]
        elif kind == "O":
            renames[struct.unpack_from("<I", payload)[0]]["outcome"] = payload[4]
    return renames


def entry_state(path):
    """What `path` holds, as the client sees it now."""
    try:
        status = os.lstat(path)
    except OSError as error:
        return {"error": error.strerror}
    return {"directory": stat.S_ISDIR(status.st_mode), "size": status.st_size,
            "mtime_ns": status.st_mtime_ns, "inode": status.st_ino,
            "links": status.st_nlink,
            "listed": os.path.basename(path) in os.listdir(os.path.dirname(path))}


def left_state(folder, journals):
    """For each temporary name left below `folder`: what it is, the
    journal's records that name it, and what their old and new names
    hold."""
    records = [record for journal in sorted(os.listdir(journals))
               for record in journal_records(os.path.join(journals, journal))]
    found = []
    for path in killing.temporary_names(folder):
        directory, name = os.path.split(os.fsdecode(path))
        naming = [record for record in records
                  if record["temporary"] == name
                  and record["folder"].rstrip("/").lower() == directory.lower()]
        found.append({"path": os.fsdecode(path), "state": entry_state(os.fsdecode(path)),
                      "records": naming,
                      "holders": {spelling: entry_state(os.path.join(directory, spelling))
                                  for record in naming
                                  for spelling in (record["old"], record["new"])}})
    return found


class Trials:
    """Runs and undoes the trials of one folder, each tree in a folder of
    its own with a state folder of its own."""

    def __init__(self, config, root, by_inode):
        self.config = config
        self.root = root
        self.by_inode = by_inode
        self.made = 0

    def fresh(self, seed, entries):
        """A new random tree, drawn from `seed`; its folder, the snapshot and
        the random numbers that go on from there."""
        self.made += 1
        folder = os.path.join(self.root, f"trial{self.made}")
        rng = random.Random(seed)
        trees.random_tree(folder, rng, entries=entries, parts=trees.PLAIN_NAME_PARTS)
        os.environ["XDG_STATE_HOME"] = os.path.join(self.config["state"], f"{self.made}")
        return folder, trees.snapshot(folder, self.by_inode), rng

    def undone(self, folder, before, found):
        """Undoes the newest run in `folder`; adds what came of it to `found`."""
        journals = os.path.join(os.environ["XDG_STATE_HOME"], "lowren")
        killed_left = {os.fsdecode(path): entry_state(os.fsdecode(path))
                       for path in killing.temporary_names(folder)}
        found["undo"] = guest.command(
            [self.config["tree_program"], "--undo"] + self.config.get("undo_options", []),
            cwd=folder)
        found["differences"] = trees.snapshot_differences(
            before, trees.snapshot(folder, self.by_inode))
        found["left"] = text(killing.temporary_names(folder))
        if found["left"]:
            found["left_state"] = left_state(folder, journals)
            found["left_by_the_run"] = killed_left
        return found

    def argv(self, jobs):
        return [self.config["tree_program"], "-j", jobs, "-fd", "T"]

    def between_steps(self):
        found = []
        for jobs in ("1", "8"):
            # The kernel's vfat and exFAT have the exclusive rename.
            for moment in killing.MOMENTS[:2]:
                for trial in range(self.config["step_trials"]):
                    seed = 100 * int(jobs) + 10 * killing.MOMENTS.index(moment) + trial
                    folder, before, rng = self.fresh(seed, self.config["step_entries"])
                    change = rng.randint(1, killing.changes_in_two_steps(folder))
                    status, killed = killing.kill_between_steps(
                        self.argv(jobs), folder, change, moment,
                        delay_seconds=self.config["delay_seconds"])
                    result = {"jobs": jobs, "moment": moment, "seed": seed, "status": status,
                              "killed": killed,
                              "left_by_kill": text(killing.temporary_names(folder))}
                    found.append(self.undone(folder, before, result))
                    print(f"{self.root}: between the steps, seed {seed}", flush=True)
        return found

    def whole_run_seconds(self, jobs):
        folder, before, _ = self.fresh(0, self.config["random_entries"])
        started = time.monotonic()
        run = guest.command(self.argv(jobs), cwd=folder)
        seconds = time.monotonic() - started
        result = self.undone(folder, before, {"run": run, "seconds": seconds})
        return seconds, result

    def at_random_moments(self):
        found = {"measured": [], "trials": []}
        for jobs in ("1", "8"):
            seconds, measured = self.whole_run_seconds(jobs)
            found["measured"].append(measured)
            for trial in range(self.config["random_trials"]):
                seed = 1000 * int(jobs) + trial
                folder, before, rng = self.fresh(seed, self.config["random_entries"])
                status = killing.kill_at_random(self.argv(jobs), folder,
                                                rng.uniform(0, seconds * 1.2))
                cut = trees.snapshot(folder, False).keys() != before.keys()
                result = {"jobs": jobs, "seed": seed, "status": status, "cut": cut}
                found["trials"].append(self.undone(folder, before, result))
                print(f"{self.root}: at random, seed {seed}", flush=True)
        return found


def main(config, results, setup):
    work = config["work"]
    config["state"] = os.path.join(work, "state")
    os.makedirs(config["state"], exist_ok=True)
    guest.mount("tmpfs", config["state"], "tmpfs", None, setup.mounted)
    roots = {}
    for medium in config["media"]:
        roots[medium["name"]] = os.path.join(work, "mnt-" + medium["name"])
        guest.mount(medium["device"], roots[medium["name"]], medium["type"], None, setup.mounted)
    if "smb-ci" in config["at_random"]:
        setup.serve(work, {"smb-ci": []})
        roots["smb-ci"] = os.path.join(work, "mnt-smb-ci")
        setup.mount_share("smb-ci", roots["smb-ci"])
    results["between_steps"] = {}
    for name in config["between_steps"]:
        results["between_steps"][name] = Trials(
            config, os.path.join(roots[name], "steps"), config["by_inode"][name]).between_steps()
    results["at_random"] = {}
    for name in config["at_random"]:
        results["at_random"][name] = Trials(
            config, os.path.join(roots[name], "random"),
            config["by_inode"][name]).at_random_moments()


if __name__ == "__main__":
    guest.run(sys.argv[1], main, {})
