// The letter-case facts and rule of real directories on this machine: its
// disk, tmpfs, and file systems mounted through FUSE drivers (as root).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "media.h"
#include "platform/case_rule.h"
#include "platform/linux_case_facts.h"
#include "platform/linux_case_gather.h"

using media::Medium;
using platform::BootSectorType;
using platform::CaseFacts;
using platform::CasefoldFlag;
using platform::CaseRule;
using platform::FactSources;
using platform::FuseMountType;
using platform::ShortAliases;
using platform::UdevFsType;

namespace {

// A descriptor closed when the object goes.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        // A failed open may be stored here as a negative number; tests read it back with get() and
        // assert on it, and nothing is closed.
        if (fd_ >= 0) close(fd_);
    }
    // A copy would hold the same number, and the second destructor would close it again, perhaps
    // after another open had been given it.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// As the rename opens the directory it works in.
int open_directory(const std::string& path) {
    // O_PATH asks for no read permission on the directory itself, only the right to pass through
    // its parents, so even a directory with mode 0311 can be opened by an ordinary user.
    // O_DIRECTORY makes the open fail on anything that is not a directory. The result is -1 on
    // failure.
    return open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// Hands over a null cache pointer; the tests that remember facts between calls go through
// facts_with_cache instead.
CaseFacts gather(int fd, const FactSources& sources = FactSources{}) {
    return platform::gather_case_facts(fd, sources, nullptr);
}

// Returns 0 when statfs fails, so a missing path never equals a real magic number. The cast brings
// f_type to the 32-bit unsigned form that CaseFacts::fs_magic is compared in.
std::uint32_t fs_magic_of(const std::string& path) {
    struct statfs file_system;
    if (statfs(path.c_str(), &file_system) != 0) return 0;
    return static_cast<std::uint32_t>(file_system.f_type);
}

// O_TRUNC drops what an earlier round of a test loop left in the file. A short write counts as
// failure, so a test never goes on with half a table. Mode 0644 lets the unprivileged child read
// the result.
bool write_file(const std::string& path, const std::string& text) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return written;
}

// What the child reports through a pipe: plain bytes.
struct Finding {
    // These fields cross from one process to another as raw memory. Both ends run the same
    // program, so the layout agrees, but a member that owns memory or points to it, such as a
    // std::string, would arrive as an address without meaning.
    CaseFacts facts;
    CaseRule rule;
    ShortAliases aliases;
};

// The facts and rule of `path` as a user without privileges finds them.
struct UnprivilegedLook {
    std::string path;
    FactSources sources;
    // Filled in by look_unprivileged with the write end of its pipe; callers set only the path
    // and, where needed, the sources.
    int pipe_out = -1;
};

// Runs in the child with an UnprivilegedLook as its context. Returns 0 once the whole finding is
// in the pipe, 2 when the directory could not be opened and 3 when the write failed or fell short.
int look_as_child(void* context) {
    const auto* look = static_cast<const UnprivilegedLook*>(context);
    const int fd = open_directory(look->path);
    if (fd < 0) return 2;
    Finding finding;
    finding.facts = gather(fd, look->sources);
    finding.rule = platform::decide_case_rule(finding.facts);
    finding.aliases = platform::decide_short_aliases(finding.facts);
    close(fd);
    // The parent reads only after run_unprivileged has returned, so the finding must fit in the
    // pipe's buffer; a much larger one would block here with nobody reading.
    const bool sent =
        write(look->pipe_out, &finding, sizeof finding) == static_cast<ssize_t>(sizeof finding);
    return sent ? 0 : 3;
}

// False, with the reason in `why`, when the child could not report.
bool look_unprivileged(UnprivilegedLook* look, Finding* finding, std::string* why) {
    int ends[2];
    if (pipe(ends) != 0) {
        *why = "no pipe";
        return false;
    }
    // Changes the caller's object, which is why `look` is not const. The number is good only
    // during this call, since both ends are closed before it returns.
    look->pipe_out = ends[1];
    const int status = media::run_unprivileged(look_as_child, look);
    // The parent must drop its own write end before it reads. Otherwise, after a child that wrote
    // nothing, read would wait for ever instead of returning 0 at the end of the pipe.
    close(ends[1]);
    const bool got =
        read(ends[0], finding, sizeof *finding) == static_cast<ssize_t>(sizeof *finding);
    close(ends[0]);
    // Both checks are needed: a child can fail before it writes, and a read can come up short.
    // After a failure the contents of `finding` mean nothing.
    if (status != 0 || !got) {
        *why = "the child could not look at " + look->path + " (status " + std::to_string(status) +
               ")";
        return false;
    }
    return true;
}

