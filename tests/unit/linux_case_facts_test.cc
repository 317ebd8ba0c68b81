// The Linux letter-case rule from its facts, and the readers of the mount
// table, boot sectors and udev records, on input like the system's own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/magic.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "media.h"
#include "platform/linux_case_facts.h"

using platform::BootSectorType;
using platform::CaseFacts;
using platform::CasefoldFlag;
using platform::CaseRule;
using platform::FuseMountType;
using platform::NocaseOption;
using platform::NoReplaceMove;
using platform::ShortAliases;
using platform::UdevFsType;

namespace {

// The tables below expect one of these three outcomes. Facts that are unknown or could not be read
// lead to this one, so doubt about a file system counts as telling case apart.
constexpr CaseRule apart = CaseRule::tells_case_apart;
constexpr CaseRule one_rename = CaseRule::ignores_case_one_rename;
constexpr CaseRule two_renames = CaseRule::ignores_case_two_renames;

// Stands for a known file system outside the case-folding ones: even with CasefoldFlag::set it
// must stay apart.
constexpr std::uint32_t xfs_magic = 0x58465342;
// A number that was read but not recognised. It differs from 0, which the tables use for a failed
// fstatfs: the short-alias table expects none for this value but possible for 0.
constexpr std::uint32_t unknown_magic = 0x12345678;

// Sets only the magic and the flag, so the other facts keep their CaseFacts defaults. The row for
// an ntfs3 mount missing from the table relies on this: it expects apart from the default nocase
// fact.
CaseFacts kernel(std::uint32_t magic, CasefoldFlag flag = CasefoldFlag::unknown) {
    CaseFacts facts;
    facts.fs_magic = magic;
    facts.casefold = flag;
    return facts;
}

// The short-alias table spells this same value out in its ntfs3 row, so a change here has to be
// made there too.
constexpr std::uint32_t ntfs3_magic = 0x7366746e;

// Takes the facts by value and returns the changed copy, so it can be wrapped around a kernel()
// call inside a table row.
CaseFacts with_nocase(CaseFacts facts, NocaseOption option) {
    facts.nocase = option;
    return facts;
}

// The defaults describe a device about which nothing could be learned.
// fuse(FuseMountType::fuseblk) alone therefore tests the fallback, which is apart for the case
// rule and possible for short aliases.
CaseFacts fuse(FuseMountType mount, BootSectorType boot_sector = BootSectorType::unreadable,
               UdevFsType udev = UdevFsType::missing) {
    CaseFacts facts;
    facts.fs_magic = FUSE_SUPER_MAGIC;
    facts.fuse_mount = mount;
    facts.boot_sector = boot_sector;
    facts.udev = udev;
    return facts;
}

// Adds FUSE facts that would give one_rename on a FUSE mount but leaves fs_magic alone. If ext4
// with these facts still comes out apart, the magic was looked at before them.
CaseFacts with_fuse_facts(CaseFacts facts) {
    facts.fuse_mount = FuseMountType::fusefat;
    facts.boot_sector = BootSectorType::exfat;
    facts.udev = UdevFsType::exfat;
    return facts;
}

struct RuleCase {
    const char* title;
    CaseFacts facts;
    CaseRule rule;
};

// The rows fix an order of precedence. The magic comes first; the flag then matters on ext4, f2fs
// and tmpfs, and nocase on ntfs3. On FUSE the mount type comes next, then for fuseblk the boot
// sector, and udev only when that sector is unreadable: a sector of other with udev saying vfat
// stays apart.
TEST(CaseRule, DecidedFromTheFactsAlone) {
    const RuleCase cases[] = {
        {"kernel FAT (vfat, msdos)", kernel(MSDOS_SUPER_MAGIC), two_renames},
        {"kernel exFAT", kernel(EXFAT_SUPER_MAGIC), two_renames},
        {"ext4 case-folding directory", kernel(EXT4_SUPER_MAGIC, CasefoldFlag::set), two_renames},
        {"ext4 directory without the flag", kernel(EXT4_SUPER_MAGIC, CasefoldFlag::unset), apart},
        {"ext4, flag unreadable", kernel(EXT4_SUPER_MAGIC, CasefoldFlag::unknown), apart},
        {"f2fs case-folding directory", kernel(F2FS_SUPER_MAGIC, CasefoldFlag::set), two_renames},
        {"f2fs directory without the flag", kernel(F2FS_SUPER_MAGIC, CasefoldFlag::unset), apart},
        {"tmpfs case-folding directory", kernel(TMPFS_MAGIC, CasefoldFlag::set), two_renames},
        {"tmpfs without the flag", kernel(TMPFS_MAGIC, CasefoldFlag::unset), apart},
        {"tmpfs, flag unreadable", kernel(TMPFS_MAGIC, CasefoldFlag::unknown), apart},
        {"the flag counts only where directories fold case",
         kernel(xfs_magic, CasefoldFlag::set),
         apart},
        {"fusefat", fuse(FuseMountType::fusefat), one_rename},
        {"fuseblk on exFAT", fuse(FuseMountType::fuseblk, BootSectorType::exfat), one_rename},
        {"fuseblk on FAT", fuse(FuseMountType::fuseblk, BootSectorType::fat), one_rename},
        {"fuseblk on NTFS", fuse(FuseMountType::fuseblk, BootSectorType::ntfs), apart},
        {"fuseblk on something else", fuse(FuseMountType::fuseblk, BootSectorType::other), apart},
        {"fuseblk, device unreadable, no udev record", fuse(FuseMountType::fuseblk), apart},
        {"fuseblk, device unreadable, udev says exfat",
         fuse(FuseMountType::fuseblk, BootSectorType::unreadable, UdevFsType::exfat),
         one_rename},
        {"fuseblk, device unreadable, udev says vfat",
         fuse(FuseMountType::fuseblk, BootSectorType::unreadable, UdevFsType::vfat),
         one_rename},
        {"fuseblk, device unreadable, udev says ntfs",
         fuse(FuseMountType::fuseblk, BootSectorType::unreadable, UdevFsType::ntfs),
         apart},
        {"fuseblk, device unreadable, udev says something else",
         fuse(FuseMountType::fuseblk, BootSectorType::unreadable, UdevFsType::other),
         apart},
        {"the device itself outweighs udev",
         fuse(FuseMountType::fuseblk, BootSectorType::ntfs, UdevFsType::exfat),
         apart},
        {"an unknown device outweighs udev",
         fuse(FuseMountType::fuseblk, BootSectorType::other, UdevFsType::vfat),
         apart},
        {"bindfs and other drivers", fuse(FuseMountType::other), apart},
        {"other drivers, whatever their device",
         fuse(FuseMountType::other, BootSectorType::exfat, UdevFsType::exfat),
         apart},
        {"FUSE mount missing from the table", fuse(FuseMountType::not_found), apart},
        {"FUSE facts count only on FUSE", with_fuse_facts(kernel(EXT4_SUPER_MAGIC)), apart},
        {"ntfs3 mounted with nocase",
         with_nocase(kernel(ntfs3_magic), NocaseOption::present),
         two_renames},
        {"ntfs3 without nocase", with_nocase(kernel(ntfs3_magic), NocaseOption::absent), apart},
        {"ntfs3 missing from the mount table", kernel(ntfs3_magic), apart},
        {"nocase counts only on ntfs3",
         with_nocase(kernel(EXT4_SUPER_MAGIC, CasefoldFlag::unset), NocaseOption::present),
         apart},
        {"NFS", kernel(NFS_SUPER_MAGIC), apart},
        // The server decides; where it tells case apart, the second step
        // goes back.
        {"CIFS", kernel(CIFS_SUPER_MAGIC), two_renames},
        {"SMB2", kernel(SMB2_SUPER_MAGIC), two_renames},
        {"SMB", kernel(SMB_SUPER_MAGIC), two_renames},
        {"a share's flag plays no part",
         kernel(SMB2_SUPER_MAGIC, CasefoldFlag::unset),
         two_renames},
        {"unknown file system", kernel(unknown_magic), apart},
        {"fstatfs failed", kernel(0), apart},
    };
    for (const RuleCase& c : cases) {
        // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run names every
        // wrong row by its title.
        EXPECT_EQ(platform::decide_case_rule(c.facts), c.rule) << c.title;
    }
}

// Only the three share types and fusefat leave the default. All the other rows, a failed fstatfs
// and a FUSE mount missing from the table among them, expect exclusive_rename, so here an unknown
// file system does not rule out the move.
TEST(NoReplaceMove, AShareTakesLinksAndFusefatNoMoveAtAll) {
    const struct {
        const char* title;
        CaseFacts facts;
        NoReplaceMove move;
    } cases[] = {
        {"SMB2", kernel(SMB2_SUPER_MAGIC), NoReplaceMove::link_checked_on_server},
        {"CIFS", kernel(CIFS_SUPER_MAGIC), NoReplaceMove::link_checked_on_server},
        {"SMB", kernel(SMB_SUPER_MAGIC), NoReplaceMove::link_checked_on_server},
        // The kernel's NFS client refuses the flag itself (EINVAL), and the
        // links that follow are the server's own.
        {"NFS", kernel(NFS_SUPER_MAGIC), NoReplaceMove::exclusive_rename},
        {"ext4", kernel(EXT4_SUPER_MAGIC, CasefoldFlag::set), NoReplaceMove::exclusive_rename},
        {"kernel FAT", kernel(MSDOS_SUPER_MAGIC), NoReplaceMove::exclusive_rename},
        {"ntfs3 with nocase",
         with_nocase(kernel(ntfs3_magic), NocaseOption::present),
         NoReplaceMove::exclusive_rename},
        {"FUSE", fuse(FuseMountType::other), NoReplaceMove::exclusive_rename},
        {"fusefat", fuse(FuseMountType::fusefat), NoReplaceMove::none_driver_damages_medium},
        // exfat-fuse and ntfs-3g keep their media whole.
        {"fuseblk", fuse(FuseMountType::fuseblk), NoReplaceMove::exclusive_rename},
        {"FUSE not in the mount table",
         fuse(FuseMountType::not_found),
         NoReplaceMove::exclusive_rename},
        // Only FUSE reports its driver: a kernel type with that fact beside
        // it is not fusefat.
        {"kernel FAT with a stray driver fact",
         [] {
             // Built in a lambda called on the spot because kernel() cannot set fuse_mount.
             // with_fuse_facts would also change the boot sector and udev facts, while this row is
             // about the driver alone.
             CaseFacts facts = kernel(MSDOS_SUPER_MAGIC);
             facts.fuse_mount = FuseMountType::fusefat;
             return facts;
         }(),
         NoReplaceMove::exclusive_rename},
        {"fstatfs failed", kernel(0), NoReplaceMove::exclusive_rename},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::decide_no_replace_move(c.facts), c.move) << c.title;
    }
}

