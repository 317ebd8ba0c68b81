// Whether a Linux directory ignores letter case, from facts that no other
// process can change while the program runs: the file system's type, the
// directory's own case-folding flag, for FUSE the mount table and the
// device under the mount, and for ntfs3 the mount's super options. Never from a listing or a lookup
// of another spelling, which another process can change between two calls. Whether a lookup may
// find an entry by its short alias comes from the same facts of the file system.
#include <fcntl.h>
#include <linux/fs.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/case_rule.h"
#include "platform/linux_case_facts.h"
#include "platform/linux_case_gather.h"

// Linux 6.8; older headers lack it, older kernels leave it out of stx_mask.
#ifndef STATX_MNT_ID_UNIQUE
#define STATX_MNT_ID_UNIQUE 0x00004000U
#endif

namespace platform {

namespace {

// Reads the open file `fd` to its end or until `feed` wants no more.
// False on a read error.
template <typename Feed>
bool feed_file(int fd, Feed feed) {
    char buffer[4096];
    for (;;) {
        const ssize_t count = read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return false;
        if (count == 0 || !feed(buffer, static_cast<std::size_t>(count))) return true;
    }
}

// The flag is read through a descriptor of its own, opened from the one the
// rename uses, so it is the flag of that very directory.
CasefoldFlag casefold_flag(int directory_fd) {
    const int fd = openat(directory_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return CasefoldFlag::unknown;
    int flags = 0;  // the kernel reads and writes an int, whatever the macro says
    const int result = ioctl(fd, FS_IOC_GETFLAGS, &flags);
    close(fd);
    if (result != 0) return CasefoldFlag::unknown;
    return (static_cast<unsigned>(flags) & FS_CASEFOLD_FL) != 0 ? CasefoldFlag::set
                                                                : CasefoldFlag::unset;
}

bool is_block_device(const struct stat& status, const MountKey& key) {
    return S_ISBLK(status.st_mode) && major(status.st_rdev) == key.device_major &&
           minor(status.st_rdev) == key.device_minor;
}

// Opens `path` only when it is the block device under the mount: the path
// is mere text, the device numbers are the mount's own.
int open_block_device(const char* path, const MountKey& key) {
    struct stat status;
    if (stat(path, &status) != 0 || !is_block_device(status, key)) return -1;
    // O_NONBLOCK: whatever the path has come to name, opening it must not wait.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return -1;
    if (fstat(fd, &status) != 0 || !is_block_device(status, key)) {
        close(fd);
        return -1;
    }
    return fd;
}

BootSectorType read_boot_sector(int fd) {
    unsigned char sector[boot_sector_size];
    std::size_t have = 0;
    while (have < sizeof sector) {
        const ssize_t count =
            pread(fd, sector + have, sizeof sector - have, static_cast<off_t>(have));
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return BootSectorType::unreadable;
        have += static_cast<std::size_t>(count);
    }
    return boot_sector_type(sector);
}

// The source the mount table names, else the kernel's name for the device
// numbers (where udev made one).
BootSectorType block_device_boot_sector(const char* source, const MountKey& key) {
    int fd = source[0] == '/' ? open_block_device(source, key) : -1;
    if (fd < 0) {
        char path[64];
        std::snprintf(path, sizeof path, "/dev/block/%u:%u", key.device_major, key.device_minor);
        fd = open_block_device(path, key);
    }
    if (fd < 0) return BootSectorType::unreadable;
    const BootSectorType type = read_boot_sector(fd);
    close(fd);
    return type;
}

// udev's record is readable without root, as users who mount media are.
UdevFsType udev_fs_type(const char* udev_data, const MountKey& key) {
    char path[4096];
    const int length = std::snprintf(
        path, sizeof path, "%s/b%u:%u", udev_data, key.device_major, key.device_minor);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof path) return UdevFsType::missing;
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return UdevFsType::missing;
    UdevScan scan;
    const bool read_whole = feed_file(fd, [&scan](const char* bytes, std::size_t count) {
        udev_scan_feed(&scan, bytes, count);
        return !scan.done;
    });
    close(fd);
    if (!read_whole) return UdevFsType::missing;
    udev_scan_end(&scan);
    return scan.result;
}

// Reads the mount table into `scan` up to the line of the mount; false on a
// read error or when no line is that mount.
bool scan_mount_table(const MountKey& key, const FactSources& sources, MountinfoScan* scan) {
    const int fd = open(sources.mountinfo, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    mountinfo_scan_begin(scan, key);
    const bool read_whole = feed_file(fd, [scan](const char* bytes, std::size_t count) {
        mountinfo_scan_feed(scan, bytes, count);
        return !scan->found;
    });
    close(fd);
    if (!read_whole) return false;
    mountinfo_scan_end(scan);
    return scan->found;
}

const FileSystemFacts* remembered(const FileSystemFactsCache& cache, std::uint64_t unique_id) {
    for (const FileSystemFactsCache::Slot& slot : cache.slots) {
        if (slot.used && slot.unique_id == unique_id) return &slot.facts;
    }
    return nullptr;
}

void remember(FileSystemFactsCache* cache, std::uint64_t unique_id, const FileSystemFacts& facts) {
    cache->slots[cache->next] = {true, unique_id, facts};
    cache->next = (cache->next + 1) % FileSystemFactsCache::capacity;
}

// What the system did not answer may be a passing failure.
bool worth_remembering(const FileSystemFacts& facts) {
    return facts.fs_magic != 0 &&
           (!is_fuse(facts.fs_magic) || facts.fuse.mount != FuseMountType::not_found) &&
           (!is_ntfs3(facts.fs_magic) || facts.nocase != NocaseOption::unknown);
}

FileSystemFacts read_file_system_facts(int directory_fd, const FactSources& sources) {
    FileSystemFacts facts;
    struct statfs file_system;
    if (fstatfs(directory_fd, &file_system) != 0) return facts;
    // Every magic number is 32 bits; f_type is a signed word, 32 bits wide on
    // some systems, so it is taken as unsigned 32 bits.
    facts.fs_magic = static_cast<std::uint32_t>(file_system.f_type);
    MountKey key;
    if (is_fuse(facts.fs_magic) && mount_key(directory_fd, &key)) {
        facts.fuse = read_fuse_facts(key, sources);
    }
    if (is_ntfs3(facts.fs_magic) && mount_key(directory_fd, &key)) {
        facts.nocase = read_nocase_option(key, sources);
    }
    return facts;
}

// AT_STATX_DONT_SYNC: none of the fields asked for needs a FUSE driver's
// answer, so the driver is not asked.
constexpr int statx_flags = AT_EMPTY_PATH | AT_STATX_DONT_SYNC;

}  // namespace

bool unique_mount_id(int directory_fd, std::uint64_t* id) {
    struct statx status;
    if (statx(directory_fd, "", statx_flags, STATX_MNT_ID_UNIQUE, &status) != 0 ||
        (status.stx_mask & STATX_MNT_ID_UNIQUE) == 0) {
        return false;
    }
    *id = status.stx_mnt_id;
    return true;
}

bool mount_key(int directory_fd, MountKey* key) {
    *key = MountKey{};
    struct statx status;
    if (statx(directory_fd, "", statx_flags, STATX_MNT_ID, &status) != 0) {
        // No statx (before Linux 4.11, or refused): the device alone.
        struct stat plain;
        if (fstat(directory_fd, &plain) != 0) return false;
        key->device_major = major(plain.st_dev);
        key->device_minor = minor(plain.st_dev);
        return true;
    }
    key->device_major = status.stx_dev_major;
    key->device_minor = status.stx_dev_minor;
    if ((status.stx_mask & STATX_MNT_ID) != 0) {
        key->has_mount_id = true;
        key->mount_id = status.stx_mnt_id;
    }
    return true;
}

FuseFacts read_fuse_facts(const MountKey& key, const FactSources& sources) {
    FuseFacts facts;
    MountinfoScan scan;
    if (!scan_mount_table(key, sources, &scan)) return facts;
    facts.mount = fuse_mount_type(scan.fs_type);
    if (facts.mount != FuseMountType::fuseblk) return facts;
    facts.boot_sector = block_device_boot_sector(scan.source, key);
    if (facts.boot_sector == BootSectorType::unreadable) {
        facts.udev = udev_fs_type(sources.udev_data, key);
    }
    return facts;
}

NocaseOption read_nocase_option(const MountKey& key, const FactSources& sources) {
    MountinfoScan scan;
    if (!scan_mount_table(key, sources, &scan)) return NocaseOption::unknown;
    return has_mount_option(scan.super_options, "nocase") ? NocaseOption::present
                                                          : NocaseOption::absent;
}

// The workers of a walk share the cache: it is read and written under a
// lock, held only while a slot is copied, never while the system is asked.
namespace {

// The C library's lock: the C++ one would bring in its run-time library.
pthread_mutex_t cache_lock = PTHREAD_MUTEX_INITIALIZER;

}  // namespace

bool recall(const FileSystemFactsCache& cache, std::uint64_t unique_id, FileSystemFacts* facts) {
    pthread_mutex_lock(&cache_lock);
    const FileSystemFacts* known = remembered(cache, unique_id);
    if (known != nullptr) *facts = *known;
    pthread_mutex_unlock(&cache_lock);
    return known != nullptr;
}

// File-system facts are remembered only by the mount's unique id: the
// kernel draws it from a 64-bit counter it never winds back, so no other
// mount has it before the system restarts. The plain mount id and the
// device number are handed out again as soon as a file system is unmounted
// (seen: fusefat and then bindfs mounted at one place got the same of both),
// so a table keyed by them could take a new mount for an old one. Where
// there is no unique id, nothing is remembered.
CaseFacts gather_file_system_facts(int directory_fd, const FactSources& sources,
                                   FileSystemFactsCache* cache) {
    std::uint64_t unique_id = 0;
    const bool cacheable = cache != nullptr && unique_mount_id(directory_fd, &unique_id);
    FileSystemFacts file_system;
    const bool known = cacheable && recall(*cache, unique_id, &file_system);
    if (!known) file_system = read_file_system_facts(directory_fd, sources);
    if (cacheable && !known && worth_remembering(file_system)) {
        pthread_mutex_lock(&cache_lock);
        remember(cache, unique_id, file_system);
        pthread_mutex_unlock(&cache_lock);
    }
    CaseFacts facts;
    facts.fs_magic = file_system.fs_magic;
    facts.fuse_mount = file_system.fuse.mount;
    facts.boot_sector = file_system.fuse.boot_sector;
    facts.udev = file_system.fuse.udev;
    facts.nocase = file_system.nocase;
    return facts;
}

CaseFacts gather_case_facts(int directory_fd, const FactSources& sources,
                            FileSystemFactsCache* cache) {
    CaseFacts facts = gather_file_system_facts(directory_fd, sources, cache);
    if (has_casefold_directories(facts.fs_magic)) facts.casefold = casefold_flag(directory_fd);
    return facts;
}

namespace {
FileSystemFactsCache file_systems_seen;
}  // namespace

CaseRule directory_case_rule(int directory_fd) {
    return decide_case_rule(gather_case_facts(directory_fd, FactSources{}, &file_systems_seen));
}

// The case-folding flag plays no part, so it is not asked.
NoReplaceMove directory_no_replace_move(int directory_fd) {
    return decide_no_replace_move(
        gather_file_system_facts(directory_fd, FactSources{}, &file_systems_seen));
}

ShortAliases directory_short_aliases(int directory_fd) {
    return decide_short_aliases(
        gather_file_system_facts(directory_fd, FactSources{}, &file_systems_seen));
}

}  // namespace platform
