/*
 * Runs external formatting and mount tools so that tests can work on real file systems, and undoes
 * what they set up. Tool calls go through one helper that looks the program up, forks, collects
 * its output in a temporary file and returns its exit status. Mounting checks the machine first,
 * then makes an image or source directory in a private work directory, attaches a loop device
 * where the driver needs one, and mounts. Teardown goes the other way: unmount, detach, then
 * delete the work directory.
 */
#include "media.h"

#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace media {

namespace {

bool is_executable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

// A file that can't be opened reads as empty text, and a read error ends the text early; the
// caller is told of neither.
std::string read_text(const std::string& path) {
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    ssize_t count;
    while ((count = read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(count));
    }
    close(fd);
    return text;
}

bool make_sparse_file(const std::string& path, off_t size) {
    // O_EXCL makes an existing file a failure, so an image never overwrites anything.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool sized = ftruncate(fd, size) == 0;
    close(fd);
    return sized;
}

// nftw callback: remove() deletes files and empty directories alike, and a nonzero result stops
// the walk.
int remove_entry(const char* path, const struct stat*, int, FTW*) { return remove(path); }

// What the medium needs: its programs, and a loop device for block drivers.
struct Needs {
    std::vector<std::string> programs;
    bool loop_device;
};

Needs needs_of(Medium medium) {
    switch (medium) {
        case Medium::fusefat: return {{"mkfs.fat", "fusefat"}, false};
        case Medium::exfat_fuse: return {{"mkfs.exfat", "losetup", "mount.exfat-fuse"}, true};
        case Medium::ntfs3g_loop: return {{"mkntfs", "losetup", "ntfs-3g"}, true};
        case Medium::ntfs3g_image: return {{"mkntfs", "ntfs-3g"}, false};
        case Medium::bindfs: return {{"bindfs"}, false};
    }
    // Reached only by a value outside the enumerators. A new medium needs a case here, in
    // medium_name and in set_up.
    return {};
}

// $TMPDIR, else /tmp.
std::string temporary_folder() {
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

}  // namespace

std::string find_program(const std::string& name) {
    std::string folders = getenv("PATH") != nullptr ? getenv("PATH") : "";
    folders += ":/usr/local/sbin:/usr/sbin:/sbin";
    std::size_t start = 0;
    // The bound includes size() so that a last entry after a trailing colon is still visited;
    // start then becomes size() + 1 and the loop ends.
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        const std::string candidate = folders.substr(start, end - start) + "/" + name;
        // An empty entry, as in "/bin::/sbin", has end == start and is skipped; otherwise it would
        // turn into "/" + name.
        if (end > start && is_executable(candidate)) return candidate;
        start = end + 1;
    }
    return "";
}

