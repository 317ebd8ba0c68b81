// The letter-case rule of a directory on Linux, from facts already gathered,
// and the readers of the mount table, boot sectors and udev records.
#include "platform/linux_case_facts.h"

#include <linux/magic.h>

#include <cstring>

namespace platform {

namespace {

// ntfs3; not in every <linux/magic.h>.
constexpr std::uint32_t ntfs3_magic = 0x7366746e;

// What a FUSE driver on a block device serves: the device's own first
// sector says, where it could be read; udev's record of the device only
// stands in when it could not.
enum class BlockDeviceKind { unknown, fat, exfat, ntfs, other };

BlockDeviceKind block_device_kind(const CaseFacts& facts) {
    switch (facts.boot_sector) {
        case BootSectorType::fat: return BlockDeviceKind::fat;
        case BootSectorType::exfat: return BlockDeviceKind::exfat;
        case BootSectorType::ntfs: return BlockDeviceKind::ntfs;
        case BootSectorType::other: return BlockDeviceKind::other;
        case BootSectorType::unreadable: break;
    }
    switch (facts.udev) {
        case UdevFsType::vfat: return BlockDeviceKind::fat;
        case UdevFsType::exfat: return BlockDeviceKind::exfat;
        case UdevFsType::ntfs: return BlockDeviceKind::ntfs;
        case UdevFsType::other: return BlockDeviceKind::other;
        case UdevFsType::missing: break;
    }
    return BlockDeviceKind::unknown;
}

// A device of unknown kind tells case apart.
CaseRule block_device_rule(const CaseFacts& facts) {
    switch (block_device_kind(facts)) {
        case BlockDeviceKind::fat:
        case BlockDeviceKind::exfat: return CaseRule::ignores_case_one_rename;
        case BlockDeviceKind::ntfs:
        case BlockDeviceKind::other:
        case BlockDeviceKind::unknown: break;
    }
    return CaseRule::tells_case_apart;
}

// FUSE drivers change the stored case of an entry in one rename.
CaseRule fuse_rule(const CaseFacts& facts) {
    switch (facts.fuse_mount) {
        case FuseMountType::fusefat: return CaseRule::ignores_case_one_rename;
        case FuseMountType::fuseblk: return block_device_rule(facts);
        case FuseMountType::other:
        case FuseMountType::not_found: break;
    }
    return CaseRule::tells_case_apart;
}

// The older kernel NTFS driver; not in every <linux/magic.h>.
constexpr std::uint32_t ntfs_magic = 0x5346544e;

// A FUSE driver on a block device has short aliases where the device holds
// FAT or NTFS (ntfs-3g finds an entry by its DOS name), and may have them
// where its kind is unknown. fusefat, checked, finds none by its alias;
// exFAT has none.
ShortAliases block_device_short_aliases(const CaseFacts& facts) {
    switch (block_device_kind(facts)) {
        case BlockDeviceKind::fat:
        case BlockDeviceKind::ntfs:
        case BlockDeviceKind::unknown: return ShortAliases::possible;
        case BlockDeviceKind::exfat:
        case BlockDeviceKind::other: break;
    }
    return ShortAliases::none;
}

ShortAliases fuse_short_aliases(const CaseFacts& facts) {
    switch (facts.fuse_mount) {
        case FuseMountType::fusefat: return ShortAliases::none;
        case FuseMountType::fuseblk: return block_device_short_aliases(facts);
        // ntfs-3g on an image file, sshfs, bindfs over anything: the facts
        // do not say what is behind it.
        case FuseMountType::other:
        case FuseMountType::not_found: break;
    }
    return ShortAliases::possible;
}

}  // namespace

bool has_casefold_directories(std::uint32_t fs_magic) {
    return fs_magic == EXT4_SUPER_MAGIC || fs_magic == F2FS_SUPER_MAGIC || fs_magic == TMPFS_MAGIC;
}

bool is_fuse(std::uint32_t fs_magic) { return fs_magic == FUSE_SUPER_MAGIC; }

bool is_ntfs3(std::uint32_t fs_magic) { return fs_magic == ntfs3_magic; }

bool is_smb(std::uint32_t fs_magic) {
    return fs_magic == SMB2_SUPER_MAGIC || fs_magic == CIFS_SUPER_MAGIC ||
           fs_magic == SMB_SUPER_MAGIC;
}

CaseRule decide_case_rule(const CaseFacts& facts) {
    // The kernel's FAT drivers (vfat, msdos) and exFAT look every name up
    // without regard to case.
    if (facts.fs_magic == MSDOS_SUPER_MAGIC || facts.fs_magic == EXFAT_SUPER_MAGIC) {
        return CaseRule::ignores_case_two_renames;
    }
    if (has_casefold_directories(facts.fs_magic)) {
        return facts.casefold == CasefoldFlag::set ? CaseRule::ignores_case_two_renames
                                                   : CaseRule::tells_case_apart;
    }
    if (is_fuse(facts.fs_magic)) return fuse_rule(facts);
    // ntfs3 compares names without regard to case only when mounted so.
    if (is_ntfs3(facts.fs_magic)) {
        return facts.nocase == NocaseOption::present ? CaseRule::ignores_case_two_renames
                                                     : CaseRule::tells_case_apart;
    }
    // How the server compares names is nothing the client can know, and
    // one plain rename, which would do on a share that ignores case,
    // replaces the other entry on one that tells case apart. Two steps, each
    // a move that never replaces, are right on both: where the server tells
    // case apart, the second step meets the other entry and the entry goes
    // back.
    if (is_smb(facts.fs_magic)) return CaseRule::ignores_case_two_renames;
    // NFS and other shares: unknown.
    return CaseRule::tells_case_apart;
}

NoReplaceMove decide_no_replace_move(const CaseFacts& facts) {
    if (is_smb(facts.fs_magic)) return NoReplaceMove::link_checked_on_server;
    // Only the driver named so: a copy of it under another name is a FUSE
    // driver the facts do not name, whose renames go the usual way.
    if (is_fuse(facts.fs_magic) && facts.fuse_mount == FuseMountType::fusefat) {
        return NoReplaceMove::none_driver_damages_medium;
    }
    return NoReplaceMove::exclusive_rename;
}

ShortAliases decide_short_aliases(const CaseFacts& facts) {
    switch (facts.fs_magic) {
        // vfat finds an entry by its alias; msdos, which reports the same
        // type, keeps 8.3 names alone, and only pays for a listing.
        case MSDOS_SUPER_MAGIC:
        case ntfs3_magic:
        case ntfs_magic:
        // A server looks names up on a file system of its own, a Windows
        // server by alias as well.
        case SMB_SUPER_MAGIC:
        case CIFS_SUPER_MAGIC:
        case SMB2_SUPER_MAGIC:
        case NFS_SUPER_MAGIC:
        case V9FS_MAGIC:
        // fstatfs failed: nothing is known.
        case 0: return ShortAliases::possible;
        case FUSE_SUPER_MAGIC: return fuse_short_aliases(facts);
        default: return ShortAliases::none;
    }
}

// ---- The mount table ----
//
// A line: mount id, parent id, major:minor, root, mount point, mount options,
// optional fields, "-", file system type, source, super options. Spaces
// separate the fields; a space, tab, line feed or backslash inside one is
// written as '\' and three octal digits.

namespace {

constexpr int device_field = 2;

// Parses all of `text` as a decimal number no larger than `limit`.
bool parse_decimal(const char* text, std::size_t length, std::uint64_t limit,
                   std::uint64_t* value) {
    if (length == 0) return false;
    std::uint64_t result = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        const auto digit = static_cast<std::uint64_t>(text[i] - '0');
        if (result > (limit - digit) / 10) return false;
        result = result * 10 + digit;
    }
    *value = result;
    return true;
}

bool device_matches(const char* text, std::size_t length, const MountKey& key) {
    const char* colon = static_cast<const char*>(std::memchr(text, ':', length));
    if (colon == nullptr) return false;
    const auto major_length = static_cast<std::size_t>(colon - text);
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    return parse_decimal(text, major_length, UINT32_MAX, &major) &&
           parse_decimal(colon + 1, length - major_length - 1, UINT32_MAX, &minor) &&
           major == key.device_major && minor == key.device_minor;
}

void copy_field(const MountinfoScan& scan, char* to, std::size_t capacity) {
    if (scan.length >= capacity) {
        to[0] = '\0';
        return;
    }
    std::memcpy(to, scan.text, scan.length);
    to[scan.length] = '\0';
}

void end_field(MountinfoScan* scan) {
    // Bytes past the buffer were counted, not kept.
    const bool whole = scan->length < MountinfoScan::field_capacity;
    if (scan->escape_digits >= 0) scan->line_broken = true;
    if (scan->line_broken || !scan->line_matches) return;
    if (scan->field == 0) {
        std::uint64_t id = 0;
        if (!whole || !parse_decimal(scan->text, scan->length, UINT64_MAX, &id)) {
            scan->line_broken = true;
        } else if (scan->key.has_mount_id && id != scan->key.mount_id) {
            scan->line_matches = false;
        }
    } else if (scan->field == device_field) {
        if (!whole || !device_matches(scan->text, scan->length, scan->key)) {
            scan->line_matches = false;
        }
    } else if (scan->separator_field < 0) {
        // Paths, numbers and options before the optional fields are never "-".
        if (scan->length == 1 && scan->text[0] == '-') scan->separator_field = scan->field;
    } else if (scan->field == scan->separator_field + 1) {
        // A type too long for the buffer is none of those the rule knows.
        copy_field(*scan, scan->fs_type, sizeof scan->fs_type);
    } else if (scan->field == scan->separator_field + 2) {
        copy_field(*scan, scan->source, sizeof scan->source);
    } else if (scan->field == scan->separator_field + 3) {
        copy_field(*scan, scan->super_options, sizeof scan->super_options);
        scan->found = true;
    }
}

void start_line(MountinfoScan* scan) {
    scan->field = 0;
    scan->separator_field = -1;
    scan->line_matches = true;
    scan->line_broken = false;
}

void start_field(MountinfoScan* scan) {
    scan->length = 0;
    scan->escape_digits = -1;
    scan->escape_value = 0;
}

void keep_byte(MountinfoScan* scan, char c) {
    if (scan->length < MountinfoScan::field_capacity) scan->text[scan->length] = c;
    ++scan->length;
}

void add_byte(MountinfoScan* scan, char c) {
    if (scan->escape_digits < 0) {
        if (c == '\\') {
            scan->escape_digits = 0;
            scan->escape_value = 0;
        } else {
            keep_byte(scan, c);
        }
        return;
    }
    if (c < '0' || c > '7') {
        scan->line_broken = true;
        scan->escape_digits = -1;
        return;
    }
    scan->escape_value = scan->escape_value * 8 + static_cast<unsigned>(c - '0');
    if (++scan->escape_digits < 3) return;
    if (scan->escape_value > 0xFF) scan->line_broken = true;
    keep_byte(scan, static_cast<char>(scan->escape_value));
    scan->escape_digits = -1;
}

}  // namespace

