// lowren-tree's walk and its dry-run planner, through the in-memory folders
// (support/fake_folders.h) in place of the platform's: the order in which
// entries are visited and renamed, what the options leave out, how the walk
// meets folders it cannot open or read, and that a dry run says what the
// run then does.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "failing_memory.h"
#include "fake_folders.h"
#include "fake_platform.h"
#include "main_arguments.h"
#include "report.h"
#include "tree/options.h"
#include "tree/walk.h"

namespace {

// What one run leaves behind: the text of both streams and the exit status. run_tree fills it from
// the fakes, so the tests can compare whole messages and not just look for parts of them.
struct Outcome {
    std::string output;
    std::string errors;
    int status;
};

// Runs lowren-tree with `arguments` (after the program's name) on the
// fake tree, as its main does once the options are scanned.
Outcome run_tree(std::vector<std::string> arguments) {
    // `arguments` is taken by value because the program's name is put in front of it here; the
    // callers list only options and PATHs.
    arguments.insert(arguments.begin(), "lowren-tree");
    MainArguments main(arguments);
    TreeOptions options;
    const ScannedOptions scanned = scan_options(main.count(), main.vector(), &options);
    // An EXPECT and not an ASSERT, since gtest's ASSERT macros return nothing and this function
    // returns a value. A failed scan is reported and the walk still goes on.
    EXPECT_EQ(scanned.outcome, OptionScan::walk);
    Tally tally;
    // Skips the program's name. The callers put options before PATHs, so this relies on
    // scan_options to leave the `path_count` PATHs together right after that name.
    const WalkEnd end = walk_paths(main.vector() + 1, scanned.path_count, options, &tally);
    // Must come before the streams are read back below, so that lines still held are in the
    // Outcome too.
    flush_lines();
    // A walk that stopped has its own status whatever the tally holds; only a walk that went to
    // its end is judged by its tally.
    const int status = end == WalkEnd::stopped ? stopped_status : companion_exit_status(tally);
    return {fake::standard_output(), fake::error_output(), status};
}

// Gives each test empty streams and an empty tree, and checks after it that the walk closed every
// folder it opened.
class Walk : public testing::Test {
protected:
    // Tests that try several cases in one body also call this themselves, to start each case
    // afresh. TearDown still runs just once, after the last case, so a loop that wants to know
    // which case left a folder open has to check that itself.
    void SetUp() override {
        fake::reset();
        fake_folders::reset();
    }
    void TearDown() override { EXPECT_EQ(fake_folders::open_folders(), 0U); }
    // Builds a tree from lines: "NAME/" a directory, "NAME@TARGET" a link,
    // anything else a file.
    static void build(const std::vector<std::string>& entries) {
        for (const std::string& entry : entries) {
            // The "@" is looked for before the closing "/", so "UP/LINK@../DOC/" is a link whose
            // target is "../DOC/" and not a directory.
            const std::size_t at = entry.find('@');
            if (at != std::string::npos) {
                fake_folders::add_link(entry.substr(0, at), entry.substr(at + 1));
            } else if (!entry.empty() && entry.back() == '/') {
                // The "/" only marks the kind and is cut off: "TOP/Zed/" adds the directory
                // "TOP/Zed".
                fake_folders::add_directory(entry.substr(0, entry.size() - 1));
            } else {
                fake_folders::add_file(entry);
            }
        }
    }
};

// ---- The order of a walk ----

TEST_F(Walk, RenamesAFoldersEntriesBeforeTheFolderInLowrensMatchOrder) {
    // Listed in an order of the system's; visited as lowren sorts a
    // pattern's matches, without regard to case, ties in byte order.
    build({"TOP/",
           "TOP/Zed/",
           "TOP/Zed/B.TXT",
           "TOP/Zed/A.TXT",
           "TOP/b.c",
           "TOP/B.C",
           "TOP/A_B",
           "TOP/AB"});
    // B.C meets b.c, which keeps its name.
    EXPECT_EQ(run_tree({"-d", "-f", "TOP"}).status, 2);
    // The list holds the calls made, refused ones too: "B.C -> b.c" is there although b.c is
    // taken, and that refusal gives the status 2. A_B goes before AB because names are compared in
    // lower case, where "_" (0x5f) is below "b" (0x62); in upper case "B" (0x42) would come first.
    // TOP goes last, so the paths before it still begin with its old name.
    EXPECT_EQ(fake_folders::calls_of("rename"),
              (std::vector<std::string>{"TOP/A_B -> a_b",
                                        "TOP/AB -> ab",
                                        "TOP/B.C -> b.c",
                                        "TOP/Zed/A.TXT -> a.txt",
                                        "TOP/Zed/B.TXT -> b.txt",
                                        "TOP/Zed -> zed",
                                        "TOP -> top"}));
}

TEST_F(Walk, WalksThePathsInTheOrderGivenAndEachOnlyOnce) {
    build({"B/", "B/X", "A/", "A/Y", "A/IN/", "A/IN/Z"});
    // A/IN is both a PATH of its own and an entry of A, which comes after it. Its two lines must
    // come once, at its own place, and not again when A is walked.
    const Outcome outcome = run_tree({"-n", "-d", "B", "A/IN", "A"});
    EXPECT_EQ(outcome.output,
              "B/X -> B/x\n"
              "B -> b\n"
              "A/IN/Z -> A/IN/z\n"
              "A/IN -> A/in\n"
              "A/Y -> A/y\n"
              "A -> a\n");
    EXPECT_EQ(outcome.status, 0);
}

TEST_F(Walk, LeavesOutHiddenVersionControlAndExcludedEntriesUnlessAsked) {
    const std::vector<std::string> tree = {"T/",
                                           "T/.HIDDEN",
                                           "T/.git/",
                                           "T/.git/HEAD",
                                           "T/PROJ/",
                                           "T/PROJ/.svn/",
                                           "T/KEEP.O",
                                           "T/NOTE.TXT",
                                           "T/.DIR/",
                                           "T/.DIR/IN"};
    // Options added to -d, and the renames that must then be made, in order.
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> renames;
    };
    // A folder left out takes its entries with it: without -a there is no call for T/.DIR/IN. With
    // -a, .git and .svn show no rename of their own because their names are in lower case already;
    // that .git is entered shows in HEAD, while .svn is empty and leaves no trace.
    const Case cases[] = {
        {{}, {"T/KEEP.O -> keep.o", "T/NOTE.TXT -> note.txt", "T/PROJ -> proj", "T -> t"}},
        {{"--exclude=*.TXT"}, {"T/KEEP.O -> keep.o", "T/PROJ -> proj", "T -> t"}},
        {{"-a"},
         {"T/.DIR/IN -> in",
          "T/.DIR -> .dir",
          "T/.git/HEAD -> head",
          "T/.HIDDEN -> .hidden",
          "T/KEEP.O -> keep.o",
          "T/NOTE.TXT -> note.txt",
          "T/PROJ -> proj",
          "T -> t"}},
    };
    for (const Case& one : cases) {
        // Without a new start the tree would still have the names the case before gave it, and its
        // calls would be in the list.
        SetUp();
        build(tree);
        std::vector<std::string> arguments = {"-d"};
        arguments.insert(arguments.end(), one.options.begin(), one.options.end());
        arguments.push_back("T");
        run_tree(arguments);
        std::vector<std::string> renames = fake_folders::calls_of("rename");
        EXPECT_EQ(renames, one.renames) << testing::PrintToString(one.options);
    }
}