// Asks by two routes: the facts followed by the decision, and the single call that takes only a
// descriptor. Both must say that names differing in case are different names.
TEST(CaseFactsOfRealDirectories, DiskAndTmpfsTellCaseApart) {
    const struct {
        const char* title;
        const char* parent;
    } places[] = {{"disk", "/var/tmp"}, {"tmpfs", "/dev/shm"}};
    for (const auto& place : places) {
        // When /dev/shm is missing, fs_magic_of gives 0, which also differs from TMPFS_MAGIC and
        // skips. The skip leaves the whole test, but the disk comes first in the list and has been
        // checked by then.
        if (std::string(place.title) == "tmpfs" && fs_magic_of(place.parent) != TMPFS_MAGIC) {
            GTEST_SKIP() << place.parent << " is not tmpfs here";
        }
        media::TempDir dir(place.parent);
        ASSERT_FALSE(dir.path().empty()) << place.title;
        Descriptor fd(open_directory(dir.path()));
        ASSERT_GE(fd.get(), 0) << place.title;
        const CaseFacts facts = gather(fd.get());
        // The magic gathered through the descriptor must match the one statfs gives for the path.
        EXPECT_EQ(facts.fs_magic, fs_magic_of(dir.path())) << place.title;
        // Only these file systems have a case-folding flag to read, so for others no value is
        // demanded of the casefold field.
        if (platform::has_casefold_directories(facts.fs_magic)) {
            // The flag was read, and is clear.
            EXPECT_EQ(facts.casefold, CasefoldFlag::unset) << place.title;
        }
        EXPECT_EQ(platform::decide_case_rule(facts), CaseRule::tells_case_apart) << place.title;
        EXPECT_EQ(platform::directory_case_rule(fd.get()), CaseRule::tells_case_apart)
            << place.title;
        EXPECT_EQ(platform::directory_short_aliases(fd.get()), ShortAliases::none) << place.title;
    }
}

// The tests run as root, whom file modes do not stop, so the look has to be made from the
// unprivileged child.
TEST(CaseFactsOfRealDirectories, AFlagThatCannotBeReadIsUnknown) {
    media::TempDir dir("/var/tmp");
    ASSERT_FALSE(dir.path().empty());
    if (!platform::has_casefold_directories(fs_magic_of(dir.path()))) {
        GTEST_SKIP() << "/var/tmp is on a file system without case-folding directories";
    }
    const std::string locked = dir.path() + "/locked";
    // Anyone may pass through, nobody may read it.
    ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);
    // Mode 0311 gives the owner write and search, and everyone else search only. The child can
    // therefore still get an O_PATH descriptor for the directory, and what fails is reading the
    // flag, not the open.
    ASSERT_EQ(mkdir(locked.c_str(), 0311), 0);
    UnprivilegedLook look;
    look.path = locked;
    Finding finding;
    std::string why;
    ASSERT_TRUE(look_unprivileged(&look, &finding, &why)) << why;
    EXPECT_EQ(finding.facts.casefold, CasefoldFlag::unknown);
    // An unknown flag must lead to the same rule as a clear one.
    EXPECT_EQ(finding.rule, CaseRule::tells_case_apart);
}

