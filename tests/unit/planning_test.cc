/*
 * Runs the preview from its command line against the fake platform and checks the status it
 * returns and what it prints. The fake's state is shared by the whole process, so a run starts
 * with fake::reset(), then gets its files and forecasts, and only after preview() are output and
 * tree read back. The last test repeats one run with a failing allocation moved one further each
 * time, and compares the output with that of an undisturbed run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "failing_memory.h"
#include "fake_platform.h"
#include "main_arguments.h"
#include "preview/preview.h"

namespace {

using platform::EntryRename;

// Puts the program's name in front, as run_preview takes a count and a vector the way main does.
// The list is taken by value, so a caller can pass the same one again.
int preview(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "lowren-preview");
    MainArguments vector(std::move(arguments));
    return run_preview(vector.count(), vector.vector());
}

struct ExitCase {
    const char* title;
    // Serves twice: the files put in the fake tree before the run, and the tree expected after it.
    std::vector<std::string> files;
    std::vector<std::pair<std::string, EntryRename>> scripted;
    std::vector<std::string> arguments;
    const char* output;
    int status;
};

// The exit table: 2 for a name left alone for another reason than the
// options', else 3 for an outcome only trying shows, else 0.
TEST(Planning, ExitStatusSumsTheLinesUp) {
    // The status is not the highest one met: A.TXT alone brings 3, but with B.TXT refused beside
    // it the run ends with 2.
    const std::vector<ExitCase> cases = {
        {"renamed and passed over as the options say",
         {"README.TXT", "ReadMe.TXT", "readme2.txt"},
         {},
         {"README.TXT", "ReadMe.TXT", "readme2.txt"},
         "README.TXT -> readme.txt\n"
         "ReadMe.TXT: protected: holds small letters; -f renames it\n"
         "readme2.txt: protected: holds small letters; -f renames it\n",
         0},
        {"a name that is not there",
         {"README.TXT"},
         {},
         {"README.TXT", "-f"},
         "README.TXT -> readme.txt\n"
         "-f: no such file or directory\n",
         2},
        {"only trying shows",
         {"A.TXT", "B.TXT"},
         {{"A.TXT", EntryRename::unknowable_server}},
         {"A.TXT", "B.TXT"},
         "A.TXT: cannot be known beforehand (on an SMB share the server decides how names "
         "compare)\n"
         "B.TXT -> b.txt\n",
         3},
        {"left alone outweighs only trying",
         {"A.TXT", "B.TXT"},
         {{"A.TXT", EntryRename::unknowable_server}, {"B.TXT", EntryRename::read_only}},
         {"A.TXT", "B.TXT"},
         "A.TXT: cannot be known beforehand (on an SMB share the server decides how names "
         "compare)\n"
         "B.TXT: refused: a read-only file system\n",
         2},
        {"already so named counts as the rules say",
         {"readme.txt"},
         {},
         {"-f", "readme.txt"},
         "readme.txt: already so named\n",
         0},
    };
    for (const ExitCase& c : cases) {
        fake::reset();
        for (const std::string& file : c.files) fake::add_file(file);
        for (const auto& [name, forecast] : c.scripted) fake::script_forecast(name, forecast);
        EXPECT_EQ(preview(c.arguments), c.status) << c.title;
        EXPECT_EQ(fake::standard_output(), c.output) << c.title;
        // A preview must leave the tree as it was. The expected names are sorted bytewise, so
        // README.TXT comes before ReadMe.TXT.
        EXPECT_EQ(fake::tree(), [&] {
            std::vector<std::string> sorted = c.files;
            std::sort(sorted.begin(), sorted.end());
            return sorted;
        }()) << c.title;
    }
}

TEST(Planning, ARenamePlannedChangesTheNextLookup) {
    fake::reset();
    fake::add_directory("DIR");
    fake::add_file("DIR/FILE");
    // Once DIR is planned as dir, DIR/FILE is gone for the plan and dir/FILE is there, though the
    // tree still holds DIR/FILE. The missing name makes the status 2.
    EXPECT_EQ(preview({"-fd", "DIR", "DIR/FILE", "dir/FILE"}), 2);
    EXPECT_EQ(fake::standard_output(),
              "DIR -> dir\nDIR/FILE: no such file or directory\ndir/FILE -> dir/file\n");
    EXPECT_EQ(fake::tree(), (std::vector<std::string>{"DIR/", "DIR/FILE"}));
    EXPECT_EQ(fake::renames(), std::vector<fake::Rename>{});
}

TEST(Planning, UsageTextAsLowrens) {
    fake::reset();
    testing::internal::CaptureStdout();
    const int status = preview({"-h"});
    std::fflush(stdout);
    const std::string usage = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 1);
    // With 0 as its start, rfind can match at the very beginning only; the text after the first
    // line is left open.
    EXPECT_EQ(usage.rfind("\nUsage lowren-preview [-options] filename(s)\n", 0), 0U) << usage;
    EXPECT_EQ(fake::standard_output(), "");
}

// Memory that runs out while the plan grows ends the run with status 255
// and the preview's own words (the arguments were built before), after the
// lines said so far; wherever it runs out, those are the first lines of the
// run that has the memory.
TEST(Planning, OutOfMemoryWhilePlanningEndsInItsOwnWords) {
    std::vector<std::string> arguments;
    for (int i = 0; i < 100; ++i) arguments.push_back("FILE" + std::to_string(i) + ".TXT");
    fake::reset();
    for (const std::string& name : arguments) fake::add_file(name);
    fail_allocation_at(0);
    ASSERT_EQ(preview(arguments), 0);
    const std::string whole = fake::standard_output();
    int exits = 0;
    // Has no bound of its own: it ends with the first n that the run finishes without reaching.
    for (long n = 1;; ++n) {
        fake::reset();
        for (const std::string& name : arguments) fake::add_file(name);
        fail_allocation_at(n);
        try {
            const int status = preview(arguments);
            // Switched off before the checks, which allocate memory themselves.
            fail_allocation_at(0);
            EXPECT_EQ(status, 0);
            EXPECT_EQ(fake::standard_output(), whole);
            break;
        } catch (const fake::ProcessExit& exit) {
            fail_allocation_at(0);
            ++exits;
            EXPECT_EQ(exit.status, 255) << n;
            EXPECT_EQ(fake::error_output(),
                      "lowren-preview: out of memory while planning: the names after the lines "
                      "above were not looked at\n")
                << n;
            // An empty output passes too, for a failure before the first line.
            EXPECT_EQ(whole.compare(0, fake::standard_output().size(), fake::standard_output()), 0)
                << n;
        }
        release_all_blocks();
    }
    // Without this, a failure that never struck would pass: round one would succeed and break with
    // exits at 0.
    EXPECT_GT(exits, 1);
}

}  // namespace
