"""Starts and stops the Wine session that the tests share.

    wine_session.py start   creates the prefix when it does not exist yet,
                            starts a persistent wineserver and Wine's own
                            background processes
    wine_session.py stop    stops the wineserver and every process of the
                            prefix

Wine's background processes (services.exe and the rest) are started by the
first program of a session and keep the standard output and error they were
started with. They are started here with /dev/null, so that no test's
output pipe stays open after the test has ended."""

import os
import subprocess
import sys

import wine_harness


def start():
    prefix = wine_harness.PREFIX
    os.makedirs(prefix, exist_ok=True)
    environment = wine_harness.wine_environment()
    quiet = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL,
             "stderr": subprocess.DEVNULL, "env": environment}
    # A server left over from a run that was cut short would refuse a second
    # one; it belongs to this prefix alone.
    subprocess.run([wine_harness.WINESERVER, "-k"], timeout=60, **quiet)
    subprocess.run([wine_harness.WINESERVER, "-p"], check=True, timeout=60, **quiet)
    if not os.path.exists(os.path.join(prefix, "system.reg")):
        print("creating the Wine prefix", prefix)
        subprocess.run([wine_harness.WINE, "wineboot", "--init"], check=True, timeout=600, **quiet)
    else:
        # The launcher without arguments only prints its usage; what matters
        # is that a program runs, which starts the background processes.
        subprocess.run([wine_harness.WINE, wine_harness.LAUNCH], timeout=600, **quiet)
    drive_z = os.path.join(prefix, "dosdevices", "z:")
    if os.readlink(drive_z) != "/":
        sys.exit("drive Z: of %s is not the root directory" % prefix)


def stop():
    subprocess.run([wine_harness.WINESERVER, "-k"], env=wine_harness.wine_environment(),
                   stdin=subprocess.DEVNULL, timeout=60)


if __name__ == "__main__":
    actions = {"start": start, "stop": stop}
    if len(sys.argv) != 2 or sys.argv[1] not in actions:
        sys.exit("usage: wine_session.py start|stop")
    actions[sys.argv[1]]()
