"""What every guest of the kernel tests does inside user-mode Linux: run
commands with a time limit, mount the media, serve SMB shares with the
host's Samba on the guest's own loopback and mount them with the kernel's
cifs client, and power off. The host's root is the guest's root (hostfs),
so the guest runs the host's programs and writes its results where the
host reads them."""

import ctypes
import json
import os
import signal
import socket
import subprocess
import time
import traceback

LINUX_REBOOT_CMD_POWER_OFF = 0x4321FEDC
COMMAND_SECONDS = 120
SAMBA_START_SECONDS = 60
SMB_PORT = 445
# The account the cifs client logs on with (Samba's own password database,
# made in the guest's private folder).
SMB_USER = "root"
SMB_PASSWORD = "lowren"


def command(arguments, cwd=None, input=None):
    done = subprocess.run(arguments, cwd=cwd, input=input, capture_output=True,
                          timeout=COMMAND_SECONDS,
                          stdin=None if input is not None else subprocess.DEVNULL)
    return {"status": done.returncode, "stdout": done.stdout.decode(errors="replace"),
            "stderr": done.stderr.decode(errors="replace")}


def must(arguments, input=None):
    done = command(arguments, input=input)
    if done["status"] != 0:
        raise RuntimeError(f"{' '.join(arguments)}: exit {done['status']}: {done['stderr']}"
                           f"{done['stdout']}")
    return done


def power_off():
    os.sync()
    ctypes.CDLL(None).reboot(LINUX_REBOOT_CMD_POWER_OFF)


def mount(device, mount_point, file_system, options=None, mounted=None):
    """Mounts and, with `mounted` (a list), remembers the mount point for
    unmount_all()."""
    os.makedirs(mount_point, exist_ok=True)
    arguments = ["mount", "-t", file_system]
    if options:
        arguments += ["-o", options]
    must(arguments + [device, mount_point])
    if mounted is not None:
        mounted.append(mount_point)


def unmount_all(mounted):
    """Unmounts in reverse order; the first failure, or None."""
    failure = None
    for mount_point in reversed(mounted):
        done = command(["umount", mount_point])
        if done["status"] != 0 and failure is None:
            failure = f"umount {mount_point}: {done['stderr']}"
    del mounted[:]
    return failure


class Setup:
    """What a guest has set up, for its end to take down: the media and
    memory folders it mounted (`mounted`), the shares it mounted
    (`share_mounts`, unmounted before the server stops) and the Samba that
    serves them."""

    def __init__(self):
        self.mounted = []
        self.share_mounts = []
        self.samba = None

    def serve(self, work, shares):
        """Serves `shares` (name -> extra lines of the share's section) with
        Samba on the loopback, each from a folder of its own in `work`/served,
        a tmpfs of the guest's memory; returns that folder."""
        loopback_up()
        served = os.path.join(work, "served")
        os.makedirs(served, exist_ok=True)
        mount("tmpfs", served, "tmpfs", None, self.mounted)
        self.samba = Samba(os.path.join(served, "samba"),
                           {name: (os.path.join(served, name), lines)
                            for name, lines in shares.items()})
        return served

    def mount_share(self, share, mount_point, extra=""):
        self.samba.mount(share, mount_point, self.share_mounts, extra)

    def take_down(self):
        """Unmounts the shares, stops Samba (where it runs) and unmounts the
        rest; the first failure, or None."""
        failures = [unmount_all(self.share_mounts)]
        if self.samba is not None:
            self.samba.stop()
            self.samba = None
        failures.append(unmount_all(self.mounted))
        return next(filter(None, failures), None)


def run(config_path, work, results):
    """A guest's whole life: reads the configuration at `config_path`, calls
    work(config, results, setup) with a Setup of its own, and whatever
    happened takes the setup down, keeps the exception it ended with, or
    else the first failure of the taking down, as results["error"], writes
    the results for the host and powers off."""
    results["error"] = None
    setup = Setup()
    config = None
    try:
        with open(config_path) as f:
            config = json.load(f)
        work(config, results, setup)
    except BaseException:
        results["error"] = traceback.format_exc()
    finally:
        failure = setup.take_down()
        if results["error"] is None:
            results["error"] = failure
        if config is not None:
            with open(config["results"], "w") as f:
                json.dump(results, f, indent=1)
        power_off()


