/*
 * Runs the whole command line of lowren inside the test process, on a fake platform layer that
 * holds a tree of names and records what it is asked. A test resets the fake, builds its tree,
 * runs the arguments and then compares the tree or the recorded rename requests, in that order,
 * because the fake's state outlives a single run. The RenameSteps tests call run_lowren directly
 * with steps of their own, which note each decision instead of renaming.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_platform.h"
#include "lowren.h"
#include "main_arguments.h"
#include "platform/platform.h"

namespace {

// Returns the program's exit status. The argument holder is a named local so that the vector
// handed to lowren_main stays valid for the whole call.
int run(std::vector<std::string> arguments) {
    MainArguments vector = lowren_arguments(std::move(arguments));
    return lowren_main(vector.count(), vector.vector());
}

using Renames = std::vector<fake::Rename>;

using Tree = std::vector<std::string>;

// The tree after the run is compared as a whole, order included, so `after` must also list the
// entries that stay as they are, in the order fake::tree() gives them.
struct RenameCase {
    const char* title;
    Tree before;  // "name" a file, "name/" a directory
    std::vector<std::string> arguments;
    Tree after;
};

// The slash only marks a directory and is cut off before the entry is added: "PROJECT/" becomes
// the directory "PROJECT". The test for an empty path must come first, as back() needs at least
// one character.
void build(const Tree& tree) {
    for (const std::string& path : tree) {
        if (!path.empty() && path.back() == '/') {
            fake::add_directory(path.substr(0, path.size() - 1));
        } else {
            fake::add_file(path);
        }
    }
}

// Each case starts from a reset fake, so no entry carries over from the one before. The status
// must be 0 even when every name is passed over.
void check_cases(const std::vector<RenameCase>& cases, fake::Options options) {
    for (const RenameCase& c : cases) {
        fake::reset(options);
        build(c.before);
        EXPECT_EQ(run(c.arguments), 0) << c.title;
        EXPECT_EQ(fake::tree(), c.after) << c.title;
    }
}

// Protection looks at the name as written, prefix included: "DOCS/README.TXT" is renamed, while
// "docs/README.TXT" mixes cases and stays. -D keeps a capital only in the first byte of an
// argument without a prefix, so "_TMP" becomes "_tmp" and "SUB/DATA" becomes "SUB/data". Options
// end at the first argument without a dash, which makes the "-X" after "NONE" a name.
TEST(RenamePass, FilesAndDirectoriesOnACaseSensitiveSystem) {
    check_cases(
        {
            {"upper-case file", {"README.TXT"}, {"README.TXT"}, {"readme.txt"}},
            {"mixed case is protected", {"ReadMe.TXT"}, {"ReadMe.TXT"}, {"ReadMe.TXT"}},
            {"f lifts the protection", {"ReadMe.TXT"}, {"-f", "ReadMe.TXT"}, {"readme.txt"}},
            {"bytes from 0x80 are no letters",
             {"\xC9T\xC9.TXT"},
             {"\xC9T\xC9.TXT"},
             {"\xC9t\xC9.txt"}},
            {"directory passed over", {"PROJECT/"}, {"PROJECT"}, {"PROJECT/"}},
            {"d lower-cases a directory", {"PROJECT/"}, {"-d", "PROJECT"}, {"project/"}},
            {"D capitalises it", {"PROJECT/"}, {"-D", "PROJECT"}, {"Project/"}},
            {"directories are never protected", {"MyDir/"}, {"-d", "MyDir"}, {"mydir/"}},
            {"D leaves punctuation first", {"_TMP/"}, {"-D", "_TMP"}, {"_tmp/"}},
            {"D with a trailing slash", {"PROJECT/"}, {"-D", "PROJECT/"}, {"Project/"}},
            {"prefix kept as written",
             {"DOCS/", "DOCS/README.TXT"},
             {"DOCS/README.TXT"},
             {"DOCS/", "DOCS/readme.txt"}},
            {"D with a prefix lower-cases the whole final name",
             {"SUB/", "SUB/DATA/"},
             {"-D", "SUB/DATA"},
             {"SUB/", "SUB/data/"}},
            {"a lower-case prefix protects the file",
             {"docs/", "docs/README.TXT"},
             {"docs/README.TXT"},
             {"docs/", "docs/README.TXT"}},
            {"a clash replaces nothing",
             {"README.TXT", "readme.txt"},
             {"README.TXT"},
             {"README.TXT", "readme.txt"}},
            {"later dash arguments are names", {"-X"}, {"NONE", "-X"}, {"-x"}},
            {"missing, empty and unmatched names", {"A.TXT"}, {"MISSING", "", "*.TXT"}, {"A.TXT"}},
        },
        {});
}

// Protection judges the argument, not the stored name: "README.TXT" finds the entry "ReadMe.TXT"
// and, being all upper case, is renamed.
TEST(RenamePass, ACaseIgnoringSystemChangesTheStoredCase) {
    check_cases(
        {
            {"file", {"README.TXT"}, {"README.TXT"}, {"readme.txt"}},
            {"named in another case", {"ReadMe.TXT"}, {"README.TXT"}, {"readme.txt"}},
            {"directory with content", {"DIR/", "DIR/A"}, {"-d", "DIR"}, {"dir/", "dir/A"}},
        },
        {true, false, ""});
}

// The new name keeps the prefix as written, whichever bytes separate; a
// drive root has no final name; the second byte of a two-byte character is
// never a letter, in the new name or in the protection test.
TEST(RenamePass, OnlyTheFinalNameChangesCase) {
    // `requests` holds the pairs the layer was asked to rename, so a row can also show a request
    // that changes nothing, such as "C:" to "C:".
    struct Row {
        fake::Options options;
        std::vector<std::string> arguments;
        Renames requests;
    };
    // The second option makes the backslash and the drive colon separators. Without it they are
    // ordinary characters of the final name, as in the row that turns "A\B:C" into "a\b:c".
    fake::Options drives{true, true, ""};
    // Here 0x83 and 0x95 each begin a two-byte character. In the last row 0x83 ends the name with
    // no second byte after it, and it must be kept as it is.
    fake::Options two_byte{true, true, "\x83\x95"};
    const Row rows[] = {
        {drives, {"-D", "SUB\\DATA"}, {{"SUB\\DATA", "SUB\\data"}}},
        {drives, {"DOCS\\README.TXT"}, {{"DOCS\\README.TXT", "DOCS\\readme.txt"}}},
        {drives, {"-d", "DOCS\\"}, {{"DOCS\\", "docs\\"}}},
        {drives, {"-D", "DOCS\\"}, {{"DOCS\\", "Docs\\"}}},
        {drives, {"C:README.TXT"}, {{"C:README.TXT", "C:readme.txt"}}},
        {drives, {"-D", "C:\\"}, {{"C:\\", "C:\\"}}},
        {drives, {"-d", "C:"}, {{"C:", "C:"}}},
        {drives, {"-d", "A/B:C\\D"}, {{"A/B:C\\D", "A/B:C\\d"}}},
        {{}, {"-D", "SUB/DATA//"}, {{"SUB/DATA//", "SUB/data//"}}},
        {{}, {"-d", "A\\B:C"}, {{"A\\B:C", "a\\b:c"}}},
        // 83 41 and 83 43 are two characters; 95 5C is one whose second
        // byte is no separator.
        {two_byte, {"\x83\x41\x83\x43.TXT"}, {{"\x83\x41\x83\x43.TXT", "\x83\x41\x83\x43.txt"}}},
        {two_byte, {"\x83\x75\x83\x74.TXT"}, {{"\x83\x75\x83\x74.TXT", "\x83\x75\x83\x74.txt"}}},
        {two_byte, {"-d", "D\x95\\X"}, {{"D\x95\\X", "d\x95\\x"}}},
        // 83 5C 83 74 83 67: second bytes like a backslash and small letters.
        {two_byte,
         {"\x83\\\x83\x74\x83\x67.TXT"},
         {{"\x83\\\x83\x74\x83\x67.TXT", "\x83\\\x83\x74\x83\x67.txt"}}},
        {two_byte, {"A\x83"}, {{"A\x83", "a\x83"}}},
    };
    for (const Row& row : rows) {
        fake::reset(row.options);
        for (const std::string& argument : row.arguments) {
            if (argument[0] == '-') continue;
            // Entries are added without trailing separators, so "DOCS\" is added as "DOCS". The
            // size check keeps at least one character.
            std::string path = argument;
            while (path.size() > 1 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
            // The only options in these rows are -d and -D, so a leading option means that the
            // name is a directory, as does a trailing separator that was cut off.
            bool directory = path != argument || row.arguments[0][0] == '-';
            if (directory) {
                fake::add_directory(path);
            } else {
                fake::add_file(path);
            }
        }
        run(row.arguments);
        EXPECT_EQ(fake::renames(), row.requests) << row.arguments.back();
    }
}

// "1234" has no letters and "abc" is lower case already, yet both are requested with equal names.
// "-fd" is two options in one argument; the d is what lets the two directories through.
TEST(RenamePass, AsksForARenameEvenWhenNothingChanges) {
    fake::reset();
    build({"1234", "abc", "DIR/", "dir2/"});
    run({"-fd", "1234", "abc", "DIR", "dir2"});
    EXPECT_EQ(fake::renames(),
              (Renames{{"1234", "1234"}, {"abc", "abc"}, {"DIR", "dir"}, {"dir2", "dir2"}}));
}

// Case is ignored here, so the second "B" still finds the entry that is now "b" and is requested
// again. On a case-sensitive system it would be missing.
TEST(RenamePass, NamesAreHandledInOrderAndRepeatedNamesAskAgain) {
    fake::reset({true, false, ""});
    build({"B", "A"});
    run({"B", "A", "B"});
    EXPECT_EQ(fake::renames(), (Renames{{"B", "b"}, {"A", "a"}, {"B", "b"}}));
}

// Entries with exactly these names exist, so a lookup would find them. The empty call list shows
// that the wildcard check comes before any question to the layer.
TEST(RenamePass, APatternIsNeverLookedUp) {
    fake::reset();
    build({"A*B", "Q?"});
    run({"A*B", "Q?"});
    EXPECT_TRUE(fake::calls().empty());
}

// The fake records a request even when it refuses it. The one for "B" shows that the pass goes on
// after the refusal of "A", with no output and status 0.
TEST(RenamePass, ARefusedRenameIsPassedOverSilently) {
    fake::reset();
    build({"A", "B"});
    fake::refuse_renames(true);
    testing::internal::CaptureStdout();
    EXPECT_EQ(run({"A", "B"}), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(fake::renames(), (Renames{{"A", "a"}, {"B", "b"}}));
}

// Tests both sides of the limit: a name of exactly max_name_length is renamed, one byte more is
// not. The longer one comes first, so the run must continue after it.
TEST(RenamePass, NamesLongerThanTheWorkStringsArePassedOver) {
    fake::reset();
    std::string longest(platform::max_name_length, 'N');
    std::string too_long(platform::max_name_length + 1, 'N');
    build({longest, too_long});
    run({too_long, longest});
    EXPECT_EQ(fake::renames(), (Renames{{longest, std::string(longest.size(), 'n')}}));
}

// No arguments, -h, an unknown letter behind a valid one, and "/f" all print the usage text. The
// 14 characters compared are the newline and "Usage lowren " with its final space. No call may
// reach the layer, even though "A" exists.
TEST(LowrenMain, UsageEndsTheRunWithStatusOne) {
    fake::reset();
    build({"A"});
    for (std::vector<std::string> arguments :
         std::vector<std::vector<std::string>>{{}, {"-h", "A"}, {"-fx", "A"}, {"/f", "A"}}) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(run(arguments), 1);
        EXPECT_EQ(testing::internal::GetCapturedStdout().substr(0, 14), "\nUsage lowren ");
    }
    EXPECT_TRUE(fake::calls().empty());
}

// A lone "-" counts as an option argument without letters, not as a name. Unlike an empty command
// line, options without names print no usage text.
TEST(LowrenMain, OptionsWithoutNamesDoNothing) {
    fake::reset();
    build({"A"});
    testing::internal::CaptureStdout();
    EXPECT_EQ(run({"-f"}), 0);
    EXPECT_EQ(run({"-"}), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(fake::calls().empty());
}

// Steps that only record what the pass asks, as a planning step does.
struct Asked {
    std::vector<std::string> renames;  // "FROM>TO"
    std::vector<std::pair<std::string, PassOver>> passed_over;
};
// At namespace scope so that the lambdas below can write to it without a capture. It outlives a
// run, so a test must clear it before it reads the results.
Asked asked;

// The status query is the layer's own, so decisions rest on the fake tree, while the other two
// steps only take notes. The tree therefore stays the same throughout the run. A name found
// missing must never get as far as the rename step.
const RenameSteps recording_steps = {
    platform::name_status,
    [](const char* from, const char* to, const platform::NameFacts& facts) {
        EXPECT_NE(facts.status, platform::NameStatus::missing);
        asked.renames.push_back(std::string(from) + ">" + to);
    },
    [](const char* name, PassOver reason, const platform::NameFacts&) {
        asked.passed_over.emplace_back(name, reason);
    }};

TEST(RenameSteps, EveryNameIsEitherPassedOverWithItsReasonOrHandedToTheRename) {
    fake::reset();
    build({"README.TXT", "ReadMe.TXT", "DIR/", "SUB/FILE", "sub/FILE"});
    const std::string too_long(platform::max_name_length + 1, 'N');
    MainArguments vector = lowren_arguments(
        {"README.TXT", "ReadMe.TXT", "DIR", "NOSUCH", "X*", too_long, "SUB/FILE", "sub/FILE"});
    asked = {};
    EXPECT_EQ(run_lowren(vector.count(), vector.vector(), recording_steps), 0);
    EXPECT_EQ(asked.renames,
              (std::vector<std::string>{"README.TXT>readme.txt", "SUB/FILE>SUB/file"}));
    // Neither "X*" nor the overlong name is in the tree, yet each is reported with its own reason
    // instead of `missing`: those checks come before the lookup. "sub/FILE" is protected by its
    // lower-case prefix, unlike "SUB/FILE".
    const std::vector<std::pair<std::string, PassOver>> passed_over = {
        {"ReadMe.TXT", PassOver::protected_name},
        {"DIR", PassOver::directory_not_asked},
        {"NOSUCH", PassOver::missing},
        {"X*", PassOver::holds_wildcard},
        {too_long, PassOver::too_long},
        {"sub/FILE", PassOver::protected_name},
    };
    EXPECT_EQ(asked.passed_over, passed_over);
    EXPECT_TRUE(fake::renames().empty());  // the steps stood in for the system's rename
    EXPECT_EQ(fake::ends_of_run(), 1);
}

// A completed run ends the layer's run once, as the test above counts; the usage path returns 1
// without doing so. The output is captured only to keep it out of the test log.
TEST(RenameSteps, TheUsageTextEndsNoRunOfTheLayer) {
    fake::reset();
    MainArguments vector = lowren_arguments({"-h"});
    testing::internal::CaptureStdout();
    EXPECT_EQ(run_lowren(vector.count(), vector.vector(), recording_steps), 1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(fake::ends_of_run(), 0);
}

}  // namespace