// The short-alias test needs its own stray fact. There fusefat gives none, the same answer as
// ext4, so with_fuse_facts would show nothing; other gives possible on FUSE, so ext4 staying at
// none shows that the fact was ignored.
CaseFacts with_unknown_driver(CaseFacts facts) {
    facts.fuse_mount = FuseMountType::other;
    return facts;
}

struct AliasCase {
    const char* title;
    CaseFacts facts;
    ShortAliases aliases;
};

constexpr ShortAliases none = ShortAliases::none;
constexpr ShortAliases possible = ShortAliases::possible;

// Doubt leans the opposite way from the case rule: a failed fstatfs, a FUSE mount missing from the
// table and a fuseblk device with neither a readable sector nor a udev record all expect possible.
// A type that was read but is not a known one expects none, be it the magic, the boot sector or
// the udev type.
TEST(ShortAliases, DecidedFromTheFactsOfTheFileSystem) {
    const AliasCase cases[] = {
        {"kernel FAT (vfat, msdos)", kernel(MSDOS_SUPER_MAGIC), possible},
        {"ntfs3", kernel(0x7366746e), possible},
        {"the older kernel NTFS driver", kernel(0x5346544e), possible},
        {"kernel exFAT", kernel(EXFAT_SUPER_MAGIC), none},
        {"ext4", kernel(EXT4_SUPER_MAGIC), none},
        {"ext4 case-folding directory", kernel(EXT4_SUPER_MAGIC, CasefoldFlag::set), none},
        {"tmpfs", kernel(TMPFS_MAGIC), none},
        {"xfs", kernel(xfs_magic), none},
        {"unknown file system", kernel(unknown_magic), none},
        {"fstatfs failed", kernel(0), possible},
        {"NFS", kernel(NFS_SUPER_MAGIC), possible},
        {"CIFS", kernel(CIFS_SUPER_MAGIC), possible},
        {"SMB2", kernel(SMB2_SUPER_MAGIC), possible},
        {"SMB", kernel(SMB_SUPER_MAGIC), possible},
        {"9p", kernel(V9FS_MAGIC), possible},
        {"fusefat", fuse(FuseMountType::fusefat), none},
        {"fusefat, whatever its device",
         fuse(FuseMountType::fusefat, BootSectorType::ntfs, UdevFsType::ntfs),
         none},
        {"fuseblk on NTFS (ntfs-3g)", fuse(FuseMountType::fuseblk, BootSectorType::ntfs), possible},
        {"fuseblk on FAT", fuse(FuseMountType::fuseblk, BootSectorType::fat), possible},
        {"fuseblk on exFAT", fuse(FuseMountType::fuseblk, BootSectorType::exfat), none},
        {"fuseblk on something else", fuse(FuseMountType::fuseblk, BootSectorType::other), none},
        {"fuseblk, device unreadable, udev says ntfs",
         fuse(FuseMountType::fuseblk, BootSectorType::unreadable, UdevFsType::ntfs),
         possible},
        {"fuseblk, device unreadable, udev says vfat",
         fuse(FuseMountType::fuseblk, BootSectorType::unreadable, UdevFsType::vfat),
         possible},
        {"fuseblk, device unreadable, udev says exfat",
         fuse(FuseMountType::fuseblk, BootSectorType::unreadable, UdevFsType::exfat),
         none},
        {"fuseblk, device unreadable, udev says something else",
         fuse(FuseMountType::fuseblk, BootSectorType::unreadable, UdevFsType::other),
         none},
        {"fuseblk, device unreadable, no udev record", fuse(FuseMountType::fuseblk), possible},
        {"the device itself outweighs udev",
         fuse(FuseMountType::fuseblk, BootSectorType::exfat, UdevFsType::ntfs),
         none},
        {"other drivers (ntfs-3g on an image file, bindfs)", fuse(FuseMountType::other), possible},
        {"other drivers, whatever their device",
         fuse(FuseMountType::other, BootSectorType::exfat, UdevFsType::exfat),
         possible},
        {"FUSE mount missing from the table", fuse(FuseMountType::not_found), possible},
        {"FUSE facts count only on FUSE", with_unknown_driver(kernel(EXT4_SUPER_MAGIC)), none},
    };
    for (const AliasCase& c : cases) {
        EXPECT_EQ(platform::decide_short_aliases(c.facts), c.aliases) << c.title;
    }
}