TEST_F(Walk, WalksAMountPointWithoutRenamingItButNotWithOneFileSystem) {
    build({"T/", "T/MNT/", "T/MNT/IN.TXT", "T/OWN.TXT"});
    fake_folders::mount("T/MNT");
    run_tree({"-d", "T"});
    // T/MNT would become "mnt" if it were treated like other folders. Its absence here, with
    // IN.TXT renamed, shows that it was entered but kept its name.
    EXPECT_EQ(
        fake_folders::calls_of("rename"),
        (std::vector<std::string>{"T/MNT/IN.TXT -> in.txt", "T/OWN.TXT -> own.txt", "T -> t"}));
    SetUp();
    build({"T/", "T/MNT/", "T/MNT/IN.TXT", "T/OWN.TXT"});
    fake_folders::mount("T/MNT");
    run_tree({"-d", "-x", "T"});
    // With -x neither the mount point nor what lies in it is touched, while the rest of T is
    // renamed as before.
    EXPECT_EQ(fake_folders::calls_of("rename"),
              (std::vector<std::string>{"T/OWN.TXT -> own.txt", "T -> t"}));
}

TEST_F(Walk, NeverEntersAFolderItIsAlreadyIn) {
    build({"T/", "T/SUB/", "T/SUB/F"});
    // BACK is T itself seen again from two levels below, so a walk that entered it would go round
    // without end. It is not renamed either: no call has "back" in it, and the refusal makes the
    // status 2.
    fake_folders::add_bind("T/SUB/BACK", "T");
    const Outcome outcome = run_tree({"-d", "T"});
    EXPECT_EQ(fake_folders::calls_of("rename"),
              (std::vector<std::string>{"T/SUB/F -> f", "T/SUB -> sub", "T -> t"}));
    EXPECT_EQ(outcome.errors,
              "T/SUB/BACK: a folder that holds itself (a loop of mounts): not entered\n");
    EXPECT_EQ(outcome.status, 2);
}

