// Gathering the case facts of a directory from a Linux system (linux_case.cc).
// The defaults of FactSources are the system's own; the unit tests point
// them at files of their own to reach every branch.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/linux_case_facts.h"

namespace platform {

struct FactSources {
    const char* mountinfo = "/proc/self/mountinfo";
    const char* udev_data = "/run/udev/data";
};

// What a FUSE mount is; these facts hold for every directory of the mount.
struct FuseFacts {
    FuseMountType mount = FuseMountType::not_found;
    BootSectorType boot_sector = BootSectorType::unreadable;
    UdevFsType udev = UdevFsType::missing;
};

// What holds for every directory of one mount: the file system's type,
// for FUSE what its driver and device are, for ntfs3 its nocase option.
struct FileSystemFacts {
    std::uint32_t fs_magic = 0;
    FuseFacts fuse;
    NocaseOption nocase = NocaseOption::unknown;  // asked of ntfs3 alone
};

// File-system facts remembered by the unique id of their mount, in a few
// fixed slots (the oldest gives way), so that no memory can run out.
struct FileSystemFactsCache {
    struct Slot {
        bool used = false;
        std::uint64_t unique_id = 0;
        FileSystemFacts facts;
    };
    static constexpr std::size_t capacity = 8;
    Slot slots[capacity];
    std::size_t next = 0;
};

// The id that names the descriptor's mount and no other for as long as the
// system runs (Linux 6.8 and later); false where there is none.
bool unique_mount_id(int directory_fd, std::uint64_t* id);

// How to find the descriptor's mount in the mount table; false when the
// descriptor tells nothing.
bool mount_key(int directory_fd, MountKey* key);

// Reads the mount table, and for a FUSE driver on a block device the device
// or udev's record of it.
FuseFacts read_fuse_facts(const MountKey& key, const FactSources& sources);

// Reads the mount table for whether the mount's super options hold "nocase".
NocaseOption read_nocase_option(const MountKey& key, const FactSources& sources);

// Every fact the rule can need for the directory open as `directory_fd`;
// facts the file system's type makes useless are not asked. `cache` may be
// nullptr; the directory's own flag is read every time.
CaseFacts gather_case_facts(int directory_fd, const FactSources& sources,
                            FileSystemFactsCache* cache);

// The same but for the directory's own flag, which stays unknown.
CaseFacts gather_file_system_facts(int directory_fd, const FactSources& sources,
                                   FileSystemFactsCache* cache);

}  // namespace platform