// ---- The mount table ----

const std::string root_line =
    "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw,discard,no_prefetch_block_bitmaps\n";
const std::string shm_line = "26 24 0:24 / /dev/shm rw,relatime - tmpfs tmpfs rw,size=24680648k\n";
// The table writes a space inside a field as a backslash and the octal digits 040, since plain
// spaces separate the fields. The doubled backslash in the source puts a single one in the text.
const std::string fusefat_line =
    "46 28 0:41 / /tmp/pc\\040probe/m1 rw,nosuid,nodev,relatime - fuse.fusefat fusefat "
    "rw,user_id=0,group_id=0\n";
// Carries two optional fields, shared:120 and master:3, where the other lines have none. The type
// therefore cannot be found by counting fields from the start, only by looking for the lone
// hyphen.
const std::string exfat_line =
    "47 28 7:0 / /media/USB\\040STICK rw,nosuid,nodev,relatime shared:120 master:3 - fuseblk "
    "/dev/loop0 rw,user_id=0,group_id=0,default_permissions,allow_other,blksize=4096\n";
// Here the escape stands in the source field, which the scan hands back, so it must come out
// decoded as "/srv/disk one.img".
const std::string ntfs_image_line =
    "48 28 0:42 / /mnt/ntfs rw,relatime - fuse /srv/disk\\040one.img "
    "rw,user_id=0,group_id=0,allow_other\n";