int run(const std::vector<std::string>& command, std::string* output) {
    const std::string program = find_program(command.at(0));
    if (program.empty()) {
        if (output != nullptr) *output = command[0] + ": not installed";
        return -1;
    }
    // Output goes to a file, not a pipe: FUSE drivers keep writing to it
    // after the mount command has returned, so a pipe would never end.
    char output_path[] = "/tmp/lowren-run-XXXXXX";
    // When no output file can be made, `output` keeps what it held before.
    const int output_fd = mkstemp(output_path);
    if (output_fd < 0) return -1;
    std::vector<char*> arguments;
    for (const std::string& argument : command)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    // execv does no PATH search, so the full path stands in for the name. The pointers lead into
    // `command` and `program`, which outlive the fork.
    arguments[0] = const_cast<char*>(program.c_str());
    arguments.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const int input = open("/dev/null", O_RDONLY);
        dup2(input, 0);
        dup2(output_fd, 1);
        // Both streams share one open file and its offset, so their texts follow each other
        // instead of overwriting.
        dup2(output_fd, 2);
        // A descriptor that already is 0, 1 or 2 must stay open, since it serves as a standard
        // stream.
        if (input > 2) close(input);
        if (output_fd > 2) close(output_fd);
        execv(arguments[0], arguments.data());
        // Reached only when execv fails; the caller then sees exit status 127. _exit skips the
        // stdio buffers copied from the parent, which would otherwise be written twice.
        _exit(127);
    }
    close(output_fd);
    int status = 0;
    const bool waited = child > 0 && waitpid(child, &status, 0) == child;
    // Opens the file anew, so reading starts at offset 0. A driver still running can go on writing
    // after the unlink; the file lives until its last descriptor closes.
    if (output != nullptr) *output = read_text(output_path);
    unlink(output_path);
    if (!waited || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TempDir::TempDir(const std::string& parent) {
    std::string pattern = (parent.empty() ? temporary_folder() : parent) + "/lowren-case-XXXXXX";
    // mkdtemp replaces the X's in place, so `pattern` holds the real name only after success.
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
    if (path_.empty()) return;
    // FTW_DEPTH visits the contents before their directory, which must be empty to be removed;
    // FTW_PHYS doesn't follow links, and FTW_MOUNT stays on the same file system.
    nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

const char* medium_name(Medium medium) {
    switch (medium) {
        case Medium::fusefat: return "fusefat";
        case Medium::exfat_fuse: return "exfat_fuse";
        case Medium::ntfs3g_loop: return "ntfs3g_loop";
        case Medium::ntfs3g_image: return "ntfs3g_image";
        case Medium::bindfs: return "bindfs";
    }
    return "?";
}

std::string why_unmountable(Medium medium) {
    if (geteuid() != 0) return "mounting file systems needs root";
    if (access("/dev/fuse", R_OK | W_OK) != 0) return "/dev/fuse is missing";
    const Needs needs = needs_of(medium);
    if (needs.loop_device && access("/dev/loop-control", R_OK | W_OK) != 0) {
        return "loop devices are missing (/dev/loop-control)";
    }
    for (const std::string& program : needs.programs) {
        if (find_program(program).empty()) return program + " is not installed";
    }
    return "";
}

LoopDevice::LoopDevice(const std::string& image) {
    // Two tests that ask for a free loop device at once can be handed the
    // same one, and one of them is then refused: it asks again.
    constexpr int attempts = 5;
    std::string said;
    int status = -1;
    for (int attempt = 0; attempt < attempts && status != 0; ++attempt) {
        // Waits 0.2, 0.4, 0.6 and 0.8 seconds before the four retries, 2 seconds in all.
        if (attempt > 0) usleep(200000 * attempt);
        status = run({"losetup", "-f", "--show", image}, &said);
    }
    if (status != 0) {
        failure_ = "losetup failed: " + said;
        return;
    }
    // losetup prints the device with a line end: "/dev/loop0\n" becomes "/dev/loop0".
    path_ = said.substr(0, said.find('\n'));
}

LoopDevice::~LoopDevice() {
    // A device still open by a driver that is exiting is detached as soon
    // as it lets go.
    if (!path_.empty()) run({"losetup", "-d", path_});
}

bool make_image(const std::string& image, int megabytes, const std::vector<std::string>& formatter,
                std::string* failure) {
    // Widened to off_t before the shift: 16 gives 16777216 bytes, while 2048 << 20 would no longer
    // fit a 32-bit int.
    if (!make_sparse_file(image, off_t{megabytes} << 20)) {
        *failure = "could not make " + image;
        return false;
    }
    std::vector<std::string> command = formatter;
    command.push_back(image);
    std::string said;
    if (run(command, &said) == 0) return true;
    *failure = formatter.at(0) + " failed: " + said;
    return false;
}

MediumMount::MediumMount(Medium medium, const std::string& mount_point)
    : mount_point_(mount_point) {
    failure_ = why_unmountable(medium);
    if (failure_.empty() && work_.path().empty()) failure_ = "no temporary directory";
    // The second test of failure_ runs after set_up and fills in a reason only where set_up left
    // none, as when mkdir fails for bindfs.
    if (failure_.empty() && !set_up(medium) && failure_.empty()) failure_ = "mount failed";
    // Gives back a loop device at once after a failed mount. The destructor's second call then
    // finds nothing to do.
    if (!failure_.empty()) tear_down();
}

MediumMount::~MediumMount() { tear_down(); }

bool MediumMount::set_up(Medium medium) {
    const std::string image = work_.path() + "/image";
    std::string said;
    auto mount = [&](const std::vector<std::string>& command) {
        is_mounted_ = run(command, &said) == 0;
        if (!is_mounted_) failure_ = command[0] + " failed: " + said;
        return is_mounted_;
    };
    auto attach = [&]() {
        loop_device_.emplace(image);
        failure_ = loop_device_->failure();
        return failure_.empty();
    };
    const std::vector<std::string> mkntfs = {"mkntfs", "-F", "-Q"};
    // Each chain stops at its first failing step, which has left its own message in failure_.
    switch (medium) {
        case Medium::fusefat:
            return make_image(image, 16, {"mkfs.fat"}, &failure_) &&
                   mount({"fusefat", "-o", "rw+", image, mount_point_});
        case Medium::exfat_fuse:
            return make_image(image, 16, {"mkfs.exfat"}, &failure_) && attach() &&
                   mount({"mount.exfat-fuse", loop_device_->path(), mount_point_});
        case Medium::ntfs3g_loop:
            return make_image(image, 16, mkntfs, &failure_) && attach() &&
                   mount({"ntfs-3g", loop_device_->path(), mount_point_});
        case Medium::ntfs3g_image:
            return make_image(image, 16, mkntfs, &failure_) &&
                   mount({"ntfs-3g", image, mount_point_});
        case Medium::bindfs: {
            const std::string source = work_.path() + "/source";
            return mkdir(source.c_str(), 0755) == 0 && mount({"bindfs", source, mount_point_});
        }
    }
    return false;
}

void MediumMount::tear_down() {
    if (is_mounted_) {
        // The driver may still hold the mount busy for a moment after its
        // last file closed; a lazy unmount is the last resort.
        bool unmounted = false;
        for (int attempt = 0; attempt < 100 && !unmounted; ++attempt) {
            // EINVAL counts as done: the path is no longer a mount point.
            unmounted = umount2(mount_point_.c_str(), 0) == 0 || errno == EINVAL;
            // Only a busy mount is worth waiting for, up to 100 times 20 ms, about 2 seconds;
            // other errors go straight to the lazy unmount.
            if (!unmounted && errno != EBUSY) break;
            if (!unmounted) {
                const timespec pause{0, 20 * 1000 * 1000};
                nanosleep(&pause, nullptr);
            }
        }
        if (!unmounted) umount2(mount_point_.c_str(), MNT_DETACH);
        is_mounted_ = false;
    }
    // Comes after the unmount, because the mounted driver holds the device open.
    loop_device_.reset();
}

int run_unprivileged(int (*job)(void* context), void* context) {
    const pid_t child = fork();
    if (child == 0) {
        if (geteuid() == 0) {
            const gid_t nobody = 65534;
            // Groups go first and the user last, since without root the process may no longer
            // change its groups. Setting the real, effective and saved ids leaves no way back to
            // root.
            if (setgroups(0, nullptr) != 0 || setresgid(nobody, nobody, nobody) != 0 ||
                setresuid(nobody, nobody, nobody) != 0) {
                _exit(126);
            }
        }
        // Only the low 8 bits reach the parent, so a job returning 256 looks like 0. Status 126 is
        // also what a failed drop of privileges gives.
        _exit(job(context));
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace media
