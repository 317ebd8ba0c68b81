"""The inside of the workers' test and benchmark (its host side writes the
configuration): adds a delay to every packet on the guest's loopback
(netem), serves the SMB3 shares with Samba and, for each set of mount
options in turn, mounts every share with the kernel's cifs client and
runs lowren-tree -d on a tree of folders of upper-case files, made anew in
the server's own folder before each run, once per run of the
configuration (workers, journal or not). Each run goes back with the time
it took on the guest's clock (booted with time-travel=inf-cpu, that clock
counts the time the guest waits, the network's delay, and not its CPU),
the requests the client sent on the share (the kernel's cifs statistics)
and the data segments its sockets sent (ss), its exit status and output,
and whether every entry of the tree ended with its lower-case name and
content. The journals are kept on the guest's root, the host's folder
of the test (hostfs: each of its calls is the host's, made at once, and
costs the guest's clock nothing, as a disk of the guest's own, whose
requests the clock would count as waiting, would not)."""

import os
import re
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import guest  # noqa: E402
import harness  # noqa: E402
import trips_guest  # noqa: E402

SHARES = {"smb-ci": [], "smb-cs": ["case sensitive = yes"]}


def requests_sent(share):
    """The requests the cifs client has sent on `share` so far: the SMBs
    line of the share's section of /proc/fs/cifs/Stats."""
    with open("/proc/fs/cifs/Stats") as f:
        text = f.read()
    section = re.search(r"\\\\127\.0\.0\.1\\" + re.escape(share) + r"\nSMBs: (\d+)", text)
    if section is None:
        raise RuntimeError(f"no statistics of {share}:\n{text}")
    return int(section.group(1))


def entries(folders, files):
    """The tree's entries: `folders` folders of `files` upper-case files."""
    return [f"DIR{folder:03}/FILE{number:03}.TXT"
            for folder in range(folders) for number in range(files)]


def lowered_correctly(root, made):
    found = harness.read_tree(root)
    wanted = {}
    for entry in made:
        folder, name = entry.split("/")
        wanted[folder.lower().encode()] = None
        wanted[f"{folder.lower()}/{name.lower()}".encode()] = entry.encode()
    return found == wanted


def commands(config, tree, run):
    """The command lines of `run`: one lowren-tree on the tree with
    run["jobs"] workers, or with run["processes"], that many processes of
    one worker, each on its share of the tree's folders."""
    arguments = [config["tree"], "-d"] + ([] if run["journal"] else ["--no-journal"])
    if "processes" not in run:
        return [arguments + [f"-j{run['jobs']}", tree]]
    folders = sorted(os.listdir(tree))
    return [arguments + ["-j1"] + [os.path.join(tree, folder)
                                   for folder in folders[number::run["processes"]]]
            for number in range(run["processes"])]


def run_at_once(lines):
    """Runs the command lines side by side; returns (status, output) of each."""
    processes = [subprocess.Popen(line, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT) for line in lines]
    return [(process.wait(timeout=guest.COMMAND_SECONDS), process.stdout.read().decode(
        errors="replace")) for process in processes]


def run_once(config, served, mount_point, share, run, number):
    # A tree of its own, so that the client has seen none of its names.
    tree = f"tree{number}"
    made = entries(config["folders"], config["files"])
    harness.make_tree(os.path.join(served, share, tree), made)
    lines = commands(config, os.path.join(mount_point, tree), run)
    requests = requests_sent(share)
    segments = trips_guest.segments_sent()
    start = time.monotonic()
    done = run_at_once(lines)
    seconds = time.monotonic() - start
    found = dict(run, share=share, seconds=seconds,
                 requests=requests_sent(share) - requests,
                 segments=trips_guest.segments_sent() - segments,
                 renamed=len(made) + config["folders"], done=done,
                 lowered=lowered_correctly(os.path.join(served, share, tree), made))
    shutil.rmtree(os.path.join(served, share, tree))
    return found


def wait_until_disconnected():
    """Waits until the client has closed its connections to the server, so
    that the next mount's segments are counted from none."""
    deadline = time.monotonic() + guest.COMMAND_SECONDS
    while trips_guest.client_sockets().strip():
        if time.monotonic() > deadline:
            raise RuntimeError("the client keeps its connection after the unmount")
        time.sleep(0.1)


def main(config, results, setup):
    os.environ["XDG_STATE_HOME"] = os.path.join(config["work"], "state")
    served = setup.serve(config["work"], SHARES)
    # The delay on the loopback before the first share is mounted.
    guest.must(["tc", "qdisc", "add", "dev", "lo", "root", "netem", "delay",
                f"{config['delay_ms']}ms"])
    results["runs"] = []
    for options in config["mount_options"]:
        for share in SHARES:
            setup.mount_share(share, os.path.join(config["work"], "mnt-" + share), options)
        for _ in range(config["rounds"]):
            for share in SHARES:
                for run in config["runs"]:
                    results["runs"].append(dict(run_once(
                        config, served, os.path.join(config["work"], "mnt-" + share),
                        share, run, len(results["runs"])), options=options))
        failure = guest.unmount_all(setup.share_mounts)
        if failure:
            raise RuntimeError(failure)
        wait_until_disconnected()


if __name__ == "__main__":
    guest.run(sys.argv[1], main, {})