// nocase is the last item before the line feed, so a scan that dropped the end of the last field
// would lose the very option the case rule depends on.
const std::string ntfs3_line =
    "49 28 8:33 / /media/DISK rw,relatime - ntfs3 /dev/sdc1 "
    "rw,uid=0,gid=0,iocharset=utf8,nocase\n";
// The wanted line mostly comes after others, so what the scan gathered from one line must not leak
// into the next.
const std::string table =
    root_line + shm_line + fusefat_line + exfat_line + ntfs_image_line + ntfs3_line;

// With a mount id in the key, the id and the device must both fit one line. by_id(47, 0, 41) finds
// nothing: 47 is the line of device 7:0, and 0:41 belongs to 46.
platform::MountKey by_id(std::uint64_t id, unsigned major, unsigned minor) {
    platform::MountKey key;
    key.device_major = major;
    key.device_minor = minor;
    key.has_mount_id = true;
    key.mount_id = id;
    return key;
}

// Leaves has_mount_id at its default, which the tests expect to mean that the device numbers alone
// choose the line.
platform::MountKey by_device(unsigned major, unsigned minor) {
    platform::MountKey key;
    key.device_major = major;
    key.device_minor = minor;
    return key;
}

struct MountinfoCase {
    const char* title;
    std::string text;
    platform::MountKey key;
    // When false, the loop compares neither the type nor the source, so the empty strings in those
    // rows are only placeholders.
    bool found;
    std::string fs_type;
    std::string source;
    // Checked where given.
    const char* super_options = nullptr;
};

