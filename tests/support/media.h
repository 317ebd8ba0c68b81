// Real file systems for tests and benchmarks of the Linux platform layer:
// temporary directories, small images mounted through FUSE drivers (on loop
// devices where the driver needs a block device), and a child process
// without privileges. Everything made here is unmounted, detached and
// removed again by the objects that made it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace media {

// The full path of a program, searched in PATH and the sbin folders; empty
// when it is not installed.
std::string find_program(const std::string& name);

// Runs a program (the first word, looked up by find_program) and waits for
// it. Its standard output and error go to `output` when given. Returns the
// exit status, or -1 when it could not run or was killed.
int run(const std::vector<std::string>& command, std::string* output = nullptr);

// A fresh directory, removed with everything under it (never crossing into
// a mount) when the object goes. Made in `parent`; without one, in the
// temporary folder ($TMPDIR, else /tmp), where the test command looks for
// mounts that a test left behind.
class TempDir {
public:
    explicit TempDir(const std::string& parent = "");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Empty when the directory could not be made.
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// An image file attached to a free loop device, detached when the object
// goes. Needs root.
class LoopDevice {
public:
    explicit LoopDevice(const std::string& image);
    ~LoopDevice();
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;

    // "/dev/loopN", or empty with the reason in failure().
    const std::string& path() const { return path_; }
    const std::string& failure() const { return failure_; }

private:
    std::string path_;
    std::string failure_;
};

// Makes a sparse image of `megabytes` and runs the formatter, given without
// the image, on it. False, with the tool's words in `failure`, when it fails.
bool make_image(const std::string& image, int megabytes, const std::vector<std::string>& formatter,
                std::string* failure);

enum class Medium {
    fusefat,       // FAT image through fusefat
    exfat_fuse,    // exFAT image on a loop device through exfat-fuse
    ntfs3g_loop,   // NTFS image on a loop device through ntfs-3g
    ntfs3g_image,  // NTFS image file through ntfs-3g
    bindfs,        // a directory mirrored by bindfs
};

const char* medium_name(Medium medium);

// Why this machine cannot mount `medium` (not root, no /dev/fuse, no loop
// devices, a program missing), or empty when it can.
std::string why_unmountable(Medium medium);

// A small fresh file system of one kind mounted on `mount_point`, an
// existing empty directory. Unmounted, its loop device detached and its
// image removed when the object goes.
class MediumMount {
public:
    MediumMount(Medium medium, const std::string& mount_point);
    ~MediumMount();
    MediumMount(const MediumMount&) = delete;
    MediumMount& operator=(const MediumMount&) = delete;

    bool mounted() const { return failure_.empty(); }
    // What went wrong, with the tools' own words.
    const std::string& failure() const { return failure_; }
    // The loop device under the mount, or empty.
    std::string device() const { return loop_device_ ? loop_device_->path() : ""; }

private:
    bool set_up(Medium medium);
    void tear_down();

    std::string mount_point_;
    TempDir work_;  // the image and bindfs's source
    std::optional<LoopDevice> loop_device_;
    bool is_mounted_ = false;
    std::string failure_;
};

// Runs `job` in a child process as the user and group "nobody" (65534),
// after dropping every group, when this process is root; otherwise as this
// user. Returns the child's exit status, or -1 when it did not exit.
int run_unprivileged(int (*job)(void* context), void* context);

}  // namespace media