TEST_F(Walk, RenamesALinkToAFolderWithoutEnteringIt) {
    // IN would change its name if the walk went through the link. DOC is no PATH of this run, so a
    // call for "in" could come only from there.
    build({"T/", "DOC/", "DOC/IN", "T/LINK@../DOC"});
    run_tree({"-d", "T"});
    EXPECT_EQ(fake_folders::calls_of("rename"),
              (std::vector<std::string>{"T/LINK -> link", "T -> t"}));
}

// A folder that cannot be opened or listed is renamed without its entries,
// which a line says are left alone; running out of descriptors or memory
// stops the walk where it is.
TEST_F(Walk, MeetsFoldersItCannotOpenOrRead) {
    struct Case {
        // Called once the tree is built, because SetUp resets the fake folders and would drop a
        // fault set earlier.
        std::function<void()> fault;
        std::vector<std::string> renames;
        const char* errors;
        int status;
    };
    // T/SUB sorts between A and Z, which tells the two kinds of fault apart. After the first two,
    // SUB, Z and T are still renamed and only IN is left alone. After the other three, A is the
    // one rename made: SUB, Z and T keep their names. The limit of two open folders is met at
    // T/SUB and not before, so it ends just as the refused opening does.
    const Case cases[] = {
        {[] { fake_folders::refuse_opening("T/SUB", platform::FolderOpening::refused); },
         {"T/A -> a", "T/SUB -> sub", "T/Z -> z", "T -> t"},
         "T/SUB: the folder cannot be opened: its entries were left alone\n",
         2},
        {[] { fake_folders::refuse_listing("T/SUB", platform::Listing::unreadable); },
         {"T/A -> a", "T/SUB -> sub", "T/Z -> z", "T -> t"},
         "T/SUB: the folder cannot be read: its entries were left alone\n",
         2},
        {[] { fake_folders::refuse_opening("T/SUB", platform::FolderOpening::too_many_open); },
         {"T/A -> a"},
         "lowren-tree: T/SUB: too many open folders (the descriptor limit): "
         "stopped here; this entry, what follows it in the walk and the PATHs after it were left "
         "as they are\n",
         stopped_status},
        {[] { fake_folders::limit_open_folders(2); },
         {"T/A -> a"},
         "lowren-tree: T/SUB: too many open folders (the descriptor limit): "
         "stopped here; this entry, what follows it in the walk and the PATHs after it were left "
         "as they are\n",
         stopped_status},
        {[] { fake_folders::refuse_listing("T/SUB", platform::Listing::out_of_memory); },
         {"T/A -> a"},
         "lowren-tree: T/SUB: out of memory: "
         "stopped here; this entry, what follows it in the walk and the PATHs after it were left "
         "as they are\n",
         stopped_status},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SetUp();
        build({"T/", "T/A", "T/SUB/", "T/SUB/IN", "T/Z"});
        cases[i].fault();
        const Outcome outcome = run_tree({"-d", "T"});
        EXPECT_EQ(fake_folders::calls_of("rename"), cases[i].renames) << "case " << i;
        EXPECT_EQ(outcome.errors, cases[i].errors) << "case " << i;
        EXPECT_EQ(outcome.status, cases[i].status) << "case " << i;
        // Checked for each case, so that a folder left open is reported with the case that left
        // it.
        EXPECT_EQ(fake_folders::open_folders(), 0U) << "case " << i;
    }
}