void mountinfo_scan_begin(MountinfoScan* scan, const MountKey& key) {
    scan->key = key;
    scan->found = false;
    scan->fs_type[0] = '\0';
    scan->source[0] = '\0';
    scan->super_options[0] = '\0';
    start_line(scan);
    start_field(scan);
}

void mountinfo_scan_feed(MountinfoScan* scan, const char* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count && !scan->found; ++i) {
        const char c = bytes[i];
        if (c == ' ' || c == '\n') {
            end_field(scan);
            start_field(scan);
            if (c == '\n') {
                start_line(scan);
            } else {
                ++scan->field;
            }
        } else {
            add_byte(scan, c);
        }
    }
}

void mountinfo_scan_end(MountinfoScan* scan) {
    if (scan->field > 0 || scan->length > 0) mountinfo_scan_feed(scan, "\n", 1);
}

FuseMountType fuse_mount_type(const char* fs_type) {
    if (std::strcmp(fs_type, "fuse.fusefat") == 0) return FuseMountType::fusefat;
    if (std::strcmp(fs_type, "fuseblk") == 0) return FuseMountType::fuseblk;
    return FuseMountType::other;
}

bool has_mount_option(const char* options, const char* option) {
    const std::size_t length = std::strlen(option);
    for (const char* item = options;; ++item) {
        const char* end = std::strchr(item, ',');
        const std::size_t item_length =
            end != nullptr ? static_cast<std::size_t>(end - item) : std::strlen(item);
        if (item_length == length && std::memcmp(item, option, length) == 0) return true;
        if (end == nullptr) return false;
        item = end;
    }
}

