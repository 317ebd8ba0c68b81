"""The inside of the kernel build test: which file systems the booted kernel
has, and whether ext4 and f2fs can fold case; written to the results file
before the guest powers off."""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import guest  # noqa: E402


def main(config, results, setup):
    with open("/proc/filesystems") as f:
        results["file systems"] = sorted(line.split()[-1] for line in f if line.strip())
    guest.mount("sysfs", "/sys", "sysfs", None, setup.mounted)
    results["casefold"] = {name: os.path.exists(f"/sys/fs/{name}/features/casefold")
                           for name in ("ext4", "f2fs")}


if __name__ == "__main__":
    guest.run(sys.argv[1], main, {})