std::vector<MountinfoCase> mountinfo_cases() {
    // Far longer than the largest fixed piece of 4097 bytes, so the field runs across many calls.
    // One row puts it on the wanted line, where the options must come back empty rather than cut
    // off before nocase; another puts it on a line that has to be passed over.
    const std::string long_options(100000, 'o');
    // The mount point is not handed back, so its length must not matter: a wanted line with this
    // path is still found, type and source included.
    const std::string long_path = "/" + std::string(20000, 'p');
    // Too long for the source buffer, yet the mount still counts as found, with an empty source.
    // An overlong mount id or device number is treated differently: without it the line cannot be
    // matched, so nothing is found.
    const std::string long_source = "/dev/" + std::string(5000, 's');
    // Several rows would pass by accident with a careless reader. Octal 564 is 372, and cut to one
    // byte that is 116, the letter t, which would complete "fuse.fusefat"; the line must be
    // refused instead. Id 4 with device 0:4 is a prefix of 46 and 0:41 and must not match. Five
    // thousand zeros before 46 still make the number 46, but the field is too long to be read.
    return {
        {"by mount id",
         table,
         by_id(46, 0, 41),
         true,
         "fuse.fusefat",
         "fusefat",
         "rw,user_id=0,group_id=0"},
        {"super options, the last field",
         table,
         by_id(49, 8, 33),
         true,
         "ntfs3",
         "/dev/sdc1",
         "rw,uid=0,gid=0,iocharset=utf8,nocase"},
        {"escaped super options",
         "55 28 8:34 / /mnt rw - ntfs3 /dev/sdc2 rw,iocharset=a\\040b,nocase\n",
         by_id(55, 8, 34),
         true,
         "ntfs3",
         "/dev/sdc2",
         "rw,iocharset=a b,nocase"},
        {"super options longer than the buffer are left empty",
         "56 28 8:35 / /mnt rw - ntfs3 /dev/sdc3 rw," + long_options + ",nocase\n" + root_line,
         by_id(56, 8, 35),
         true,
         "ntfs3",
         "/dev/sdc3",
         ""},
        {"a line without its super options is not taken",
         "46 28 0:41 / /mnt rw - fuse.fusefat fusefat\n" + root_line,
         by_id(46, 0, 41),
         false,
         "",
         ""},
        {"by device alone", table, by_device(7, 0), true, "fuseblk", "/dev/loop0"},
        {"optional fields before the separator",
         table,
         by_id(47, 7, 0),
         true,
         "fuseblk",
         "/dev/loop0"},
        {"escaped source", table, by_id(48, 0, 42), true, "fuse", "/srv/disk one.img"},
        {"mount id and device must both match", table, by_id(47, 0, 41), false, "", ""},
        {"numbers compared whole, not as prefixes", table, by_id(4, 0, 4), false, "", ""},
        {"device numbers compared whole", table, by_device(0, 4), false, "", ""},
        {"no such mount", table, by_id(99, 0, 99), false, "", ""},
        {"an escaped ' - ' in a path is no separator",
         "50 28 0:50 / /mnt/a\\040-\\040b rw - fuse.fusefat fusefat rw\n",
         by_id(50, 0, 50),
         true,
         "fuse.fusefat",
         "fusefat"},
        {"a last line without a line feed",
         root_line + "51 28 0:51 / /mnt rw - fuseblk /dev/sdb1 rw",
         by_id(51, 0, 51),
         true,
         "fuseblk",
         "/dev/sdb1"},
        {"a line cut short is not taken",
         "46 28 0:41 / /mnt rw,relatime\n" + root_line,
         by_id(46, 0, 41),
         false,
         "",
         ""},
        {"a line without its source is not taken",
         "46 28 0:41 / /mnt rw - fuse.fusefat\n" + root_line,
         by_id(46, 0, 41),
         false,
         "",
         ""},
        {"a malformed escape spoils only its line",
         "46 28 0:41 / /mnt\\04x rw - fuse.fusefat fusefat rw\n" + fusefat_line,
         by_device(0, 41),
         true,
         "fuse.fusefat",
         "fusefat"},
        {"a damaged type is not taken for a known one",
         "46 28 0:41 / /mnt rw - fuse.fusefat\\04 fusefat rw\n",
         by_id(46, 0, 41),
         false,
         "",
         ""},
        {"an escape beyond a byte is no byte",
         "46 28 0:41 / /mnt rw - fuse.fusefa\\564 fusefat rw\n",
         by_id(46, 0, 41),
         false,
         "",
         ""},
        {"a mount id longer than the buffer is not read",
         std::string(5000, '0') + fusefat_line,
         by_id(46, 0, 41),
         false,
         "",
         ""},
        {"a device longer than the buffer is not read",
         "46 28 0:" + std::string(5000, '0') + "41 / /mnt rw - fuse.fusefat fusefat rw\n",
         by_id(46, 0, 41),
         false,
         "",
         ""},
        {"a long line before the wanted one",
         "30 28 0:60 / /mnt/o rw - overlay overlay rw," + long_options + "\n" + fusefat_line,
         by_id(46, 0, 41),
         true,
         "fuse.fusefat",
         "fusefat"},
        {"the wanted line after a long mount point",
         "52 28 0:52 / " + long_path + " rw - fuse.fusefat fusefat rw\n",
         by_id(52, 0, 52),
         true,
         "fuse.fusefat",
         "fusefat"},
        {"a source longer than the buffer is left empty",
         "53 28 8:17 / /mnt rw - fuseblk " + long_source + " rw\n" + root_line,
         by_id(53, 8, 17),
         true,
         "fuseblk",
         ""},
        {"a long line that is not wanted is passed whole",
         "54 28 0:54 / " + long_path + " rw - fuse.fusefat fusefat rw\n" + root_line,
         by_id(28, 254, 0),
         true,
         "ext4",
         "/dev/vda"},
    };
}

