"""The inside of the kernel build test: which file systems the booted kernel
has, and whether ext4 and f2fs can fold case; written to the results file
before the guest powers off."""

import json
import os
import sys
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import guest  # noqa: E402


def main(config_path):
    with open(config_path) as f:
        config = json.load(f)
    results = {"error": None}
    try:
        with open("/proc/filesystems") as f:
            results["file systems"] = sorted(line.split()[-1] for line in f if line.strip())
        guest.must(["mount", "-t", "sysfs", "sysfs", "/sys"])
        results["casefold"] = {name: os.path.exists(f"/sys/fs/{name}/features/casefold")
                               for name in ("ext4", "f2fs")}
        guest.command(["umount", "/sys"])
    except BaseException:
        results["error"] = traceback.format_exc()
    finally:
        with open(config["results"], "w") as f:
            json.dump(results, f)
        guest.power_off()


if __name__ == "__main__":
    main(sys.argv[1])
