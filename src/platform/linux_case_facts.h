// The facts about a directory that settle whether it ignores letter case on
// Linux, the rule they give, and readers for the text and bytes those facts
// come from. Everything here is pure: linux_case.cc gathers the facts from
// the system, and the unit tests feed the same functions their own input.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/case_rule.h"

namespace platform {

// The directory's own case-folding flag (FS_CASEFOLD_FL).
enum class CasefoldFlag {
    unknown,  // not asked, or the file system would not say
    unset,
    set,
};

// What the mount table says a FUSE mount is.
enum class FuseMountType {
    not_found,  // not asked, or no line of the table is this mount
    fusefat,    // "fuse.fusefat"
    fuseblk,    // "fuseblk": a driver on a block device (exfat-fuse, ntfs-3g)
    other,      // any other driver (bindfs, sshfs, ntfs-3g on an image file, ...)
};

// Whether the mount's super options hold "nocase" (ntfs3, whose lookups
// then ignore case).
enum class NocaseOption {
    unknown,  // not asked, or no line of the mount table is this mount
    absent,
    present,
};

// What the first sector of a block device says it holds.
enum class BootSectorType {
    unreadable,  // not asked, or the device could not be read
    fat,
    exfat,
    ntfs,
    other,
};

// What udev recorded for a block device (its ID_FS_TYPE).
enum class UdevFsType {
    missing,  // not asked, no record, or no ID_FS_TYPE in it
    vfat,
    exfat,
    ntfs,
    other,
};

struct CaseFacts {
    // f_type from fstatfs; 0, which no file system reports, when it failed.
    std::uint32_t fs_magic = 0;
    CasefoldFlag casefold = CasefoldFlag::unknown;
    FuseMountType fuse_mount = FuseMountType::not_found;
    BootSectorType boot_sector = BootSectorType::unreadable;
    UdevFsType udev = UdevFsType::missing;
    NocaseOption nocase = NocaseOption::unknown;
};

// The rule the facts give. Whatever they leave open tells case apart.
CaseRule decide_case_rule(const CaseFacts& facts);

// The no-replace move the facts give: the file system's type, and for FUSE
// the driver the mount table names.
NoReplaceMove decide_no_replace_move(const CaseFacts& facts);

// Whether the facts allow a lookup by short alias; the directory's own
// case-folding flag plays no part. A kernel file system is known by its
// type; of FUSE, whatever the facts leave open allows one, as a needless
// listing costs only time.
ShortAliases decide_short_aliases(const CaseFacts& facts);

// True for the file systems whose directories may each fold case on their
// own (ext4, f2fs, tmpfs): only there is the flag asked for.
bool has_casefold_directories(std::uint32_t fs_magic);

// True for FUSE, whose driver the mount table names.
bool is_fuse(std::uint32_t fs_magic);

// True for ntfs3, whose super options in the mount table say whether it
// ignores case.
bool is_ntfs3(std::uint32_t fs_magic);

// True for SMB shares (the cifs client reports three types).
bool is_smb(std::uint32_t fs_magic);

// ---- The mount table (/proc/self/mountinfo) ----

// The mount to find: always its device, and its mount id where the system
// gave one (STATX_MNT_ID); a line must match all that is known.
struct MountKey {
    unsigned device_major = 0;
    unsigned device_minor = 0;
    bool has_mount_id = false;
    std::uint64_t mount_id = 0;
};

// Reads the mount table as it arrives, in pieces of any size, keeping only
// what the line of the wanted mount says: its type, source and super
// options, unescaped.
// Lines and fields of any length are walked byte by byte without being
// stored whole, so a long line is skipped or read right, never misparsed.
struct MountinfoScan {
    static constexpr std::size_t field_capacity = 4096;

    MountKey key;

    // The result, once a line matched: the first such line is the answer.
    bool found = false;
    char fs_type[64] = {};
    // Each empty when it was longer than the buffer.
    char source[field_capacity] = {};
    char super_options[field_capacity] = {};

    // The line being read.
    int field = 0;              // index of the field being read
    int separator_field = -1;   // index of the "-" that ends the optional fields
    bool line_matches = false;  // mount id and device matched so far
    bool line_broken = false;   // a field was not what the format says
    char text[field_capacity] = {};
    std::size_t length = 0;  // bytes of the current field, stored or not
    int escape_digits = -1;  // octal digits seen after '\', or -1 outside one
    unsigned escape_value = 0;
};

void mountinfo_scan_begin(MountinfoScan* scan, const MountKey& key);
void mountinfo_scan_feed(MountinfoScan* scan, const char* bytes, std::size_t count);
// Ends a last line that has no line feed.
void mountinfo_scan_end(MountinfoScan* scan);

FuseMountType fuse_mount_type(const char* fs_type);

// True when the comma-separated `options` hold `option` as one whole item.
bool has_mount_option(const char* options, const char* option);

// ---- Block devices ----

// A boot sector is the first 512 bytes of the device.
inline constexpr std::size_t boot_sector_size = 512;
BootSectorType boot_sector_type(const unsigned char* sector);

// Reads a udev record (/run/udev/data/b<major>:<minor>) as it arrives,
// looking for its "E:ID_FS_TYPE=" line.
struct UdevScan {
    UdevFsType result = UdevFsType::missing;
    bool done = false;
    char line[64] = {};
    std::size_t length = 0;  // bytes of the current line, stored or not
};

void udev_scan_feed(UdevScan* scan, const char* bytes, std::size_t count);
void udev_scan_end(UdevScan* scan);

}  // namespace platform