TEST(Mountinfo, FindsTheLineOfTheMountInPiecesOfAnySize) {
    // Size 1 splits every number, escape and separator; 4095 to 4097 put the cuts just before, at
    // and just after 4096 bytes; SIZE_MAX hands over the whole text in one call. The result must
    // be the same for all of them.
    const std::size_t piece_sizes[] = {1, 2, 3, 7, 64, 4095, 4096, 4097, SIZE_MAX};
    for (const MountinfoCase& c : mountinfo_cases()) {
        for (const std::size_t piece : piece_sizes) {
            platform::MountinfoScan scan;
            // Each run starts a fresh scan and gives it the key before the first bytes, because
            // lines are matched while they are being fed.
            platform::mountinfo_scan_begin(&scan, c.key);
            // With a piece of SIZE_MAX the first step takes at from 0 to SIZE_MAX, which ends the
            // loop without wrapping round.
            for (std::size_t at = 0; at < c.text.size(); at += piece) {
                const std::size_t count = std::min(piece, c.text.size() - at);
                platform::mountinfo_scan_feed(&scan, c.text.data() + at, count);
            }
            // The scan learns only here that no more bytes will come. The row whose last line has
            // no line feed depends on it.
            platform::mountinfo_scan_end(&scan);
            const std::string where = std::string(c.title) + ", pieces of " + std::to_string(piece);
            // ASSERT, because the fields compared below mean nothing if the wrong answer about the
            // match came back. It ends the whole test at the first such mismatch.
            ASSERT_EQ(scan.found, c.found) << where;
            if (!c.found) continue;
            EXPECT_EQ(std::string(scan.fs_type), c.fs_type) << where;
            EXPECT_EQ(std::string(scan.source), c.source) << where;
            // Null means the row does not check the options, and it must not reach the string
            // comparison, which would read through it. An empty string is a real expectation:
            // options too long to keep.
            if (c.super_options != nullptr) {
                EXPECT_EQ(std::string(scan.super_options), c.super_options) << where;
            }
        }
    }
}

// Names are compared whole: "fuse.fusefatx" and "fuseblk.exfat" begin like known types but must
// give other.
TEST(Mountinfo, TypesOfFuseMounts) {
    const struct {
        const char* fs_type;
        FuseMountType expected;
    } cases[] = {
        {"fuse.fusefat", FuseMountType::fusefat},
        {"fuseblk", FuseMountType::fuseblk},
        {"fuse", FuseMountType::other},  // bindfs, ntfs-3g on an image file
        {"fuse.bindfs", FuseMountType::other},
        {"fuse.sshfs", FuseMountType::other},
        {"fuse.fusefatx", FuseMountType::other},
        {"fuseblk.exfat", FuseMountType::other},
        {"", FuseMountType::other},  // longer than the buffer
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::fuse_mount_type(c.fs_type), c.expected) << c.fs_type;
    }
}

// An option counts only if the text between two commas, or between a comma and an end, is exactly
// the name. A plain substring search would wrongly accept "nocasefold", "xnocase", "nocase=1" and
// "iocharset=nocase".
TEST(Mountinfo, MountOptionsAreWholeItems) {
    const struct {
        const char* options;
        bool has_nocase;
    } cases[] = {
        {"rw,uid=0,gid=0,iocharset=utf8,nocase", true},
        {"nocase", true},
        {"nocase,rw", true},
        {"rw,nocase,acl", true},
        {"rw,acl", false},
        {"rw,nocasefold", false},
        {"rw,xnocase", false},
        {"rw,nocase=1", false},
        {"rw,iocharset=nocase", false},
        {"", false},  // none, or longer than the buffer
        {",", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::has_mount_option(c.options, "nocase"), c.has_nocase) << c.options;
    }
}

// ---- Boot sectors ----

// The first sector of a real file system, made by its own tool.
class BootSectors {
public:
    // Empty, with `why` set, when the tool is missing or failed.
    std::vector<unsigned char> of(const std::vector<std::string>& command, std::string* why) {
        // The cache key is the program and its third word, if there is one: "mkfs.fat", "-F", "12"
        // becomes "mkfs.fat12", and "mkfs.exfat" stays as it is. Two commands that differ only
        // elsewhere would share one sector, so a new command must differ in one of these two
        // words.
        const std::string key = command.at(0) + (command.size() > 2 ? command[2] : "");
        auto known = made_.find(key);
        // Returned by value, so the patches a test writes into its sector do not reach the cached
        // one.
        if (known != made_.end()) return known->second;
        std::vector<unsigned char> sector = make(command, why);
        // Only a success is remembered; after a failure the next call with this command runs the
        // tool again and sets `why` anew.
        if (!sector.empty()) made_[key] = sector;
        return sector;
    }

private:
    std::vector<unsigned char> make(const std::vector<std::string>& command, std::string* why) {
        if (dir_.path().empty()) {
            *why = "no temporary directory";
            return {};
        }
        // The number grows with each cached sector, so every kind that succeeds leaves its own
        // image file. A failed attempt does not raise it, and the next image takes the same name.
        const std::string image = dir_.path() + "/image" + std::to_string(made_.size());
        if (!media::make_image(image, 40, command, why)) return {};
        std::vector<unsigned char> sector(platform::boot_sector_size);
        const int fd = open(image.c_str(), O_RDONLY | O_CLOEXEC);
        // pread is reached only with a valid descriptor, and a short read counts as a failure, so
        // a returned sector always holds the full boot_sector_size bytes.
        const bool read_whole = fd >= 0 && pread(fd, sector.data(), sector.size(), 0) ==
                                               static_cast<ssize_t>(sector.size());
        if (fd >= 0) close(fd);
        if (!read_whole) *why = "could not read " + image;
        return read_whole ? sector : std::vector<unsigned char>{};
    }

