"""The inside of the kernel media test (test_kernel_media.py writes its
configuration): mounts each image with the kernel's own driver, serves
the SMB shares with Samba and mounts them with the cifs client, makes the
case-folding directories, runs the built program on every case in a
folder of its own and lowren-tree, then its undo, on a tree, reads back what each folder holds (on a share, in the
server's own folder, not through the client's cache), unmounts each
medium, mounts it again read-only and reads every folder once more (what
the medium holds, not what the driver kept in memory), unmounts and
powers off, whatever happened. The host then checks each image with its
own checker: the read-only mount leaves it as the runs did."""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import guest  # noqa: E402
import harness  # noqa: E402


def encoded_tree(root):
    """read_tree's form in JSON: names and contents as Latin-1 text, None
    for a directory."""
    return {name.decode("latin-1"): None if content is None else content.decode("latin-1")
            for name, content in harness.read_tree(root).items()}


def make_folders(mount_point, folders):
    """Each folder of the medium: {"name", "casefold"}; a case-folding one
    gets the flag while it is empty (chattr +F), and every folder made in
    it later inherits it."""
    for folder in folders:
        path = os.path.join(mount_point, folder["name"])
        os.makedirs(path, exist_ok=True)
        if folder["casefold"]:
            guest.must(["chattr", "+F", path])


def run_cases(config, folder, read_root, numbers):
    runs = {}
    for number in numbers:
        entries, arguments = config["cases"][number]
        case_folder = os.path.join(folder, f"case{number}")
        harness.make_tree(case_folder, entries)
        done = guest.command([config["program"]] + arguments, cwd=case_folder)
        runs[str(number)] = {"run": done,
                             "tree": encoded_tree(os.path.join(read_root, f"case{number}"))}
    return runs


def undo_run(config, folder, read_root):
    """lowren-tree -d on the tree of config["undo_entries"], then --undo:
    both runs and the tree after each, read as run_cases reads it."""
    tree_folder = os.path.join(folder, "undo")
    harness.make_tree(tree_folder, config["undo_entries"])
    done = guest.command([config["tree_program"], "-d", "T"], cwd=tree_folder)
    after_run = encoded_tree(os.path.join(read_root, "undo"))
    undone = guest.command([config["tree_program"], "--undo"], cwd=tree_folder)
    return {"run": done, "after_run": after_run, "undo": undone,
            "tree": encoded_tree(os.path.join(read_root, "undo"))}


def read_again(config, medium, runs, mounted):
    """Unmounts `medium`, mounts it read-only and adds to each of its runs
    the tree its case folder then holds."""
    mount_point = os.path.join(config["work"], "mnt-" + medium["name"])
    guest.must(["umount", mount_point])
    mounted.remove(mount_point)
    options = ",".join(filter(None, ["ro", medium["options"]]))
    guest.mount(medium["device"], mount_point, medium["type"], options, mounted)
    for folder in medium["folders"]:
        for number in folder["cases"]:
            runs[f"{medium['name']}/{folder['name']}"][str(number)]["remounted"] = encoded_tree(
                os.path.join(mount_point, folder["name"], f"case{number}"))


def main(config, results, setup):
    work = config["work"]
    # lowren-tree's journals, in a folder of the guest's own memory.
    state = os.path.join(work, "state")
    os.makedirs(state, exist_ok=True)
    guest.mount("tmpfs", state, "tmpfs", None, setup.mounted)
    os.environ["XDG_STATE_HOME"] = state
    for medium in config["media"]:
        mount_point = os.path.join(work, "mnt-" + medium["name"])
        guest.mount(medium["device"], mount_point, medium["type"], medium["options"],
                    setup.mounted)
        make_folders(mount_point, medium["folders"])
    if config["shares"]:
        setup.serve(work, {share["name"]: share["lines"] for share in config["shares"]})
        for share in config["shares"]:
            mount_point = os.path.join(work, "mnt-" + share["name"])
            setup.mount_share(share["name"], mount_point)
            make_folders(mount_point, share["folders"])
    results["runs"] = {}
    results["undo"] = {}
    for medium in config["media"] + config["shares"]:
        mount_point = os.path.join(work, "mnt-" + medium["name"])
        # A share's folders are read on the server, as stored.
        read_point = (os.path.join(work, "served", medium["name"])
                      if medium in config["shares"] else mount_point)
        for folder in medium["folders"]:
            results["runs"][f"{medium['name']}/{folder['name']}"] = run_cases(
                config, os.path.join(mount_point, folder["name"]),
                os.path.join(read_point, folder["name"]), folder["cases"])
            results["undo"][f"{medium['name']}/{folder['name']}"] = undo_run(
                config, os.path.join(mount_point, folder["name"]),
                os.path.join(read_point, folder["name"]))
    for medium in config["media"]:
        read_again(config, medium, results["runs"], setup.mounted)


if __name__ == "__main__":
    guest.run(sys.argv[1], main, {})