// ---- Boot sectors ----

namespace {

bool text_at(const unsigned char* sector, std::size_t offset, const char* text) {
    return std::memcmp(sector + offset, text, std::strlen(text)) == 0;
}

unsigned little_endian_16(const unsigned char* bytes) {
    return static_cast<unsigned>(bytes[0]) | static_cast<unsigned>(bytes[1]) << 8U;
}

bool is_power_of_two(unsigned value) { return value != 0 && (value & (value - 1)) == 0; }

// Every FAT and exFAT boot sector ends in 0x55 0xAA.
bool has_boot_signature(const unsigned char* sector) {
    return sector[510] == 0x55 && sector[511] == 0xAA;
}

// exFAT keeps the bytes where FAT has its parameter block zero, so a FAT
// volume whose maker wrote "EXFAT" as its name is not taken for one.
bool is_exfat(const unsigned char* sector) {
    if (!text_at(sector, 3, "EXFAT   ")) return false;
    for (std::size_t i = 11; i < 64; ++i) {
        if (sector[i] != 0) return false;
    }
    return true;
}

// The parameter block of every FAT volume, then the type text behind the
// extended boot signature 0x29: at 54 for FAT12 and FAT16, at 82 for FAT32,
// whose 16-bit FAT size is 0.
bool is_fat(const unsigned char* sector) {
    const unsigned bytes_per_sector = little_endian_16(sector + 11);
    if (bytes_per_sector < 512 || bytes_per_sector > 4096 || !is_power_of_two(bytes_per_sector)) {
        return false;
    }
    if (!is_power_of_two(sector[13]) || little_endian_16(sector + 14) == 0 || sector[16] == 0) {
        return false;
    }
    if (sector[38] == 0x29 && (text_at(sector, 54, "FAT12   ") || text_at(sector, 54, "FAT16   ") ||
                               text_at(sector, 54, "FAT     "))) {
        return true;
    }
    return little_endian_16(sector + 22) == 0 && sector[66] == 0x29 &&
           text_at(sector, 82, "FAT32   ");
}

}  // namespace