    media::TempDir dir_;
    std::map<std::string, std::vector<unsigned char>> made_;
};

// Overwrites the bytes from `offset` on. The length of `bytes` decides how many are written, zero
// bytes included.
struct Patch {
    std::size_t offset;
    std::string bytes;
};

struct BootSectorCase {
    const char* title;
    std::vector<std::string> maker;
    std::vector<Patch> patches;
    BootSectorType expected;
};

// Each row starts from a sector the real tool wrote and changes at most one field, so a wrong
// answer points at the check for that field.
TEST(BootSector, TellsTheFileSystemsOfRealImages) {
    const std::vector<std::string> fat12 = {"mkfs.fat", "-F", "12"};
    const std::vector<std::string> fat16 = {"mkfs.fat", "-F", "16"};
    const std::vector<std::string> fat32 = {"mkfs.fat", "-F", "32"};
    const std::vector<std::string> exfat = {"mkfs.exfat"};
    const std::vector<std::string> ntfs = {"mkntfs", "-F", "-Q"};
    const std::vector<std::string> ext4 = {"mkfs.ext4", "-q", "-F"};
    // Built from a count and a character: the literal "\0" would be read as a C string and give an
    // empty patch that changes nothing.
    const std::string zero(1, '\0');
    // The patched values break rules of the formats. Sectors per cluster must be a power of two,
    // so 3 is refused; the 16-bit FAT size at offset 22 must be zero on FAT32; offset 40 lies in
    // the area exFAT keeps zero where FAT has its parameter block. The maker's name at offset 3 is
    // free text on FAT, so "EXFAT   " there must not change the answer.
    const BootSectorCase cases[] = {
        {"FAT12", fat12, {}, BootSectorType::fat},
        {"FAT16", fat16, {}, BootSectorType::fat},
        {"FAT32", fat32, {}, BootSectorType::fat},
        {"exFAT", exfat, {}, BootSectorType::exfat},
        {"NTFS", ntfs, {}, BootSectorType::ntfs},
        {"ext4 (an empty first sector)", ext4, {}, BootSectorType::other},
        {"FAT16 named as generic FAT", fat16, {{54, "FAT     "}}, BootSectorType::fat},
        {"FAT without the boot signature", fat16, {{510, zero + zero}}, BootSectorType::other},
        {"FAT with no bytes per sector", fat12, {{11, zero + zero}}, BootSectorType::other},
        {"FAT with 3 sectors per cluster", fat16, {{13, "\x03"}}, BootSectorType::other},
        {"FAT without reserved sectors", fat16, {{14, zero + zero}}, BootSectorType::other},
        {"FAT without FATs", fat32, {{16, zero}}, BootSectorType::other},
        {"FAT16 without extended boot signature", fat16, {{38, zero}}, BootSectorType::other},
        {"FAT32 without extended boot signature", fat32, {{66, zero}}, BootSectorType::other},
        {"FAT32 with a 16-bit FAT size", fat32, {{22, "\x10"}}, BootSectorType::other},
        {"FAT32 type text at the FAT16 place", fat16, {{54, "FAT32   "}}, BootSectorType::other},
        {"FAT named EXFAT by its maker", fat16, {{3, "EXFAT   "}}, BootSectorType::fat},
        {"exFAT with a parameter block", exfat, {{40, "\x01"}}, BootSectorType::other},
        {"exFAT without the boot signature", exfat, {{511, zero}}, BootSectorType::other},
    };
    // Shared by all rows, so the three rows made with the FAT12 or FAT32 command, for instance,
    // run it once and then patch copies.
    BootSectors sectors;
    for (const BootSectorCase& c : cases) {
        std::string why;
        std::vector<unsigned char> sector = sectors.of(c.maker, &why);
        // The skip leaves the test at the first tool that is missing, so the rows after it are not
        // checked either; mismatches already reported by earlier rows still count.
        if (sector.empty()) GTEST_SKIP() << c.title << ": " << why;
        for (const Patch& patch : c.patches) {
            for (std::size_t i = 0; i < patch.bytes.size(); ++i) {
                // at() throws if a patch runs past the end of the sector, so a mistyped offset
                // shows up instead of writing elsewhere.
                sector.at(patch.offset + i) = static_cast<unsigned char>(patch.bytes[i]);
            }
        }
        // Only a pointer is passed, without a length; the sector from BootSectors has the
        // boot_sector_size bytes that go with it.
        EXPECT_EQ(platform::boot_sector_type(sector.data()), c.expected) << c.title;
    }
}

