// The one forecast of a rename in an open directory (posix_decision.h), in
// a real temporary directory of a file system that tells case apart, with
// a plan that answers as a test says.
#include "platform/forecast/posix_decision.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "real_directory.h"

namespace {

using platform::EntryRename;
using platform::NewName;
using platform::PlanAnswer;
using platform::PlannedName;
using platform::RenameFacts;
using platform::Stored;

// The plan of one test: what it says of the new name; every other name is
// as the folder has it.
struct ScriptedPlan {
    const char* new_name;
    PlannedName kind;
};

// Gets the ScriptedPlan back from the untyped context. Names are compared by their text, case
// included, and a name other than the new one keeps the kind that PlanAnswer starts with.
PlanAnswer scripted_lookup(const void* context, const char* name) {
    const auto* plan = static_cast<const ScriptedPlan*>(context);
    PlanAnswer answer;
    answer.name = name;
    if (std::strcmp(name, plan->new_name) == 0) answer.kind = plan->kind;
    return answer;
}

// Takes the question of how a name is stored out of these tests by answering no for whatever is
// asked.
Stored never_stored(const void* /*context*/, const char* /*name*/) { return Stored::no; }

class PosixDecision : public RealDirectory {
protected:
    // Takes one forecast through its whole course: open the current directory, ask for the entry's
    // facts, decide, release. If the facts cannot be had, the answer stays refused, which no
    // caller here expects, so a wrong setup shows as a failed test.
    EntryRename decide(const char* from, const char* to, PlannedName kind) {
        platform::OpenDirectory directory;
        platform::adopt_directory(&directory, open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        platform::FolderFacts folder;
        platform::ForecastEntry entry = {from, {}, false};
        EntryRename result = EntryRename::refused;
        if (platform::ask_entry(directory.fd, from, &entry.facts)) {
            const ScriptedPlan plan = {to, kind};
            // The plan travels as a bare pointer beside its two callbacks, so it has to live until
            // this call returns.
            result = platform::decide_rename(
                &directory, &folder, entry, to, {scripted_lookup, never_stored, &plan});
        }
        // Reached on both paths, since each call opens a directory of its own.
        platform::release_directory(&directory);
        return result;
    }
};

// The decision from facts alone: which fact is the reason where several
// hold, and the sticky rule with the process's privileges. Every case
// starts from a rename that would be made: an entry of user 1000, in a
// writable folder of user 1000 on device 1, asked by user 1000.
TEST(PosixDecisionFacts, EachOutcomeComesFromTheFactThatCausesIt) {
    struct Case {
        const char* title;
        // Changes the facts of a rename that would be made; what it leaves alone stays as the loop
        // below sets it.
        std::function<void(RenameFacts&)> facts;
        EntryRename expected;
    };
    // Sets both owners to 0 while the asking user is 1000, so the sticky bit forbids the rename.
    // The cases that allow it again each take back a single one of these conditions.
    const auto sticky_of_another = [](RenameFacts& f) {
        f.folder.sticky = true;
        f.folder.owner = 0;
        f.entry.owner = 0;
    };
    // Where a case sets several facts, the expected outcome names the one that wins. Together such
    // cases fix an order: damaging driver, alias, read-only medium, taken name, access check,
    // sticky bit, flags, mount point. A change in that order needs a change here.
    const Case cases[] = {
        {"nothing stands in the way", [](RenameFacts&) {}, EntryRename::done},
        {"fusefat before everything",
         [](RenameFacts& f) {
             f.driver_damages_medium = true;
             f.short_alias = true;
             f.folder.read_only = true;
         },
         EntryRename::driver_damages_medium},
        {"an alias before a read-only medium",
         [](RenameFacts& f) {
             f.short_alias = true;
             f.folder.read_only = true;
         },
         EntryRename::short_alias},
        {"a read-only medium before a taken name",
         [](RenameFacts& f) {
             f.folder.read_only = true;
             f.target = NewName::taken_by_another;
         },
         EntryRename::read_only},
        {"a taken name before permissions",
         [](RenameFacts& f) {
             f.target = NewName::taken_by_another;
             f.folder.write_error = EACCES;
         },
         EntryRename::target_exists},
        {"a taken name, with no descriptor to read the case rule",
         [](RenameFacts& f) {
             // Whether the name found belongs to another entry depends on the case rule, which
             // could not be read. So the limit is reported, not a clash; the next case shows that
             // a free name does not need the rule.
             f.target = NewName::taken_by_another;
             f.folder.descriptor_error = EMFILE;
         },
         EntryRename::too_many_open},
        {"a free name, with no descriptor left: it matters not",
         [](RenameFacts& f) { f.folder.descriptor_error = EMFILE; },
         EntryRename::done},
        {"a name taken on a share whose server compares",
         [](RenameFacts& f) {
             // Even a name taken by the entry itself cannot be forecast here, while a free name on
             // the same share, in the next case, can.
             f.target = NewName::taken_by_itself;
             f.folder.refusals.server_compares_names = true;
         },
         EntryRename::unknowable_server},
        {"a free name on such a share",
         [](RenameFacts& f) { f.folder.refusals.server_compares_names = true; },
         EntryRename::done},
        {"stored so already",
         [](RenameFacts& f) { f.target = NewName::stored_so; },
         EntryRename::already_so_named},
        {"a link named as a folder before permissions",
         [](RenameFacts& f) {
             f.link_as_folder = true;
             // This field holds an errno value, and the outcome follows it: EACCES becomes
             // no_permission, EROFS becomes read_only.
             f.folder.write_error = EACCES;
         },
         EntryRename::link_as_folder},
        {"the kernel's access check",
         [](RenameFacts& f) { f.folder.write_error = EACCES; },
         EntryRename::no_permission},
        {"the access check answering EROFS",
         [](RenameFacts& f) { f.folder.write_error = EROFS; },
         EntryRename::read_only},
        {"the access check before the sticky bit",
         [&](RenameFacts& f) {
             sticky_of_another(f);
             f.folder.write_error = EACCES;
         },
         EntryRename::no_permission},
        {"a sticky folder, neither it nor the entry ours",
         [&](RenameFacts& f) { sticky_of_another(f); },
         EntryRename::sticky_folder},
        {"a sticky folder of ours",
         [&](RenameFacts& f) {
             sticky_of_another(f);
             // Has to come after the helper, which would set the owner back to 0.
             f.folder.owner = 1000;
         },
         EntryRename::done},
        {"a sticky folder, the entry ours",
         [&](RenameFacts& f) {
             sticky_of_another(f);
             f.entry.owner = 1000;
         },
         EntryRename::done},
        {"a sticky folder, with the privilege to act as any owner",
         [&](RenameFacts& f) {
             sticky_of_another(f);
             // Both owners are still 0 here, so the privilege alone lifts the sticky rule.
             f.folder.acts_as_any_owner = true;
         },
         EntryRename::done},
        {"the sticky bit before the flags",
         [&](RenameFacts& f) {
             sticky_of_another(f);
             f.entry.attributes = true;
         },
         EntryRename::sticky_folder},
        {"an immutable entry",
         [](RenameFacts& f) { f.entry.attributes = true; },
         EntryRename::attributes},
        {"an append-only folder",
         [](RenameFacts& f) { f.folder.refusals.attributes = true; },
         EntryRename::attributes},
        {"the flags before a mount point",
         [](RenameFacts& f) {
             f.entry.attributes = true;
             f.entry.mount_root = true;
         },
         EntryRename::attributes},
        {"a mount point",
         [](RenameFacts& f) { f.entry.mount_root = true; },
         EntryRename::mount_point},
        {"a directory of another device",
         [](RenameFacts& f) {
             f.entry.mode = S_IFDIR | 0755;
             // The folder is on device 1, so a directory on device 2 must be the root of another
             // mount, even with mount_root unset.
             f.entry.device = 2;
         },
         EntryRename::mount_point},
        {"a change in two steps with every temporary name taken",
         [](RenameFacts& f) {
             f.target = NewName::taken_by_itself;
             // It takes both this and the lack of a free temporary name to stop the rename: the
             // next case leaves two_renames unset and is done.
             f.two_renames = true;
             f.temporary_name_free = false;
         },
         EntryRename::no_temporary_name},
        {"a change in one step needs no temporary name",
         [](RenameFacts& f) {
             f.target = NewName::taken_by_itself;
             f.temporary_name_free = false;
         },
         EntryRename::done},
        {"the memory to tell how the name is stored ran out",
         [](RenameFacts& f) { f.target = NewName::out_of_memory; },
         EntryRename::out_of_memory},
    };
    for (const Case& c : cases) {
        // Made anew for each case, so that no fact leaks into the next one.
        RenameFacts facts;
        facts.folder.known = true;
        facts.folder.device = 1;
        facts.folder.owner = 1000;
        facts.folder.self = 1000;
        facts.entry.mode = S_IFREG | 0644;
        facts.entry.owner = 1000;
        facts.entry.device = 1;
        // Applied last, over the common start; any earlier and the assignments above could undo
        // the case's own facts.
        c.facts(facts);
        EXPECT_EQ(platform::decide(facts), c.expected) << c.title;
    }
}

// Sets the real folder against the plan. With as_found the folder decides; otherwise the plan
// overrules it both ways: a.txt on disk but planned away is free, and a.txt absent but planned for
// another is taken.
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
        // Without this, the a.txt of the third case would still be there in the fourth, whose name
        // must be free on disk to show that the plan alone takes it.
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
    // The directory is opened and the entry's facts are asked before the limit drops, so that only
    // the facts still to be gathered in decide_rename run into it.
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
    // Copies the hard limit along and lowers only the soft one, which a process may raise again
    // without privilege.
    struct rlimit tight = before;
    // The limit is one above the highest number allowed. With 0 to 4 in use, dup gives 5, and a
    // limit of 5 admits 0 to 4 only, all of them taken.
    tight.rlim_cur = static_cast<rlim_t>(free_descriptor);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    // Starts out empty, so the folder's facts are not at hand from before the limit was lowered.
    platform::FolderFacts folder;
    const ScriptedPlan plan = {"a.txt", PlannedName::as_found};
    const EntryRename result = platform::decide_rename(
        &directory, &folder, entry, "a.txt", {scripted_lookup, never_stored, &plan});
    // Put back before the result is judged, so that the release, the reporting and the tests that
    // follow can open files again.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
    platform::release_directory(&directory);
    EXPECT_EQ(result, EntryRename::too_many_open);
}

TEST_F(PosixDecision, AnImmutableOrAppendOnlyEntryIsRefused) {
    make({"A.TXT"});
    // The shell's status tells whether the flag was set; its error text is dropped, as a refusal
    // only leads to the skip below.
    const bool flagged = std::system("chattr +a A.TXT 2>/dev/null") == 0;
    if (!flagged)
        GTEST_SKIP() << "chattr +a is refused here (needs root and a file system that keeps it)";
    const EntryRename result = decide("A.TXT", "a.txt", PlannedName::as_found);
    // The flag comes off before the result is checked: an append-only file cannot be deleted, not
    // even by root, so the directory could not be cleared. The forecast above was made while it
    // was set.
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
