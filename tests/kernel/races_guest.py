"""The inside of the kernel race test (test_kernel_races.py writes its
configuration). On kernel exFAT: the race cases of the kernel FAT test
(tests/races/uml_guest.py), and then the medium mounted again read-only
and compared with what the runs left. On SMB3 shares served by Samba, one that
ignores case and one that tells it apart: the program works through the
cifs client while the adversary works in the server's own folder, or
through a second client of the same share (nosharesock, no attribute
cache, so that it sees what the server has), at each moment of every step
(explore.py, under strace), and in racing trials of many names where it
takes each name just as the program reaches it. The
ledger of each run looks at the files where the adversary does. Powers off
whatever happened."""

import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
RACES = os.path.join(HERE, "..", "races")
sys.path.insert(0, HERE)
sys.path.insert(0, RACES)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import adversaries  # noqa: E402
import explore  # noqa: E402
import guest  # noqa: E402
import harness  # noqa: E402
import ledger as ledgers  # noqa: E402
import media  # noqa: E402
import test_trials  # noqa: E402
import uml_guest  # noqa: E402

Case = explore.Case
TRIAL_SECONDS = 300


def smb_cases(tells_case_apart):
    """The race cases of a share. Where it ignores case the model of a
    folder that tells case apart does not hold, so only the ledger judges;
    the adversary's own files under a lower-case spelling are files apart
    in the server's folder, which Samba serves beside the upper-case ones."""
    modelled = tells_case_apart
    return [
        Case("another file takes each name just before it is given",
             {"T": ["ABC", "SUB/GHI", "DEF"]}, ["ABC", "SUB/GHI"],
             adversaries.take_the_new_name, "renames", modelled=modelled),
        Case("another file takes each name of a directory's moves just before it is given",
             {"T": ["DIR/INNER", "OTHER/INNER"]}, ["-d", "DIR"], adversaries.take_the_new_name,
             "renames", mode=1, modelled=modelled),
        Case("the program's empty directory is replaced by a directory with a file",
             {"T": ["DIR/INNER"]}, ["-d", "DIR"], adversaries.replace_the_new_directory,
             "made directories", mode=1, modelled=False),
        Case("the program's empty directory is replaced by a file",
             {"T": ["DIR/INNER"]}, ["-d", "DIR"],
             adversaries.replace_the_new_directory_by_a_file, "made directories", mode=1,
             modelled=False),
        Case("the entry is moved away and another file put in its place at each moment",
             {"T": ["ABC", "SUB/GHI"]}, ["ABC", "SUB/GHI"], adversaries.move_away_and_put_own,
             "all", modelled=False),
        Case("a directory is moved away and a file put in its place at each moment",
             {"T": ["DIR/INNER"]}, ["-d", "DIR"], adversaries.move_away_and_put_own, "all",
             mode=1, modelled=False),
    ]


def acting_through(view):
    """A Ledger that looks at the server's folder, where nothing is cached,
    while the adversary's own files are made and moved through `view` (an
    Elsewhere from the server's folder to the second client's)."""
    class ActingThrough(ledgers.Ledger):
        def acting(self, path):
            return view.program(path)

    return ActingThrough


def explore_cases(cases, program_root, server_root, ledger_type, name, program):
    """Each case with the ledger below `server_root`, the adversary acting
    as `ledger_type` does, the program below `program_root`, the same
    folders."""
    elsewhere = explore.Elsewhere(program_root, server_root)
    found = []
    for number, case in enumerate(cases):
        def folders(run, number=number):
            return {"T": os.path.join(server_root, "races", f"{name}-{number}-{run}", "T")}

        started = time.monotonic()
        discovery, outcomes = explore.explore(case, folders, [program] + case.arguments, "T",
                                              elsewhere=elsewhere, ledger_type=ledger_type)
        print(f"{name}: {case.title}: {len(outcomes)} moments, "
              f"{time.monotonic() - started:.1f} s", flush=True)
        found.append({"title": f"{name}: {case.title}",
                      "failures": explore.verdicts(case, discovery, outcomes),
                      "summary": f"{name}: " + explore.summary(case, outcomes)
                      + f" ({time.monotonic() - started:.1f} s)"})
    return found


def take_each_next_name(process, ledger, folder, order):
    """Until the program ends: finds (by bisection) the first name in
    `order` that still has its old spelling, the one the program is about
    to rename, and takes its lower-case spelling with a file of its own, at
    once and once for each name."""
    folder = os.fsencode(folder)
    paths = [(os.path.join(folder, old), os.path.join(folder, new)) for old, new in order]
    taken = set()
    while process.poll() is None:
        low = test_trials.first_still_named(paths)
        if low < len(paths) and low not in taken:
            taken.add(low)
            ledger.create(paths[low][1])