BootSectorType boot_sector_type(const unsigned char* sector) {
    if (text_at(sector, 3, "NTFS    ")) return BootSectorType::ntfs;
    if (!has_boot_signature(sector)) return BootSectorType::other;
    if (is_exfat(sector)) return BootSectorType::exfat;
    if (is_fat(sector)) return BootSectorType::fat;
    return BootSectorType::other;
}

// ---- udev records ----

namespace {

constexpr char fs_type_key[] = "E:ID_FS_TYPE=";
constexpr std::size_t fs_type_key_length = sizeof fs_type_key - 1;

void end_udev_line(UdevScan* scan) {
    const std::size_t length = scan->length;
    scan->length = 0;
    if (length < fs_type_key_length ||
        std::memcmp(scan->line, fs_type_key, fs_type_key_length) != 0) {
        return;
    }
    scan->done = true;
    // The names compared here fit the buffer; a longer value is none of them.
    const char* value = scan->line + fs_type_key_length;
    const std::size_t value_length = length - fs_type_key_length;
    scan->result = UdevFsType::other;
    if (value_length == 4 && std::memcmp(value, "vfat", 4) == 0) scan->result = UdevFsType::vfat;
    if (value_length == 5 && std::memcmp(value, "exfat", 5) == 0) scan->result = UdevFsType::exfat;
    if (value_length == 4 && std::memcmp(value, "ntfs", 4) == 0) scan->result = UdevFsType::ntfs;
}

}  // namespace

void udev_scan_feed(UdevScan* scan, const char* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count && !scan->done; ++i) {
        if (bytes[i] == '\n') {
            end_udev_line(scan);
            continue;
        }
        if (scan->length < sizeof scan->line) scan->line[scan->length] = bytes[i];
        ++scan->length;
    }
}

void udev_scan_end(UdevScan* scan) {
    if (scan->length > 0) end_udev_line(scan);
}

}  // namespace platform
