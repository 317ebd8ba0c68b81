#include <gtest/gtest.h>

#include <cstring>

#include "fake_platform.h"
#include "platform/wildcard.h"

namespace {

TEST(WildcardMatch, Table) {
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    };
    const Case cases[] = {
        {"*", "", true},
        {"*", ".hidden", true},
        {"*.TXT", "readme.txt", true},
        {"*.txt", "README.TXT", true},
        {"*.txt", "readme.txt.bak", false},
        {"?", "", false},
        {"?", "a", true},
        {"?", "ab", false},
        {"??", "\xC3\xA9", true},  // "?" is one byte, not one character
        {"\xC9*", "\xE9", false},  // bytes from 0x80 up match only themselves
        {"[ab]", "[AB]", true},    // brackets are ordinary bytes
        {"[ab]", "a", false},
        {"a*b*c", "aXbYc", true},
        {"a*b*c", "aXbYcZ", false},
        {"*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
        {"README.*", "README", true},  // a trailing ".*" also matches no dot at all
        {"README.*", "README.", true},
        {"README.*", "READMEX", false},
        {"*.*", "noextension", true},
        {"*.*", "", true},
        {"a.b*", "a", false},
        {"x.", "x", false},
        {"x.**", "x", false},  // only a final ".*" may match no dot
        {"x.**", "x.y", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wildcard_match(c.pattern, c.name), c.matches) << c.pattern << " ~ " << c.name;
    }
}

// With 83 and 95 as lead bytes, as in a code page of East Asia: a lead byte
// and the byte after it are one character, which "?" matches whole and
// which matches only itself, its second byte never folded nor taken alone.
TEST(WildcardMatch, TwoByteCharacters) {
    fake::reset({false, false, "\x83\x95"});
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    };
    const Case cases[] = {
        {"?", "\x83\x41", true},
        {"??", "\x83\x41", false},
        {"?.TXT", "\x83\x41.txt", true},
        {"\x83\x41", "\x83\x41", true},
        {"\x83\x61", "\x83\x41", false},  // 83 41 and 83 61 are two characters
        {"\x83\x41", "\x83\x61", false},
        {"*A", "\x83\x41", false},
        {"*a", "\x83\x41", false},
        {"*A\x83\x41", "\x83\x41\x83\x41", false},  // a "*" retries a character further on
        {"*\x83\x41", "x\x83\x41", true},
        {"\x83.*", "\x83", false},  // 83 2E is a character, not a dot
        {"A*", "a\x83", true},      // a lead byte before the end is a byte of its own
        {"*.*", "\x95\\", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wildcard_match(c.pattern, c.name), c.matches) << c.pattern << " ~ " << c.name;
    }
    std::size_t length = 99;
    EXPECT_EQ(search_directory_length("\x95\\*", &length), 1);
    EXPECT_EQ(length, 0U);
    EXPECT_EQ(search_directory_length("D/\x95\\*", &length), 1);
    EXPECT_EQ(length, 2U);
    fake::reset();
}

TEST(CollapseStars, EachRunBecomesOneStarAndMatchesTheSame) {
    struct Case {
        const char* pattern;
        const char* collapsed;
    };
    const Case cases[] = {
        {"", ""},
        {"abc", "abc"},
        {"*", "*"},
        {"***", "*"},
        {"a***b**c", "a*b*c"},
        {"***.TXT", "*.TXT"},
        {"*?**?*", "*?*?*"},
        {"x.*", "x.*"},
        {"x.**", "x.**"},  // "x.*" would also match "x"
        {"x.****", "x.**"},
        {"*.**", "*.**"},
        {"x.**y", "x.*y"},
    };
    const char* names[] = {
        "", "x", "x.", "x.y", "xy", "abc", "aXbYc", "a.TXT", "readme.txt", "ab", "abcd", ".hidden"};
    for (const Case& c : cases) {
        char collapsed[32];
        EXPECT_EQ(collapse_stars(c.pattern, collapsed), std::strlen(c.collapsed)) << c.pattern;
        EXPECT_STREQ(collapsed, c.collapsed) << c.pattern;
        for (const char* name : names) {
            EXPECT_EQ(wildcard_match(collapsed, name), wildcard_match(c.pattern, name))
                << c.pattern << " ~ " << name;
        }
    }
}

TEST(SearchDirectoryLength, OnlySlashPrefixesAndPlainNamesCanBeSearched) {
    struct Case {
        const char* pattern;
        int searchable;
        std::size_t directory_length;
    };
    const Case cases[] = {
        {"*.txt", 1, 0},
        {"dir/*.txt", 1, 4},
        {"/*", 1, 1},
        {"a/b/c*", 1, 4},
        {"a\\b/c*", 1, 4},  // the nearest separator is a "/"
        {"a/b\\c*", 0, 0},  // the nearest is a "\"
        {"C:*", 0, 0},
        {"\\*", 0, 0},
        {"d*r/x", 0, 0},  // a wildcard in the directory part
        {"d?/*", 0, 0},
    };
    for (const Case& c : cases) {
        std::size_t length = 99;
        EXPECT_EQ(search_directory_length(c.pattern, &length), c.searchable) << c.pattern;
        if (c.searchable) {
            EXPECT_EQ(length, c.directory_length) << c.pattern;
        }
    }
}

}  // namespace