// ---- udev records ----

struct UdevCase {
    const char* title;
    std::string record;
    // missing means the record has no type line, other that it has one with a type not known here.
    // The short-alias table depends on the difference: with an unreadable device, missing gives
    // possible and other gives none.
    UdevFsType expected;
};

TEST(UdevRecord, ReadsTheFileSystemType) {
    // Surrounds the type with lines of other kinds and with keys that also begin with "E:ID_FS_",
    // so neither the first property nor a shared prefix may be taken for the type.
    const std::string head =
        "S:disk/by-uuid/1234-ABCD\nS:disk/by-label/STICK\nW:3\nI:123456789\n"
        "E:ID_FS_UUID=1234-ABCD\nE:ID_FS_UUID_ENC=1234-ABCD\nE:ID_FS_VERSION=FAT32\n";
    const std::string tail = "E:ID_FS_USAGE=filesystem\nG:systemd\n";
    // Longer than the 200-odd bytes that already overflow the type buffer, and followed by a type
    // line: the scan must drop this line and start afresh at its line feed.
    const std::string long_line = "E:ID_MODEL=" + std::string(5000, 'x') + "\n";
    // Overlong and near-miss values must not be shortened into known ones: "exfat" followed by 200
    // more letters gives other, not exfat. Text that looks like a type line but stands in the
    // middle of another line gives missing, since only a line feed or the start of the record
    // begins a line.
    const UdevCase cases[] = {
        {"vfat", head + "E:ID_FS_TYPE=vfat\n" + tail, UdevFsType::vfat},
        {"exfat", head + "E:ID_FS_TYPE=exfat\n" + tail, UdevFsType::exfat},
        {"ntfs", head + "E:ID_FS_TYPE=ntfs\n" + tail, UdevFsType::ntfs},
        {"ntfs-3g", head + "E:ID_FS_TYPE=ntfs-3g\n" + tail, UdevFsType::other},
        {"empty type", head + "E:ID_FS_TYPE=\n" + tail, UdevFsType::other},
        {"a longer name", head + "E:ID_FS_TYPE=vfat2\n" + tail, UdevFsType::other},
        {"no type", head + tail, UdevFsType::missing},
        {"empty record", "", UdevFsType::missing},
        {"a key that only begins alike",
         head + "E:ID_FS_TYPE_X=vfat\n" + tail,
         UdevFsType::missing},
        {"a value that only begins alike", head + "E:ID_FS_TYPE=vfatx\n", UdevFsType::other},
        {"last line without a line feed", head + "E:ID_FS_TYPE=exfat", UdevFsType::exfat},
        {"after a long line", long_line + "E:ID_FS_TYPE=vfat\n", UdevFsType::vfat},
        {"the tail of a long line is no line of its own",
         "E:ID_MODEL=" + std::string(100, 'x') + "E:ID_FS_TYPE=vfat\n",
         UdevFsType::missing},
        {"a type longer than the buffer",
         "E:ID_FS_TYPE=exfat" + std::string(200, 'x') + "\n",
         UdevFsType::other},
        {"the first type counts", "E:ID_FS_TYPE=ntfs\nE:ID_FS_TYPE=vfat\n", UdevFsType::ntfs},
    };
    for (const UdevCase& c : cases) {
        // The last size is larger than the record, so it is fed in one call. The list needs
        // elements of one type, which is why 1 and 5 are written as std::size_t.
        for (const std::size_t piece : {std::size_t{1}, std::size_t{5}, c.record.size() + 1}) {
            // Unlike MountinfoScan, this needs no begin call: a newly made scan is ready to be
            // fed. It has to be new for each run, or the first type found earlier would stand.
            platform::UdevScan scan;
            // An empty record is never fed at all, so udev_scan_end alone must yield missing.
            for (std::size_t at = 0; at < c.record.size(); at += piece) {
                platform::udev_scan_feed(
                    &scan, c.record.data() + at, std::min(piece, c.record.size() - at));
            }
            // Finishes a last line without a line feed; in the row ending in "E:ID_FS_TYPE=exfat"
            // the value is known to be complete only at this call, so the result is read after it.
            platform::udev_scan_end(&scan);
            EXPECT_EQ(scan.result, c.expected) << c.title << ", pieces of " << piece;
        }
    }
}

}  // namespace
