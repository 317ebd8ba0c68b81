// The one forecast of a rename in an open directory (posix_decision.h), in
// a real temporary directory of a file system that tells case apart, with
// a plan that answers as a test says.
#include "platform/forecast/posix_decision.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "real_directory.h"

namespace {

using platform::EntryRename;
using platform::PlanAnswer;
using platform::PlannedName;
using platform::Stored;

// The plan of one test: what it says of the new name; every other name is
// as the folder has it.
struct ScriptedPlan {
    const char* new_name;
    PlannedName kind;
};

PlanAnswer scripted_lookup(const void* context, const char* name) {
    const auto* plan = static_cast<const ScriptedPlan*>(context);
    PlanAnswer answer;
    answer.name = name;
    if (std::strcmp(name, plan->new_name) == 0) answer.kind = plan->kind;
    return answer;
}

Stored never_stored(const void* /*context*/, const char* /*name*/) { return Stored::no; }

class PosixDecision : public RealDirectory {
protected:
    EntryRename decide(const char* from, const char* to, PlannedName kind) {
        platform::OpenDirectory directory;
        platform::adopt_directory(&directory, open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        platform::FolderFacts folder;
        platform::ForecastEntry entry = {from, {}, false};
        EntryRename result = EntryRename::refused;
        if (platform::ask_entry(directory.fd, from, &entry.facts)) {
            const ScriptedPlan plan = {to, kind};
            result = platform::decide_rename(
                &directory, &folder, entry, to, {scripted_lookup, never_stored, &plan});
        }
        platform::release_directory(&directory);
        return result;
    }
};

TEST_F(PosixDecision, ThePlanDecidesWhetherTheNewNameIsTaken) {
    struct Case {
        const char* title;
        std::vector<std::string> entries;
        PlannedName plan_of_new_name;
        EntryRename expected;
    };
    const std::vector<Case> cases = {
        {"free as found", {"A.TXT"}, PlannedName::as_found, EntryRename::done},
        {"taken as found", {"A.TXT", "a.txt"}, PlannedName::as_found, EntryRename::target_exists},
        {"taken, but planned away", {"A.TXT", "a.txt"}, PlannedName::nothing, EntryRename::done},
        {"free, but planned for another",
         {"A.TXT"},
         PlannedName::planned,
         EntryRename::target_exists},
    };
    for (const Case& c : cases) {
        for (const auto& old : fs::directory_iterator(".")) fs::remove_all(old.path());
        make(c.entries);
        EXPECT_EQ(decide("A.TXT", "a.txt", c.plan_of_new_name), c.expected) << c.title;
    }
}

// With no descriptor left for the case rule's facts, a new name found
// taken is not said to be another entry's: the limit is the reason.
TEST_F(PosixDecision, TheDescriptorLimitIsTheReasonOfAClashItHides) {
    make({"A.TXT", "a.txt"});
    platform::OpenDirectory directory;
    platform::adopt_directory(&directory, open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(directory.fd, 0);
    platform::ForecastEntry entry = {"A.TXT", {}, false};
    ASSERT_TRUE(platform::ask_entry(directory.fd, "A.TXT", &entry.facts));
    // The lowest free descriptor is the limit: no more can be opened.
    const int free_descriptor = dup(0);
    ASSERT_GE(free_descriptor, 0);
    close(free_descriptor);
    struct rlimit before;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    struct rlimit tight = before;
    tight.rlim_cur = static_cast<rlim_t>(free_descriptor);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    platform::FolderFacts folder;
    const ScriptedPlan plan = {"a.txt", PlannedName::as_found};
    const EntryRename result = platform::decide_rename(
        &directory, &folder, entry, "a.txt", {scripted_lookup, never_stored, &plan});
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
    platform::release_directory(&directory);
    EXPECT_EQ(result, EntryRename::too_many_open);
}

TEST_F(PosixDecision, AnImmutableOrAppendOnlyEntryIsRefused) {
    make({"A.TXT"});
    const bool flagged = std::system("chattr +a A.TXT 2>/dev/null") == 0;
    if (!flagged)
        GTEST_SKIP() << "chattr +a is refused here (needs root and a file system that keeps it)";
    const EntryRename result = decide("A.TXT", "a.txt", PlannedName::as_found);
    ASSERT_EQ(std::system("chattr -a A.TXT"), 0);
#ifdef LOWREN_PORTABLE_POSIX
    // The POSIX calls alone cannot tell the flag: the forecast answers as
    // the permissions allow.
    EXPECT_EQ(result, EntryRename::done);
#else
    EXPECT_EQ(result, EntryRename::attributes);
#endif
}

}  // namespace
