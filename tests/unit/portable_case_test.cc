// The letter-case rule of the build that uses POSIX calls alone. Linux has
// no _PC_CASE_SENSITIVE, so there that build leaves every case-only clash
// alone, also where the Linux build knows better (fusefat).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "media.h"
#include "platform/case_rule.h"

namespace {

TEST(PortableCaseRule, EveryDirectoryTellsCaseApartOnLinux) {
    media::TempDir disk("/var/tmp");
    ASSERT_FALSE(disk.path().empty());
    const int disk_fd = open(disk.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(disk_fd, 0);
    EXPECT_EQ(platform::directory_case_rule(disk_fd), platform::CaseRule::tells_case_apart);
    close(disk_fd);

    media::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string mount_point = dir.path() + "/mnt";
    ASSERT_EQ(mkdir(mount_point.c_str(), 0755), 0);
    media::MediumMount fat(media::Medium::fusefat, mount_point);
    if (!fat.mounted()) GTEST_SKIP() << "fusefat: " << fat.failure();
    const int fat_fd = open(mount_point.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fat_fd, 0);
    EXPECT_EQ(platform::directory_case_rule(fat_fd), platform::CaseRule::tells_case_apart);
    close(fat_fd);
}

// No POSIX call names the file system: any directory may find an entry by
// its short alias.
TEST(PortableShortAliases, PossibleInEveryDirectory) {
    media::TempDir disk("/var/tmp");
    ASSERT_FALSE(disk.path().empty());
    const int disk_fd = open(disk.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(disk_fd, 0);
    EXPECT_EQ(platform::directory_short_aliases(disk_fd), platform::ShortAliases::possible);
    close(disk_fd);
}

}  // namespace
