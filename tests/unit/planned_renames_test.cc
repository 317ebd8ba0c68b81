/*
 * Checks a plan of renames that can be asked what a name would find once they were made. Each test
 * fills the fixture's plan through plan_rename and then looks names up by directory and spelling,
 * mostly through finds, which turns the two lookups into one number. The tests cover folders that
 * tell case apart and ones that ignore it, entries planned twice, names passed from one entry to
 * another, many records, and failing allocations.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "failing_memory.h"
#include "platform/forecast/planned_renames.h"

namespace {

using platform::EntryId;
using platform::PlannedRename;
using platform::PlannedRenames;

constexpr EntryId folder = {1, 2};
constexpr EntryId other_folder = {1, 3};

// Both names are handed on as the caller's pointers, so the strings behind them have to live at
// least until plan_rename has returned.
PlannedRename rename_of(EntryId directory, std::uint64_t entry, const char* now,
                        const char* planned, bool ignores_case) {
    PlannedRename rename;
    rename.directory = directory;
    rename.entry = {1, entry};
    rename.name_now = now;
    rename.planned_name = planned;
    rename.names_ignore_case = ignores_case;
    return rename;
}

class Plan : public ::testing::Test {
protected:
    void SetUp() override { platform::start_plan(&plan); }
    void TearDown() override { platform::end_plan(&plan); }

    // The entry number a name of `directory` finds once the renames are
    // made: that of a planned bearer, 0 for a name planned away, -1 for a
    // name the plan says nothing of.
    long finds(EntryId directory, const std::string& name) const {
        // The bearer is asked for first because one name can be given up by one entry and taken by
        // another: in ANameFreedForALaterEntry "ab" is the old name of 7 and the new name of 8,
        // and has to give 8, not 0.
        if (const PlannedRename* bearer =
                platform::planned_bearer(plan, directory, name.data(), name.size())) {
            return static_cast<long>(bearer->entry.number);
        }
        return platform::planned_away(plan, directory, name.data(), name.size()) != nullptr ? 0
                                                                                            : -1;
    }

    PlannedRenames plan;
};

TEST_F(Plan, WhereCaseIsToldApartOnlyTheNewNameFindsTheEntry) {
    ASSERT_TRUE(platform::plan_rename(&plan, rename_of(folder, 7, "DIR", "dir", false)));
    EXPECT_EQ(finds(folder, "dir"), 7);
    EXPECT_EQ(finds(folder, "DIR"), 0);
    EXPECT_EQ(finds(folder, "Dir"), -1);
    EXPECT_EQ(finds(other_folder, "dir"), -1);
    EXPECT_TRUE(platform::holds_renames_in(plan, folder));
    EXPECT_FALSE(platform::holds_renames_in(plan, other_folder));
}

TEST_F(Plan, WhereCaseIsIgnoredEverySpellingFindsTheEntry) {
    ASSERT_TRUE(
        platform::plan_rename(&plan, rename_of(folder, 7, "README.TXT", "readme.txt", true)));
    // The old spelling gives 7 and not 0 here: without case it equals the new name, so the rename
    // takes no name away.
    EXPECT_EQ(finds(folder, "README.TXT"), 7);
    EXPECT_EQ(finds(folder, "ReadMe.txt"), 7);
    EXPECT_EQ(finds(folder, "README.TX"), -1);
    EXPECT_STREQ(platform::planned_bearer(plan, folder, "ReadMe.TXT", 10)->planned_name,
                 "readme.txt");
}

TEST_F(Plan, AnEntryRenamedAgainKeepsItsRecordAndTheNameItHasNow) {
    // -D DIR, then ./Dir: Dir, then dir; and in a folder that ignores case,
    // a second spelling of one entry's name.
    ASSERT_TRUE(platform::plan_rename(&plan, rename_of(folder, 7, "DIR", "Dir", false)));
    ASSERT_TRUE(platform::plan_rename(&plan, rename_of(folder, 7, "DIR", "dir", false)));
    ASSERT_TRUE(platform::plan_rename(&plan, rename_of(other_folder, 8, "AB", "Ab", true)));
    // The entry number differs, but without case "aB" is the "AB" already planned in this folder.
    // The call therefore changes the record of entry 8, which keeps "AB" as its present name and
    // gets "ab" as its planned one; four calls leave two records.
    ASSERT_TRUE(platform::plan_rename(&plan, rename_of(other_folder, 9, "aB", "ab", true)));
    EXPECT_EQ(plan.count, 2U);
    EXPECT_EQ(finds(folder, "dir"), 7);
    EXPECT_EQ(finds(folder, "Dir"), -1);
    EXPECT_EQ(finds(folder, "DIR"), 0);
    EXPECT_STREQ(platform::planned_bearer(plan, other_folder, "AB", 2)->planned_name, "ab");
    EXPECT_STREQ(platform::planned_entry(plan, {1, 8})->name_now, "AB");
}

TEST_F(Plan, ANameFreedForALaterEntry) {
    // -D ab AB: the directory ab becomes Ab, and the file AB then ab.
    ASSERT_TRUE(platform::plan_rename(&plan, rename_of(folder, 7, "ab", "Ab", false)));
    ASSERT_TRUE(platform::plan_rename(&plan, rename_of(folder, 8, "AB", "ab", false)));
    EXPECT_EQ(finds(folder, "Ab"), 7);
    EXPECT_EQ(finds(folder, "ab"), 8);
    EXPECT_EQ(finds(folder, "AB"), 0);
}

// The entry number alone does not pick the record: 7 is planned twice in one folder, but under the
// present names "A" and "B", so the second call adds a record instead of replacing the first.
TEST_F(Plan, HardLinksOfOneFileAreTwoEntries) {
    ASSERT_TRUE(platform::plan_rename(&plan, rename_of(folder, 7, "A", "a", false)));
    ASSERT_TRUE(platform::plan_rename(&plan, rename_of(folder, 7, "B", "b", false)));
    EXPECT_EQ(finds(folder, "a"), 7);
    EXPECT_EQ(finds(folder, "b"), 7);
    EXPECT_EQ(plan.count, 2U);
}

TEST_F(Plan, ManyEntriesInManyFolders) {
    std::vector<std::string> now;
    std::vector<std::string> planned;
    for (int i = 0; i < 5000; ++i) {
        now.push_back("FILE" + std::to_string(i) + ".TXT");
        planned.push_back("file" + std::to_string(i) + ".txt");
    }
    // Both lists are complete before c_str() is taken, so no growth of the vectors can move the
    // strings under the plan.
    for (int i = 0; i < 5000; ++i) {
        // The folders are numbered 100 to 136, which leaves 99 as one without renames. As 37 is
        // odd, a folder gets both kinds of record: 0 and 37 both fall in folder 100, the first
        // ignoring case, the second not.
        const EntryId directory = {1, static_cast<std::uint64_t>(100 + i % 37)};
        ASSERT_TRUE(platform::plan_rename(
            &plan, rename_of(directory, 1000 + i, now[i].c_str(), planned[i].c_str(), i % 2 == 0)));
    }
    // The lookups wait until all the records are in, so early ones must still be found after the
    // plan has grown.
    for (int i = 0; i < 5000; ++i) {
        const EntryId directory = {1, static_cast<std::uint64_t>(100 + i % 37)};
        EXPECT_EQ(finds(directory, planned[i]), 1000 + i) << i;
        EXPECT_EQ(finds({1, 99}, planned[i]), -1) << i;
        EXPECT_EQ(
            platform::planned_entry(plan, {1, static_cast<std::uint64_t>(1000 + i)})->name_now,
            now[i])
            << i;
    }
}

TEST_F(Plan, OutOfMemoryPlansNothingAndTheRestStays) {
    ASSERT_TRUE(platform::plan_rename(&plan, rename_of(folder, 7, "A", "a", false)));
    std::vector<std::string> names;
    for (int i = 0; i < 200; ++i) names.push_back("N" + std::to_string(i));
    std::vector<std::string> lowered;
    for (const std::string& name : names) lowered.push_back("n" + name.substr(1));
    int refused = 0;
    for (int i = 0; i < 200; ++i) {
        // The first request for memory within this call is made to fail. A call that needs no
        // memory still succeeds and is skipped below; a refused one must leave neither its new
        // name nor its old one in the plan, hence -1 for both.
        fail_allocation_at(1);
        const bool planned = platform::plan_rename(
            &plan, rename_of(folder, 10 + i, names[i].c_str(), lowered[i].c_str(), false));
        fail_allocation_at(0);
        if (planned) continue;
        ++refused;
        EXPECT_EQ(finds(folder, lowered[i]), -1) << i;
        EXPECT_EQ(finds(folder, names[i]), -1) << i;
    }
    // Without at least one refusal the checks in the loop would never have run.
    EXPECT_GT(refused, 0);
    EXPECT_EQ(finds(folder, "a"), 7);
}

}  // namespace
