#include <gtest/gtest.h>

#include <cstddef>

#include "fake_platform.h"
#include "names.h"

namespace {

struct FinalNameCase {
    const char* name;
    std::size_t start;
};

void check_final_name_starts(const FinalNameCase* cases, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        EXPECT_EQ(final_name_start(cases[i].name), cases[i].start) << '"' << cases[i].name << '"';
    }
}

TEST(FinalNameStart, AfterTheLastSeparatorThatIsFollowedByMore) {
    fake::reset();
    const FinalNameCase cases[] = {
        {"", 0},
        {"README.TXT", 0},
        {"DOCS/", 0},  // trailing separators belong to the final name
        {"DOCS//", 0},
        {"a/b", 2},
        {"a//b", 3},
        {"a/b/", 2},
        {"./x", 2},
        {"/abc", 1},
        {"/", 1},  // nothing but separators: no final name
        {"//", 2},
        {"C:x", 0},  // a colon is no separator here
        {"a\\b", 0},
    };
    check_final_name_starts(cases, sizeof cases / sizeof cases[0]);
}

TEST(FinalNameStart, WithDriveLettersAndTwoByteCharacters) {
    fake::reset({false, true, "\x81"});
    const FinalNameCase cases[] = {
        {"C:", 2},  // a drive has no final name
        {"C:\\", 3},
        {"C:x", 2},
        {"a\\b", 2},
        {"a\\b:", 4},       // the component ends at a colon: a drive
        {"D\\\x81\\X", 2},  // 0x81 0x5C is one character, not a separator
        {"\x81\\", 0},
        {"A\\\x81", 2},  // a lead byte before the end is a byte of its own
    };
    check_final_name_starts(cases, sizeof cases / sizeof cases[0]);
}

}  // namespace