// Bad descriptors must neither fail loudly nor yield a rule that ignores case: each of them ends
// in tells_case_apart.
TEST(CaseFactsOfRealDirectories, DescriptorsThatSayNothingTellCaseApart) {
    media::TempDir dir("/var/tmp");
    ASSERT_FALSE(dir.path().empty());
    const std::string file = dir.path() + "/FILE";
    ASSERT_TRUE(write_file(file, "x"));
    // Opened directly, because open_directory passes O_DIRECTORY and would refuse a regular file.
    Descriptor regular_file(open(file.c_str(), O_PATH | O_CLOEXEC));
    ASSERT_GE(regular_file.get(), 0);
    // Nothing opens after it, so the number stays unused.
    const int closed = open_directory(dir.path());
    ASSERT_GE(closed, 0);
    close(closed);
    const struct {
        const char* title;
        int fd;
        bool has_type;
    } cases[] = {
        {"no descriptor", -1, false},
        {"a closed descriptor", closed, false},
        {"a file, not a directory", regular_file.get(), true},
    };
    for (const auto& c : cases) {
        const CaseFacts facts = gather(c.fd);
        // A regular file still lies on a file system, so its magic is known although it has no
        // case-folding flag. With -1 or a closed number the magic stays 0.
        EXPECT_EQ(facts.fs_magic != 0, c.has_type) << c.title;
        EXPECT_EQ(facts.casefold, CasefoldFlag::unknown) << c.title;
        EXPECT_EQ(platform::decide_case_rule(facts), CaseRule::tells_case_apart) << c.title;
        EXPECT_EQ(platform::directory_case_rule(c.fd), CaseRule::tells_case_apart) << c.title;
    }
}

// ---- FUSE mounts ----

struct MediumCase {
    Medium medium;
    // The medium above is what gets mounted; this field and the ones after it are the results
    // expected from it.
    FuseMountType mount;
    BootSectorType boot_sector;
    CaseRule rule;
    ShortAliases aliases;
};

// googletest puts the instance name in front, so these cases run as Media/CaseFactsOfFuseMounts.
// The plain TESTs further down with the same name form a separate suite; one suite cannot mix the
// two fixture classes.
class CaseFactsOfFuseMounts : public testing::TestWithParam<MediumCase> {};

TEST_P(CaseFactsOfFuseMounts, FollowTheDriverAndItsDevice) {
    const MediumCase& c = GetParam();
    media::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string mount_point = dir.path() + "/mnt";
    ASSERT_EQ(mkdir(mount_point.c_str(), 0755), 0);
    // Declared after `dir`, so it is destroyed first and the mount is gone before the directory
    // under it is removed.
    media::MediumMount mount(c.medium, mount_point);
    // A machine without this driver, or without the right to mount, skips the case rather than
    // failing it.
    if (!mount.mounted()) GTEST_SKIP() << media::medium_name(c.medium) << ": " << mount.failure();
    const std::string sub = mount_point + "/SUB";
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);

    // The facts belong to the mount, not to the path asked about, so a directory inside must give
    // the same answers as the mount point itself.
    for (const std::string& path : {mount_point, sub}) {
        Descriptor fd(open_directory(path));
        ASSERT_GE(fd.get(), 0) << path;
        const CaseFacts facts = gather(fd.get());
        // Every FUSE driver shows this same magic. What tells them apart are the mount type and
        // the boot sector checked next.
        EXPECT_EQ(facts.fs_magic, static_cast<std::uint32_t>(FUSE_SUPER_MAGIC)) << path;
        EXPECT_EQ(facts.fuse_mount, c.mount) << path;
        EXPECT_EQ(facts.boot_sector, c.boot_sector) << path;
        EXPECT_EQ(platform::decide_case_rule(facts), c.rule) << path;
        EXPECT_EQ(platform::directory_case_rule(fd.get()), c.rule) << path;
        EXPECT_EQ(platform::decide_short_aliases(facts), c.aliases) << path;
        EXPECT_EQ(platform::directory_short_aliases(fd.get()), c.aliases) << path;

        // Found by its device alone, as where statx has no mount id.
        struct stat status;
        ASSERT_EQ(fstat(fd.get(), &status), 0);
        platform::MountKey by_device;
        // st_dev packs both numbers into one value, while the mount table writes them apart:
        // device 8:33 is 2081 in st_dev, 8 * 256 + 33, and is split here into 8 and 33.
        by_device.device_major = major(status.st_dev);
        by_device.device_minor = minor(status.st_dev);
        const platform::FuseFacts fuse = platform::read_fuse_facts(by_device, FactSources{});
        EXPECT_EQ(fuse.mount, c.mount) << path;
        EXPECT_EQ(fuse.boot_sector, c.boot_sector) << path;
    }
}

