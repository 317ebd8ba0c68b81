// Which final names could be short aliases, and the names of a listing
// that tell an alias from an entry's own name.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "failing_memory.h"
#include "platform/short_alias.h"

using platform::Listed;
using platform::ListedShortNames;

namespace {

bool could_be_alias(const std::string& name) {
    return platform::could_be_short_alias(name.data(), name.size());
}

TEST(CouldBeShortAlias, TheFormsThatSystemsMakeAndNoOthers) {
    const struct {
        const char* name;
        bool could_be;
    } cases[] = {
        // The forms made by Linux's vfat and Windows: six characters and a
        // numeric tail, two characters, four hex digits and a tail; Wine's.
        {"NAMEWI~1.TXT", true},
        {"LONGDI~1", true},
        {"NAMEWI~9.TXT", true},
        {"NAME~10.TXT", true},
        {"NA3F2B~1.TXT", true},
        {"LONGF~AB.TXT", true},
        {"A~1.TXT", true},
        {"~", true},
        {"~1.T", true},
        {"ABC.~1", true},
        {"lowren~.000", true},
        // Looked up without regard to case, so any case could name one.
        {"namewi~1.txt", true},
        {"Namewi~1.Txt", true},
        // Trailing dots are left out of the kernel FAT driver's lookup.
        {"NAMEWI~1.TXT.", true},
        {"NAMEWI~1.TXT...", true},
        {"LONGDI~1.", true},
        // An 8.3 name may hold blanks and most punctuation.
        {"A B~1.TXT", true},
        {"A+B~1.TXT", true},
        // Characters, not bytes: an alias of the system's character set in
        // UTF-8 (two-byte and three-byte characters) and in ISO 8859-1.
        {"\xC3\x84PFEL~1.TXT", true},
        {"\xC3\x84\xC3\x96\xC3\x9C\xC3\x84\xC3\x96\xC3\x9C~1.\xC3\x84\xC3\x96\xC3\x9C", true},
        {"\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC~1.TXT", true},
        {"\xC4PFEL~1.TXT", true},
        // No tilde: the 8.3 names that are nobody's alias.
        {"README.TXT", false},
        {"NAMEWITH.TXT", false},
        {"", false},
        {".", false},
        {"...", false},
        // Too long for 8.3.
        {"NAMEWIT~1.TXT", false},
        {"NAMEWI~1.TEXT", false},
        {"NAME WITH SPACES~1.TXT", false},
        {"\xC3\x84\xC3\x96\xC3\x9C\xC3\x84\xC3\x96\xC3\x9C~1X.TXT", false},
        // Two dots, or a part left empty.
        {"A.B~1.TXT", false},
        {"~1.TXT.BAK", false},
        {".~1", false},
        {".~1.TXT", false},
        {"NAME~1..TXT", false},
        // Characters no FAT name holds.
        {"A?~1.TXT", false},
        {"A*~1", false},
        {"A\"~1", false},
        {"A<~1", false},
        {"A|~1", false},
        {"A:~1", false},
        {"A\\~1", false},
        {"A\t~1", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(could_be_alias(c.name), c.could_be) << '"' << c.name << '"';
    }
}

TEST(CouldBeShortAlias, OnlyTheBytesGivenCount) {
    const char name[] = "A~1.TXTXYZ";
    EXPECT_TRUE(platform::could_be_short_alias(name, 7));
    EXPECT_FALSE(platform::could_be_short_alias(name, std::strlen(name)));
}

// A listing that gives its room back when the test ends.
struct ListingDeleter {
    void operator()(ListedShortNames* listed) const {
        platform::release_listing(listed);
        delete listed;
    }
};
using OwnedListing = std::unique_ptr<ListedShortNames, ListingDeleter>;

OwnedListing empty_listing() {
    OwnedListing listed(new ListedShortNames);
    platform::start_listing(listed.get());
    return listed;
}

OwnedListing listing_of(std::initializer_list<const char*> names) {
    OwnedListing listed = empty_listing();
    for (const char* name : names) platform::add_listed_name(listed.get(), name, std::strlen(name));
    platform::end_listing(listed.get());
    return listed;
}

Listed find(const ListedShortNames& listed, const std::string& name) {
    return platform::find_listed_name(listed, name.data(), name.size());
}

TEST(ListedShortNames, HoldExactlyTheListedNamesOfTheFormOfAnAlias) {
    const auto listed = listing_of(
        {"NAME WITH SPACES.TXT", "README.TXT", "Z~1", "A~1.TXT", "abc~1.txt", "DIR~1.", "M~2.TXT"});
    const struct {
        const char* name;
        Listed found;
    } cases[] = {
        {"A~1.TXT", Listed::yes},
        {"Z~1", Listed::yes},
        {"M~2.TXT", Listed::yes},
        {"abc~1.txt", Listed::yes},
        // Byte for byte: another spelling of a listed name may be the alias
        // of another entry.
        {"a~1.txt", Listed::no},
        {"ABC~1.TXT", Listed::no},
        // The name without its trailing dots, and as it stands.
        {"A~1.TXT.", Listed::yes},
        {"A~1.TXT..", Listed::yes},
        {"DIR~1.", Listed::yes},
        {"DIR~1", Listed::no},
        // Not listed; a prefix or an extension of a listed name is not it.
        {"NAMEWI~1.TXT", Listed::no},
        {"A~1.TX", Listed::no},
        {"A~1.TXTX", Listed::no},
        {"Z~", Listed::no},
        {"Z~10", Listed::no},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(find(*listed, c.name), c.found) << '"' << c.name << '"';
    }
    // Names that cannot be aliases are not kept at all.
    EXPECT_EQ(listed->count, 5U);
    EXPECT_TRUE(listed->complete);
}

TEST(ListedShortNames, AListingWithoutAliasLikeNamesTakesNoRoom) {
    const auto listed = listing_of({"README.TXT", "NAME WITH SPACES.TXT"});
    EXPECT_EQ(listed->room, 0U);
    EXPECT_EQ(find(*listed, "A~1.TXT"), Listed::no);
}

TEST(ListedShortNames, ANameLeftOutLeavesTheAnswerOpen) {
    // Longer than the room of a name: a listed alias-like name in UTF-8.
    const char* long_name = "\xC3\x84\xC3\x96\xC3\x9C\xC3\x84~1.TXT";
    ASSERT_GT(std::strlen(long_name), ListedShortNames::name_size);
    const auto listed = listing_of({"A~1.TXT", long_name});
    EXPECT_FALSE(listed->complete);
    EXPECT_EQ(find(*listed, "A~1.TXT"), Listed::yes);
    EXPECT_EQ(find(*listed, long_name), Listed::unknown);
    EXPECT_EQ(find(*listed, "B~1.TXT"), Listed::unknown);
}

TEST(ListedShortNames, AFullTableLeavesTheAnswerOpen) {
    OwnedListing listed = empty_listing();
    char name[16];
    for (std::size_t i = 0; i < ListedShortNames::capacity; ++i) {
        std::snprintf(name, sizeof name, "%05zX~1", i);
        platform::add_listed_name(listed.get(), name, std::strlen(name));
    }
    EXPECT_TRUE(listed->complete);
    platform::add_listed_name(listed.get(), "LAST~1", 6);
    EXPECT_FALSE(listed->complete);
    platform::end_listing(listed.get());
    EXPECT_EQ(find(*listed, "00000~1"), Listed::yes);
    EXPECT_EQ(find(*listed, "0FFFF~1"), Listed::yes);
    EXPECT_EQ(find(*listed, "10000~1"), Listed::unknown);
    EXPECT_EQ(find(*listed, "LAST~1"), Listed::unknown);

    // A new listing starts empty and complete.
    platform::start_listing(listed.get());
    platform::add_listed_name(listed.get(), "LAST~1", 6);
    platform::end_listing(listed.get());
    EXPECT_EQ(find(*listed, "LAST~1"), Listed::yes);
    EXPECT_EQ(find(*listed, "00000~1"), Listed::no);
}

TEST(ListedShortNames, RoomThatCannotGrowLeavesTheAnswerOpen) {
    // The room grows as names come; where it cannot, the names kept so far
    // still answer and every other name is left open, never "not listed".
    OwnedListing listed = empty_listing();
    char name[16];
    std::size_t kept = 0;
    fail_allocation_at(0);
    for (; kept < 40 && listed->complete; ++kept) {
        if (kept == 20) fail_allocation_at(1);
        std::snprintf(name, sizeof name, "N%02zu~1", kept);
        platform::add_listed_name(listed.get(), name, std::strlen(name));
    }
    fail_allocation_at(0);
    platform::end_listing(listed.get());
    ASSERT_FALSE(listed->complete);
    ASSERT_GE(listed->count, 20U);
    EXPECT_EQ(find(*listed, "N00~1"), Listed::yes);
    EXPECT_EQ(find(*listed, "N19~1"), Listed::yes);
    std::snprintf(name, sizeof name, "N%02zu~1", listed->count);
    EXPECT_EQ(find(*listed, name), Listed::unknown);
    EXPECT_EQ(find(*listed, "OTHER~1"), Listed::unknown);
}

TEST(ListedNameMatches, TheNameAsItStandsOrWithoutTrailingDots) {
    const struct {
        const char* listed;
        const char* name;
        bool matches;
    } cases[] = {
        {"A~1.TXT", "A~1.TXT", true},
        {"A~1.TXT", "A~1.TXT.", true},
        {"A~1.TXT", "A~1.TXT...", true},
        {"A~1.TXT.", "A~1.TXT.", true},
        {"A~1.TXT.", "A~1.TXT", false},
        {"A~1.TXT", "a~1.txt", false},
        {"A~1.TXT", "A~1.TX", false},
        {"A~1.TX", "A~1.TXT", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::listed_name_matches(
                      c.listed, std::strlen(c.listed), c.name, std::strlen(c.name)),
                  c.matches)
            << '"' << c.listed << "\" \"" << c.name << '"';
    }
}

}  // namespace
