"""The inside of the round-trip test (test_kernel_trips.py writes its
configuration): serves the two SMB3 shares with Samba, mounts each with
the kernel's cifs client, and for each of its folders in the configuration makes
its files in the server's own folder (so the client has seen none of
them), runs lowren-tree on the folder through the client and counts the
data segments the client's sockets to the server sent meanwhile (ss's
data_segs_out: one a request, or a compound of requests, sent on its
own). What the server's folder holds afterwards goes back with the
count."""

import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import guest  # noqa: E402
import harness  # noqa: E402
import media_guest  # noqa: E402

SHARES = {"smb-ci": [], "smb-cs": ["case sensitive = yes"]}
# The attributes the listing brought stay fresh for the whole run, so that
# the count does not depend on how fast the guest runs: with the default of
# one second, a status query made later than that after the listing costs
# one lookup more, whatever the rename costs.
MOUNT_OPTIONS = "actimeo=60"


def client_sockets():
    return guest.must(["ss", "-tinH", "state", "established", "( dport = :445 )"])["stdout"]


def segments_sent():
    return sum(int(count) for count in re.findall(r"data_segs_out:(\d+)", client_sockets()))


def run_folder(config, samba_root, mount_point, number, folder_config):
    folder = f"folder{number}"
    harness.make_tree(os.path.join(samba_root, folder), folder_config["entries"])
    # Names another program looked up through the client before the run:
    # on a share that ignores case, the client then holds them as names of
    # the entries they found.
    for name in folder_config["looked_up"]:
        os.lstat(os.path.join(mount_point, folder, name))
    before = segments_sent()
    done = guest.command([config["tree"], os.path.join(mount_point, folder)])
    sent = segments_sent() - before
    return {"run": done, "segments": sent,
            "tree": media_guest.encoded_tree(os.path.join(samba_root, folder))}


def main(config, results, setup):
    served = setup.serve(config["work"], SHARES)
    results["runs"] = {}
    for name in SHARES:
        mount_point = os.path.join(config["work"], "mnt-" + name)
        setup.mount_share(name, mount_point, MOUNT_OPTIONS)
        results["runs"][name] = [
            run_folder(config, os.path.join(served, name), mount_point, number, folder)
            for number, folder in enumerate(config["folders"][name])]


if __name__ == "__main__":
    guest.run(sys.argv[1], main, {})