// The two ntfs3g media differ in how the driver is mounted. Over a loop device the type is fuseblk
// and the boot sector can be read; straight from an image the type is other and there is no device
// to read. The cases where nothing is recognised expect the cautious pair: case told apart, short
// aliases possible.
INSTANTIATE_TEST_SUITE_P(Media, CaseFactsOfFuseMounts,
                         testing::Values(MediumCase{Medium::fusefat,
                                                    FuseMountType::fusefat,
                                                    BootSectorType::unreadable,
                                                    CaseRule::ignores_case_one_rename,
                                                    ShortAliases::none},
                                         MediumCase{Medium::exfat_fuse,
                                                    FuseMountType::fuseblk,
                                                    BootSectorType::exfat,
                                                    CaseRule::ignores_case_one_rename,
                                                    ShortAliases::none},
                                         MediumCase{Medium::ntfs3g_loop,
                                                    FuseMountType::fuseblk,
                                                    BootSectorType::ntfs,
                                                    CaseRule::tells_case_apart,
                                                    ShortAliases::possible},
                                         MediumCase{Medium::ntfs3g_image,
                                                    FuseMountType::other,
                                                    BootSectorType::unreadable,
                                                    CaseRule::tells_case_apart,
                                                    ShortAliases::possible},
                                         MediumCase{Medium::bindfs,
                                                    FuseMountType::other,
                                                    BootSectorType::unreadable,
                                                    CaseRule::tells_case_apart,
                                                    ShortAliases::possible}),
                         [](const testing::TestParamInfo<MediumCase>& param) {
                             // googletest accepts only letters, digits and underscores in these
                             // names and wants each to be unique, so medium_name has to keep to
                             // that for every medium listed above.
                             return std::string(media::medium_name(param.param.medium));
                         });

// The same exFAT medium shows its boot sector when root looks. Here the child may not open the
// device, so the type recorded by udev decides, and the records are made up to try each outcome on
// one mount.
TEST(CaseFactsOfFuseMounts, UdevStandsInForADeviceTheUserCannotRead) {
    media::TempDir dir;
    media::TempDir udev_data;
    ASSERT_FALSE(dir.path().empty());
    ASSERT_FALSE(udev_data.path().empty());
    // The child must be able to pass through both directories, one to reach the mount and the
    // other to read the record.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(udev_data.path().c_str(), 0755), 0);
    const std::string mount_point = dir.path() + "/mnt";
    ASSERT_EQ(mkdir(mount_point.c_str(), 0755), 0);
    media::MediumMount mount(Medium::exfat_fuse, mount_point);
    if (!mount.mounted()) GTEST_SKIP() << "exfat_fuse: " << mount.failure();
    struct stat status;
    ASSERT_EQ(stat(mount_point.c_str(), &status), 0);
    // udev names a block device's record by its numbers: device 7:3 has the file b7:3.
    const std::string record = udev_data.path() + "/b" + std::to_string(major(status.st_dev)) +
                               ":" + std::to_string(minor(status.st_dev));

    const struct {
        const char* title;
        const char* text;  // nullptr: no record
        // A record without a type line and no record at all both count as missing, and so lead to
        // the same rule.
        UdevFsType udev;
        CaseRule rule;
        ShortAliases aliases;
    } cases[] = {
        {"exfat",
         "E:ID_FS_UUID=1234-ABCD\nE:ID_FS_TYPE=exfat\n",
         UdevFsType::exfat,
         CaseRule::ignores_case_one_rename,
         ShortAliases::none},
        {"vfat",
         "E:ID_FS_TYPE=vfat\n",
         UdevFsType::vfat,
         CaseRule::ignores_case_one_rename,
         ShortAliases::possible},
        {"ntfs",
         "E:ID_FS_TYPE=ntfs\n",
         UdevFsType::ntfs,
         CaseRule::tells_case_apart,
         ShortAliases::possible},
        {"no type",
         "E:ID_FS_UUID=1234-ABCD\n",
         UdevFsType::missing,
         CaseRule::tells_case_apart,
         ShortAliases::possible},
        {"no record",
         nullptr,
         UdevFsType::missing,
         CaseRule::tells_case_apart,
         ShortAliases::possible},
    };
    for (const auto& c : cases) {
        // Takes away the record of the round before; without this the last case would still find
        // the text of "no type". In the first round there is nothing to remove and the failure
        // does not matter.
        unlink(record.c_str());
        if (c.text != nullptr) {
            ASSERT_TRUE(write_file(record, c.text)) << c.title;
        }
        UnprivilegedLook look;
        look.path = mount_point;
        look.sources.udev_data = udev_data.path().c_str();
        Finding finding;
        std::string why;
        ASSERT_TRUE(look_unprivileged(&look, &finding, &why)) << c.title << ": " << why;
        EXPECT_EQ(finding.facts.fuse_mount, FuseMountType::fuseblk) << c.title;
        // Shows that the device really was out of reach; had it been read, the udev record would
        // not be what this test exercises.
        EXPECT_EQ(finding.facts.boot_sector, BootSectorType::unreadable) << c.title;
        EXPECT_EQ(finding.facts.udev, c.udev) << c.title;
        EXPECT_EQ(finding.rule, c.rule) << c.title;
        EXPECT_EQ(finding.aliases, c.aliases) << c.title;
    }
}