// Wherever memory runs out, the walk stops with a message and leaves no
// folder open.
TEST_F(Walk, StopsCleanlyWhereverMemoryRunsOut) {
    // Both the run and the dry run are tried, as the dry run also keeps records of its own that
    // need memory.
    for (const char* dry_run : {"-v", "-n"}) {
        // Fails the first request for memory, then the second, and so on, each time on a new tree.
        // If a whole run makes 12 requests, n goes from 1 to 12 with a failure each time, and at
        // 13 the count of 12 is below n and the loop ends.
        for (long n = 1;; ++n) {
            SetUp();
            build({"T/", "T/A", "T/SUB/", "T/SUB/IN", "T/.git/", "T/Z"});
            fail_allocation_at(n);
            const Outcome outcome = run_tree({dry_run, "-d", "DIR", "T"});
            // Turns the failure off and gets the count of requests before anything is asserted.
            const long requests = fail_allocation_at(0);
            if (requests < n) break;  // the run finished before the n-th request
            // A run with -v must always stop here. The dry run has one other way out, taken below.
            if (outcome.status == stopped_status) {
                EXPECT_NE(outcome.errors.find(": out of memory: stopped here"), std::string::npos)
                    << dry_run << " request " << n << ": " << outcome.errors;
            } else {
                // The dry run's own record of a PATH it plans to rename: the
                // forecast of that entry says it could not be made.
                EXPECT_STREQ(dry_run, "-n") << "request " << n;
                EXPECT_EQ(outcome.status, 2) << dry_run << " request " << n;
                // The newline in front makes "T:" the start of a line. There is a line before it
                // because DIR, the first PATH, is not in the tree and is reported.
                EXPECT_NE(outcome.errors.find("\nT: out of memory\n"), std::string::npos)
                    << dry_run << " request " << n << ": " << outcome.errors;
            }
            EXPECT_EQ(fake_folders::open_folders(), 0U) << dry_run << " request " << n;
        }
    }
}

// ---- The dry run's planner ----

struct PlanCase {
    const char* what;
    // Handed to fake_folders::reset: whether names that differ in case alone are one name in the
    // fake tree.
    bool ignores_case;
    std::vector<std::string> tree;
    // What follows -n and -v in the dry run, and -v alone in the run.
    std::vector<std::string> arguments;
    const char* lines;   // of the dry run, on standard output
    const char* errors;  // and on standard error
};

// Names the case in the messages of failed assertions.
void PrintTo(const PlanCase& plan, std::ostream* out) { *out << plan.what; }

// Takes build and the check for open folders from Walk; each PlanCase becomes a test of its own.
class DryRun : public Walk, public testing::WithParamInterface<PlanCase> {};

// What the dry run says, and that the run then does the same: the same
// lines (the run's with -v), the same exit status.
TEST_P(DryRun, SaysWhatTheRunDoes) {
    const PlanCase& plan = GetParam();
    // SetUp has reset the folders already, but without this case's choice about letter case, so it
    // is done again before the tree is built.
    fake::reset();
    fake_folders::reset(plan.ignores_case);
    build(plan.tree);
    // -n has to stay first: the run below drops the first argument and keeps the rest.
    std::vector<std::string> arguments = {"-n", "-v"};
    arguments.insert(arguments.end(), plan.arguments.begin(), plan.arguments.end());
    const Outcome dry = run_tree(arguments);
    EXPECT_EQ(dry.output, plan.lines);
    EXPECT_EQ(dry.errors, plan.errors);
    // The dry run must not even try a rename, whatever lines it printed.
    EXPECT_TRUE(fake_folders::calls_of("rename").empty());

    // The streams and the tree start anew, so that the run's output is its own and is not added to
    // the dry run's.
    fake::reset();
    fake_folders::reset(plan.ignores_case);
    build(plan.tree);
    arguments.erase(arguments.begin());
    const Outcome run = run_tree(arguments);
    // Compared with the dry run and not with the table. The dry run was held against the table
    // above, so a difference here means that the two disagree.
    EXPECT_EQ(run.output, dry.output);
    EXPECT_EQ(run.errors, dry.errors);
    EXPECT_EQ(run.status, dry.status);
}