def loopback_up():
    must(["ip", "link", "set", "lo", "up"])


SMB_CONF = """[global]
server role = standalone server
interfaces = 127.0.0.1
bind interfaces only = yes
smb ports = {port}
server min protocol = SMB3
private dir = {state}/private
lock directory = {state}/lock
state directory = {state}/state
cache directory = {state}/cache
pid directory = {state}/pid
ncalrpc dir = {state}/ncalrpc
log file = {state}/log.smbd
log level = 1
passdb backend = tdbsam
load printers = no
printing = bsd
printcap name = /dev/null
disable spoolss = yes
"""


class Samba:
    """smbd with a configuration of its own, every folder it writes under
    `state`, serving each of `shares` (name -> (folder, extra lines of the
    share's section)). Stopped by stop()."""

    def __init__(self, state, shares):
        self.state = state
        self.process = None
        for folder in ("private", "lock", "state", "cache", "pid", "ncalrpc"):
            os.makedirs(os.path.join(state, folder), exist_ok=True)
        conf = SMB_CONF.format(port=SMB_PORT, state=state)
        for name, (folder, lines) in shares.items():
            os.makedirs(folder, exist_ok=True)
            conf += f"[{name}]\npath = {folder}\nread only = no\n" + "".join(
                line + "\n" for line in lines)
        self.conf = os.path.join(state, "smb.conf")
        with open(self.conf, "w") as f:
            f.write(conf)
        must(["smbpasswd", "-c", self.conf, "-s", "-a", SMB_USER],
             input=f"{SMB_PASSWORD}\n{SMB_PASSWORD}\n".encode())
        self.output = open(os.path.join(state, "smbd.out"), "w")
        # A session of its own: smbd forks a process per connection, and
        # stop() ends them all by the group.
        self.process = subprocess.Popen(
            ["smbd", "--foreground", "--no-process-group", "-s", self.conf],
            stdin=subprocess.DEVNULL, stdout=self.output, stderr=subprocess.STDOUT,
            start_new_session=True)
        self.wait_until_listening()

    def wait_until_listening(self):
        deadline = time.monotonic() + SAMBA_START_SECONDS
        while True:
            if self.process.poll() is not None:
                raise RuntimeError(f"smbd ended with {self.process.returncode}: {self.log()}")
            try:
                socket.create_connection(("127.0.0.1", SMB_PORT), timeout=5).close()
                return
            except OSError:
                if time.monotonic() > deadline:
                    raise RuntimeError("smbd does not listen: " + self.log())
                time.sleep(0.05)

    def log(self):
        text = ""
        for name in ("smbd.out", "log.smbd"):
            try:
                with open(os.path.join(self.state, name), errors="replace") as f:
                    text += f.read()[-2000:]
            except OSError:
                pass
        return text

    def mount(self, share, mount_point, mounted, extra=""):
        """Mounts `share` with the kernel's cifs client (SMB 3.1.1)."""
        options = f"username={SMB_USER},password={SMB_PASSWORD},vers=3.1.1"
        mount(f"//127.0.0.1/{share}", mount_point, "cifs",
              options + ("," + extra if extra else ""), mounted)

    def stop(self):
        """Ends smbd and every process it forked. The guest's init (this
        process) inherits them, so it reaps them, until none is left."""
        deadline = time.monotonic() + COMMAND_SECONDS
        try:
            os.killpg(self.process.pid, signal.SIGTERM)
            while time.monotonic() < deadline:
                os.killpg(self.process.pid, 0)
                reap()
                time.sleep(0.05)
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        reap()
        self.output.close()


def reap():
    """Waits for every child that has ended."""
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return