// The source in the mount table is only text: the device it names is read
// only when it is the one under the mount.
TEST(CaseFactsOfFuseMounts, OnlyTheMountsOwnDeviceIsRead) {
    media::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string mount_point = dir.path() + "/mnt";
    ASSERT_EQ(mkdir(mount_point.c_str(), 0755), 0);
    media::MediumMount mount(Medium::exfat_fuse, mount_point);
    if (!mount.mounted()) GTEST_SKIP() << "exfat_fuse: " << mount.failure();
    const std::string other_image = dir.path() + "/ntfs";
    std::string why;
    // A real NTFS volume, so that reading it by mistake would give ntfs, which differs from both
    // results expected below. -F lets mkntfs format a plain file and -Q makes it quick.
    ASSERT_TRUE(media::make_image(other_image, 16, {"mkntfs", "-F", "-Q"}, &why)) << why;
    media::LoopDevice other_device(other_image);
    ASSERT_FALSE(other_device.path().empty()) << other_device.failure();

    Descriptor fd(open_directory(mount_point));
    ASSERT_GE(fd.get(), 0);
    platform::MountKey key;
    ASSERT_TRUE(platform::mount_key(fd.get(), &key));
    // The table lines written below begin with this id, so the test cannot be set up without it.
    ASSERT_TRUE(key.has_mount_id) << "this kernel's statx gives no mount id";
    // Never created, so no udev record of the real machine can take part.
    const std::string udev_data = dir.path() + "/no-udev";
    const struct {
        const char* title;
        std::string source;
        BootSectorType boot_sector;
    } cases[] = {
        {"the mount's own device", mount.device(), BootSectorType::exfat},
        {"another device", other_device.path(), BootSectorType::unreadable},
        {"an image file", other_image, BootSectorType::unreadable},
        {"a name that is no path", "exfat", BootSectorType::unreadable},
    };
    for (const auto& c : cases) {
        const std::string table = dir.path() + "/mountinfo";
        // Only the source changes between the cases. For mount id 49 on device 7:3 the line reads
        // "49 28 7:3 / <mount point> rw - fuseblk <source> rw": id, parent id, device, root, mount
        // point and options, then after the dash the type, source and super options. The 28 is
        // just a filler for the parent.
        ASSERT_TRUE(write_file(table,
                               std::to_string(key.mount_id) + " 28 " +
                                   std::to_string(key.device_major) + ":" +
                                   std::to_string(key.device_minor) + " / " + mount_point +
                                   " rw - fuseblk " + c.source + " rw\n"));
        FactSources sources;
        sources.mountinfo = table.c_str();
        sources.udev_data = udev_data.c_str();
        const CaseFacts facts = gather(fd.get(), sources);
        EXPECT_EQ(facts.fuse_mount, FuseMountType::fuseblk) << c.title;
        EXPECT_EQ(facts.boot_sector, c.boot_sector) << c.title;
    }
}