// In most of these the dry run must answer for a tree it has not changed. D/foo is still there
// when D/FOO is planned, yet its name counts as free because foo is to become Foo; a second
// FOO.TXT is not found although the file still has that name. Under -D a folder gets a capital and
// a file does not, so "LINK -> Link" shows that the link still counts as a folder after DOC, its
// target, was renamed to Doc.
const PlanCase plan_cases[] = {
    {"two entries that would get one name: the first in match order has it",
     false,
     {"FOO", "Foo", "fOO.x"},
     {"-f", "."},
     "./FOO -> ./foo\n"
     "./fOO.x -> ./foo.x\n",
     "./Foo: foo belongs to another entry\n"},
    {"a name freed by a rename planned before",
     false,
     {"D/", "D/foo/", "D/FOO"},
     {"-D", "-f", "D"},
     "D/foo -> D/Foo\n"
     "D/FOO -> D/foo\n",
     ""},
    {"a name held by an entry that stays",
     false,
     {"D/", "D/foo", "D/FOO"},
     {"D"},
     "D: a directory; -d or -D renames it\n",
     "D/FOO: foo belongs to another entry\n"},
    {"a name that ignores case is the entry's own",
     true,
     {"D/", "D/FOO", "D/Bar"},
     {"-f", "D"},
     "D/Bar -> D/bar\n"
     "D/FOO -> D/foo\n"
     "D: a directory; -d or -D renames it\n",
     ""},
    {"a PATH given twice names nothing the second time",
     false,
     {"FOO.TXT"},
     {"FOO.TXT", "FOO.TXT"},
     "FOO.TXT -> foo.txt\n",
     "FOO.TXT: no such file or directory\n"},
    {"a PATH given twice where case is ignored names the renamed entry again",
     true,
     {"FOO.TXT"},
     {"FOO.TXT", "FOO.TXT"},
     "FOO.TXT -> foo.txt\n"
     "FOO.TXT -> foo.txt\n",
     ""},
    {"a link judged by its target as found, renamed before it",
     false,
     {"DOC/", "LINK@DOC"},
     {"-d", "."},
     "./DOC -> ./doc\n"
     "./LINK -> ./link\n",
     ""},
    {"a link judged as a folder although the run renamed the folder first",
     false,
     {"DOC/", "LINK@DOC", "UP/", "UP/LINK@../DOC/"},
     {"-D", "."},
     "./DOC -> ./Doc\n"
     "./LINK -> ./Link\n"
     "./UP/LINK -> ./UP/Link\n"
     "./UP -> ./Up\n",
     ""},
    {"a link whose target the run renames, in a folder below",
     false,
     {"A/", "A/DOC/", "B/", "B/LINK@../A/DOC"},
     {"-d", "A", "B"},
     "A/DOC -> A/doc\n"
     "A -> a\n"
     "B/LINK -> B/link\n"
     "B -> b\n",
     ""},
};

INSTANTIATE_TEST_SUITE_P(Plans, DryRun, testing::ValuesIn(plan_cases),
                         [](const testing::TestParamInfo<PlanCase>& param) {
                             // gtest allows only letters, digits and underscores in these names,
                             // so the sentence in `what` cannot serve; PrintTo shows it in the
                             // messages instead. The number is the place in plan_cases, from 0,
                             // and moves when a case is put in before it.
                             return "case" + std::to_string(param.index);
                         });

}  // namespace
