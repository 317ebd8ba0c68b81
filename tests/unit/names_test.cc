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

TEST(LengthWithoutTrailingSeparators, LeavesTheSecondByteOfATwoByteCharacter) {
    struct Case {
        bool lead_bytes;  // 0x81 leads a two-byte character, and "\\/:" separate
        const char* name;
        std::size_t length;
    };
    const Case cases[] = {
        {false, "", 0},
        {false, "README.TXT", 10},
        {false, "DOCS/", 4},
        {false, "DOCS//", 4},
        {false, "//", 0},
        {false, "A\\", 2},  // no separator here
        {true, "A\\", 1},
        {true, "A:\\/", 1},
        {true, "NOTE\x81\\", 6},    // 0x81 0x5C is one character
        {true, "NOTE\x81\\\\", 6},  // and the backslash after it a separator
        {true, "\x81\\\x81\\", 4},
        {true, "A\x81", 2},  // a lead byte at the end is a byte of its own
    };
    for (const Case& c : cases) {
        if (c.lead_bytes) {
            fake::reset({false, true, "\x81"});
        } else {
            fake::reset();
        }
        EXPECT_EQ(length_without_trailing_separators(c.name), c.length)
            << '"' << c.name << "\" with lead bytes " << c.lead_bytes;
    }
}

TEST(EndsInSeparator, LooksAtTheLastCharacterOfTheText) {
    struct Case {
        bool lead_bytes;  // 0x81 leads a two-byte character, and "\\/:" separate
        const char* text;
        std::size_t length;  // of the text looked at
        bool ends;
    };
    const Case cases[] = {
        {false, "", 0, false},
        {false, "DOCS/", 5, true},
        {false, "DOCS/", 4, false},
        {false, "DOCS/X", 5, true},  // only the first `length` bytes count
        {false, "A\\", 2, false},
        {true, "A\\", 2, true},
        {true, "C:", 2, true},
        {true, "DATA\x81\\", 6, false},  // 0x81 0x5C is one character
        {true, "DATA\x81\\\\", 7, true},
        {true, "DATA\x81\\X", 6, false},
        {true, "\\\x81", 2, false},  // a lead byte at the end is a byte of its own
    };
    for (const Case& c : cases) {
        if (c.lead_bytes) {
            fake::reset({false, true, "\x81"});
        } else {
            fake::reset();
        }
        EXPECT_EQ(ends_in_separator(c.text, c.length), c.ends)
            << '"' << c.text << "\" at " << c.length << " with lead bytes " << c.lead_bytes;
    }
}

}  // namespace