// statfs says no more than FUSE, so without its line in the mount table fusefat cannot be told
// from any other driver.
TEST(CaseFactsOfFuseMounts, OnlyTheMountTableNamesTheDriver) {
    media::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string mount_point = dir.path() + "/mnt";
    ASSERT_EQ(mkdir(mount_point.c_str(), 0755), 0);
    media::MediumMount mount(Medium::fusefat, mount_point);
    if (!mount.mounted()) GTEST_SKIP() << "fusefat: " << mount.failure();
    const std::string empty_table = dir.path() + "/empty";
    ASSERT_TRUE(write_file(empty_table, ""));
    const struct {
        const char* title;
        std::string table;
        FuseMountType mount;
    } cases[] = {
        {"the system's table", "/proc/self/mountinfo", FuseMountType::fusefat},
        {"a table without the mount", empty_table, FuseMountType::not_found},
        {"no table", dir.path() + "/missing", FuseMountType::not_found},
    };
    Descriptor fd(open_directory(mount_point));
    ASSERT_GE(fd.get(), 0);
    for (const auto& c : cases) {
        FactSources sources;
        sources.mountinfo = c.table.c_str();
        const CaseFacts facts = gather(fd.get(), sources);
        EXPECT_EQ(facts.fuse_mount, c.mount) << c.title;
        // Compares two truth values: case is ignored exactly when the table named fusefat. In the
        // other two cases the mount is still FAT, yet the rule falls back to telling case apart.
        EXPECT_EQ(platform::decide_case_rule(facts) == CaseRule::ignores_case_one_rename,
                  c.mount == FuseMountType::fusefat)
            << c.title;
    }
}

// ntfs3 ignores case only when its super options say nocase; the real
// driver runs in the kernel tests (tests/kernel), the table here.
TEST(CaseFactsOfNtfs3, TheMountTableSaysNocase) {
    media::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    // Nothing is mounted here. The key is written by hand to match the made-up lines: id 49 in the
    // first field and device 8:33 in the third.
    platform::MountKey key;
    key.device_major = 8;
    key.device_minor = 33;
    key.has_mount_id = true;
    key.mount_id = 49;
    // Ends just after the source, so whatever a case appends becomes the super options.
    const std::string line_start = "49 28 8:33 / /media/DISK rw,relatime - ntfs3 /dev/sdc1 ";
    const struct {
        const char* title;
        std::string text;  // empty: no table at all
        // `absent` means that the mount's line was found and lacks the option; `unknown` means
        // that no line for this mount was found. The line of mount 50 on 8:34 differs from the key
        // in both id and device, so its nocase must not count.
        platform::NocaseOption expected;
    } cases[] = {
        {"nocase among the super options",
         line_start + "rw,uid=0,gid=0,nocase\n",
         platform::NocaseOption::present},
        {"nocase alone", line_start + "nocase\n", platform::NocaseOption::present},
        {"without nocase",
         line_start + "rw,uid=0,gid=0,iocharset=utf8\n",
         platform::NocaseOption::absent},
        {"nocase in the mount options is not the driver's",
         "49 28 8:33 / /media/DISK rw,nocase - ntfs3 /dev/sdc1 rw\n",
         platform::NocaseOption::absent},
        {"another mount's nocase",
         "50 28 8:34 / /mnt rw - ntfs3 /dev/sdc2 rw,nocase\n",
         platform::NocaseOption::unknown},
        {"no table", "", platform::NocaseOption::unknown},
    };
    for (const auto& c : cases) {
        const std::string table = dir.path() + "/mountinfo";
        // Each round starts without a table, so the case with empty text does not see the lines of
        // the one before it.
        unlink(table.c_str());
        if (!c.text.empty()) {
            ASSERT_TRUE(write_file(table, c.text));
        }
        FactSources sources;
        sources.mountinfo = table.c_str();
        EXPECT_EQ(platform::read_nocase_option(key, sources), c.expected) << c.title;
    }
}

// Opens the directory anew for each call and closes it on return. A descriptor kept open, even an
// O_PATH one, would hold the mount busy and stand in the way of unmounting it. Default facts come
// back when the open fails.
CaseFacts facts_with_cache(const std::string& path, platform::FileSystemFactsCache* cache) {
    Descriptor fd(open_directory(path));
    if (fd.get() < 0) return CaseFacts{};
    return platform::gather_case_facts(fd.get(), FactSources{}, cache);
}

CaseRule rule_with_cache(const std::string& path, platform::FileSystemFactsCache* cache) {
    return platform::decide_case_rule(facts_with_cache(path, cache));
}

