"""The inside of the kernel FAT test: runs in user-mode Linux, started by
its init script (test_kernel_fat.py writes both), with the host's root as
its root file system. Mounts the images with the kernel's FAT driver, runs
the built program on them as the configuration says, explores the races of the
change of case through a temporary name, writes what it saw to a JSON file
on the host, unmounts and powers the machine off, whatever happened."""

import ctypes
import json
import os
import subprocess
import sys
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import adversaries  # noqa: E402
import explore  # noqa: E402
import harness  # noqa: E402

LINUX_REBOOT_CMD_POWER_OFF = 0x4321FEDC
COMMAND_SECONDS = 120

Case = explore.Case

# On FAT two names that differ only in case are one name: no case twins,
# and no adversary that creates a lower-case spelling of an existing name
# (it cannot exist apart from the entry).
RACE_CASES = [
    Case("another file takes each name of the two renames just before it",
         {"T": ["ABC", "SUB/GHI", "DEF"]}, ["ABC", "SUB/GHI"],
         adversaries.take_the_new_name, "renames"),
    Case("another file takes each name of a directory's two renames",
         {"T": ["DIR/INNER", "OTHER/INNER"]}, ["-d", "DIR"],
         adversaries.take_the_new_name, "renames", mode=1),
    Case("the entry is moved away at each moment", {"T": ["ABC", "SUB/GHI"]},
         ["ABC", "SUB/GHI"], adversaries.move_away, "all"),
    Case("the entry is moved away and another file put in its place at each moment",
         {"T": ["ABC", "SUB/GHI"]}, ["ABC", "SUB/GHI"], adversaries.move_away_and_put_own,
         "all"),
    Case("a directory is moved away and a file put in its place at each moment",
         {"T": ["DIR/INNER"]}, ["-d", "DIR"], adversaries.move_away_and_put_own, "all",
         mode=1),
    Case("the entry is away during one call and back after it, for each call",
         {"T": ["ABC", "SUB/GHI"]}, ["ABC", "SUB/GHI"], adversaries.Flicker, "around"),
] + [
    Case(f"{adversaries.signal_name(number)} comes as each of two renames begins and ends",
         {"T": ["ABC", "DEF"]}, ["ABC", "DEF"], adversaries.interrupt_the_two_step_rename(number),
         "rename phases", interrupts=True)
    for number in adversaries.HELD_SIGNALS
]


def command(arguments, cwd=None):
    done = subprocess.run(arguments, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=COMMAND_SECONDS)
    return {"status": done.returncode, "stdout": done.stdout.decode(errors="replace"),
            "stderr": done.stderr.decode(errors="replace")}


def mount_images(config, results):
    for name, device in config["images"].items():
        mount_point = os.path.join(config["work"], "mnt-" + name)
        os.makedirs(mount_point, exist_ok=True)
        mounted = command(["mount", "-t", "vfat", device, mount_point])
        if mounted["status"] != 0:
            raise RuntimeError(f"mount {device}: {mounted['stderr']}")
        results["mounted"].append(mount_point)


def found_by_alias(folder, aliases):
    """For each alias (-> the entry's own name): whether a lookup of it finds
    that entry."""
    found = {}
    for alias, own in aliases.items():
        try:
            found[alias] = os.path.samestat(os.lstat(os.path.join(folder, alias)),
                                            os.lstat(os.path.join(folder, own)))
        except OSError:
            found[alias] = False
    return found


def plain_runs(config, results):
    """Each case of the configuration in a folder of its own on each image:
    only the program's results are kept here, and whether the aliases the
    case names find their entries; the host reads the names."""
    for mount_point in results["mounted"]:
        runs = []
        found = []
        for number, (entries, arguments, aliases) in enumerate(config["cases"]):
            folder = os.path.join(mount_point, f"case{number}")
            harness.make_tree(folder, entries)
            found.append(found_by_alias(folder, aliases))
            runs.append(command([config["program"]] + arguments, cwd=folder))
        results["plain"][os.path.basename(mount_point)] = runs
        results["found_by_alias"][os.path.basename(mount_point)] = found


def races(config, results):
    mount_point = results["mounted"][-1]
    argv0 = [config["program"]]
    for number, case in enumerate(RACE_CASES):
        def folders(run, number=number):
            return {"T": os.path.join(mount_point, "races", f"{number}-{run}", "T")}

        discovery, outcomes = explore.explore(case, folders, argv0 + case.arguments, "T")
        results["races"].append({"title": case.title,
                                 "failures": explore.verdicts(case, discovery, outcomes),
                                 "summary": explore.summary(case, outcomes)})


def main(config_path):
    with open(config_path) as f:
        config = json.load(f)
    results = {"mounted": [], "plain": {}, "found_by_alias": {}, "races": [], "error": None}
    try:
        mount_images(config, results)
        plain_runs(config, results)
        if config["races"]:
            races(config, results)
    except BaseException:
        results["error"] = traceback.format_exc()
    finally:
        for mount_point in results["mounted"]:
            unmounted = command(["umount", mount_point])
            if unmounted["status"] != 0 and results["error"] is None:
                results["error"] = f"umount {mount_point}: {unmounted['stderr']}"
        with open(config["results"], "w") as f:
            json.dump(results, f, indent=1)
        os.sync()
        ctypes.CDLL(None).reboot(LINUX_REBOOT_CMD_POWER_OFF)


if __name__ == "__main__":
    main(sys.argv[1])