def trials(config, program_root, server_root, ledger_type, name, tells_case_apart):
    """Racing trials: the program renames a folder of many names through
    the client while the adversary takes the lower-case spelling of each
    name just as the program reaches it."""
    found = []
    for options in ([], ["-d"]):
        for trial in range(config["trials"]):
            label = f"{name}-{''.join(options)}-{trial}"
            own = os.path.join(server_root, "trials", label)
            force, mode = options == ["-f"], 1 if options == ["-d"] else 0
            ledger = ledger_type({"T": own}, force, mode)
            entries = test_trials.folder_entries(options, case_twins=tells_case_apart,
                                                 names=config["names"])
            ledger.make("T", entries)
            program_folder = explore.Elsewhere(program_root, server_root).program(own)
            started = time.monotonic()
            process = subprocess.Popen([config["program"]] + options + ["*"],
                                       cwd=program_folder, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            take_each_next_name(process, ledger, own, test_trials.targets(entries))
            output = process.communicate(timeout=TRIAL_SECONDS)[0]
            found.append({"title": f"{name}: lowren {' '.join(options + ['*'])}, trial {trial}",
                          "status": process.returncode,
                          "output": output.decode(errors="replace")[:400],
                          "problems": ledger.problems(), "attacks": ledger.attacks,
                          "files": len(ledger.origins),
                          "seconds": round(time.monotonic() - started, 1)})
            print(f"{found[-1]['title']}: {found[-1]['seconds']} s", flush=True)
            shutil.rmtree(own)
            shutil.rmtree(own + ".stash")
    return found


def exfat_races(config, results, mounted):
    mount_point = os.path.join(config["work"], "mnt-exfat")
    guest.mount(config["exfat"], mount_point, "exfat", None, mounted)
    argv0 = [config["program"]]
    for number, case in enumerate(uml_guest.RACE_CASES):
        def folders(run, number=number):
            return {"T": os.path.join(mount_point, "races", f"{number}-{run}", "T")}

        started = time.monotonic()
        discovery, outcomes = explore.explore(case, folders, argv0 + case.arguments, "T")
        print(f"exFAT: {case.title}: {len(outcomes)} moments, "
              f"{time.monotonic() - started:.1f} s", flush=True)
        results["races"].append({"title": f"exFAT: {case.title}",
                                 "failures": explore.verdicts(case, discovery, outcomes),
                                 "summary": "exFAT: " + explore.summary(case, outcomes)})
    results["exfat_after_remount"] = read_again(config["exfat"], mount_point, mounted)


def read_again(device, mount_point, mounted):
    """Unmounts the exFAT medium, mounts it again read-only and says how
    what it holds differs from what the driver showed before (a list of
    lines, empty when nothing does)."""
    before = harness.read_tree(mount_point)
    guest.must(["umount", mount_point])
    mounted.remove(mount_point)
    guest.mount(device, mount_point, "exfat", "ro", mounted)
    return media.tree_differences(before, harness.read_tree(mount_point))


def smb_races(config, results, setup):
    shares = {"smb-ci": [], "smb-cs": ["case sensitive = yes"]}
    served = setup.serve(config["work"], shares)
    for name in shares:
        setup.mount_share(name, os.path.join(config["work"], "mnt-" + name))
        setup.mount_share(name, os.path.join(config["work"], "second-" + name),
                          "nosharesock,actimeo=0")
    for name, lines in shares.items():
        tells_case_apart = bool(lines)
        program_root = os.path.join(config["work"], "mnt-" + name)
        server_root = os.path.join(served, name)
        second = explore.Elsewhere(os.path.join(config["work"], "second-" + name),
                                   server_root)
        # Every adversary in the server's folder; the one that takes
        # names also through the second client.
        for view, ledger_type, cases in (
                ("server's folder", ledgers.Ledger, smb_cases(tells_case_apart)),
                ("second client", acting_through(second), smb_cases(tells_case_apart)[:2])):
            label = f"{name}, adversary in the {view}"
            if config["explore"]:
                results["races"] += explore_cases(cases, program_root, server_root,
                                                  ledger_type, label, config["program"])
            results["trials"] += trials(config, program_root, server_root, ledger_type,
                                        label, tells_case_apart)


def main(config, results, setup):
    if config["explore"]:
        exfat_races(config, results, setup.mounted)
    smb_races(config, results, setup)


if __name__ == "__main__":
    guest.run(sys.argv[1], main, {"races": [], "trials": []})