// Unmounting one driver and mounting another at the same place hands the
// new mount the old one's mount id and device number (seen here with
// fusefat and bindfs): remembered facts must not be taken over.
TEST(FileSystemFactsCache, ANewMountAtTheSamePlaceIsNotTakenForTheOld) {
    // Both orders are tried because the two rules differ: facts wrongly kept would show once as
    // case ignored under bindfs and once as case told apart under fusefat.
    const struct {
        Medium first;
        CaseRule first_rule;
        Medium second;
        CaseRule second_rule;
    } orders[] = {
        {Medium::fusefat,
         CaseRule::ignores_case_one_rename,
         Medium::bindfs,
         CaseRule::tells_case_apart},
        {Medium::bindfs,
         CaseRule::tells_case_apart,
         Medium::fusefat,
         CaseRule::ignores_case_one_rename},
    };
    for (const auto& order : orders) {
        media::TempDir dir;
        ASSERT_FALSE(dir.path().empty());
        const std::string mount_point = dir.path() + "/mnt";
        ASSERT_EQ(mkdir(mount_point.c_str(), 0755), 0);
        // Lives outside the inner block on purpose: it has to outlast the first mount and still
        // hold its facts when the second is asked about.
        platform::FileSystemFactsCache cache;
        {
            media::MediumMount mount(order.first, mount_point);
            if (!mount.mounted()) GTEST_SKIP() << mount.failure();
            EXPECT_EQ(rule_with_cache(mount_point, &cache), order.first_rule);
            // The first call finds an empty cache, while this one comes after it has been filled;
            // the answer must not change.
            EXPECT_EQ(rule_with_cache(mount_point, &cache), order.first_rule);
        }
        // The first mount went with the block above, so the mount point is free again.
        media::MediumMount mount(order.second, mount_point);
        if (!mount.mounted()) GTEST_SKIP() << mount.failure();
        EXPECT_EQ(rule_with_cache(mount_point, &cache), order.second_rule)
            << media::medium_name(order.second) << " after " << media::medium_name(order.first);
    }
}

// Uses one cache for four directories asked in turn, so each question follows one about a
// different place.
TEST(FileSystemFactsCache, FileSystemsInTurnKeepTheirOwnFacts) {
    media::TempDir dir;
    media::TempDir disk("/var/tmp");
    media::TempDir shm("/dev/shm");
    ASSERT_FALSE(dir.path().empty());
    ASSERT_FALSE(disk.path().empty());
    ASSERT_FALSE(shm.path().empty());
    const std::string fat_point = dir.path() + "/fat";
    const std::string bind_point = dir.path() + "/bind";
    ASSERT_EQ(mkdir(fat_point.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(bind_point.c_str(), 0755), 0);
    // Both mounts are declared after `dir`, so they are taken down before the directory that holds
    // their mount points.
    media::MediumMount fat(Medium::fusefat, fat_point);
    if (!fat.mounted()) GTEST_SKIP() << fat.failure();
    media::MediumMount bind(Medium::bindfs, bind_point);
    if (!bind.mounted()) GTEST_SKIP() << bind.failure();
    const struct {
        std::string path;
        CaseRule rule;
    } places[] = {
        {fat_point, CaseRule::ignores_case_one_rename},
        {disk.path(), CaseRule::tells_case_apart},
        {bind_point, CaseRule::tells_case_apart},
        {shm.path(), CaseRule::tells_case_apart},
    };
    platform::FileSystemFactsCache cache;
    // The first round starts with an empty cache; in the next two, each place is asked again after
    // the three others, when facts kept for one could be handed to another.
    for (int round = 0; round < 3; ++round) {
        for (const auto& place : places) {
            const CaseFacts facts = facts_with_cache(place.path, &cache);
            // Compared with a fresh statfs. The fusefat and bindfs mounts share the FUSE magic, so
            // a mix-up between those two would show only in the rule checked next.
            EXPECT_EQ(facts.fs_magic, fs_magic_of(place.path)) << place.path << ", round " << round;
            EXPECT_EQ(platform::decide_case_rule(facts), place.rule)
                << place.path << ", round " << round;
        }
    }
}

}  // namespace
