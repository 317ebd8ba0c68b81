/*
 * Runs scan_options() over a table of command lines and compares what it leaves behind. Each row
 * becomes an argument vector with a program name in front, which the scan reads and in which it
 * also leaves the paths. The settings are folded into a short string and compared whatever the
 * outcome, while the paths and the name of an unknown option are compared only for the outcome
 * that yields them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main_arguments.h"
#include "tree/options.h"

namespace {

struct ScanCase {
    std::vector<std::string> arguments;  // after the program's name
    OptionScan outcome;
    std::vector<std::string> paths;  // in order, with OptionScan::walk
    const char* settings;            // f d D n v x present, with the directory rule as 0 1 2
    const char* unknown;             // the option named, with OptionScan::unknown_option
};

// The letters come in a fixed order, not that of the command line, and the digit is there even
// when no option is given, so untouched options read "0".
std::string settings_of(const TreeOptions& options) {
    std::string text;
    if (options.rules.force) text += 'f';
    // Relies on the numeric values of the directory rule: 0 by default, 1 after -d and 2 after -D.
    // Reordering that enumeration changes the expected strings.
    text += static_cast<char>('0' + static_cast<int>(options.rules.directories));
    if (options.dry_run) text += 'n';
    if (options.verbose) text += 'v';
    if (options.one_file_system) text += 'x';
    return text;
}

// Where -d and -D both occur, the later one holds, even after a path. A long option may be
// shortened while it stays unambiguous: --vers is taken, but --ver fits both --verbose and
// --version. Scanning stops at the first option that settles the outcome, so -fq sets f, names -q
// and never reaches --help.
TEST(TreeOptions, ScanTable) {
    const std::vector<ScanCase> cases = {
        {{"T"}, OptionScan::walk, {"T"}, "0", ""},
        {{"-f", "-d", "T"}, OptionScan::walk, {"T"}, "f1", ""},
        {{"-fdnvx", "T"}, OptionScan::walk, {"T"}, "f1nvx", ""},
        {{"-D", "T", "-d"}, OptionScan::walk, {"T"}, "1", ""},
        {{"-d", "T", "-D"}, OptionScan::walk, {"T"}, "2", ""},
        {{"A", "-v", "B", "--dry-run", "C"}, OptionScan::walk, {"A", "B", "C"}, "0nv", ""},
        {{"--verbose", "--one-file-system", "T"}, OptionScan::walk, {"T"}, "0vx", ""},
        {{"--dry", "--one", "T"}, OptionScan::walk, {"T"}, "0nx", ""},
        {{"--", "-f", "--", "-"}, OptionScan::walk, {"-f", "--", "-"}, "0", ""},
        {{"-", "-n"}, OptionScan::walk, {"-"}, "0n", ""},
        {{"-d", "--", "--help"}, OptionScan::walk, {"--help"}, "1", ""},
        {{"-h"}, OptionScan::help_wanted, {}, "0", ""},
        {{"T", "-vh"}, OptionScan::help_wanted, {}, "0v", ""},
        {{"--help", "-q"}, OptionScan::help_wanted, {}, "0", ""},
        {{"--h"}, OptionScan::help_wanted, {}, "0", ""},
        {{"--version"}, OptionScan::version_wanted, {}, "0", ""},
        {{"--vers", "T"}, OptionScan::version_wanted, {}, "0", ""},
        {{"-q", "T"}, OptionScan::unknown_option, {}, "0", "-q"},
        {{"-fq", "--help"}, OptionScan::unknown_option, {}, "f0", "-q"},
        {{"-H"}, OptionScan::unknown_option, {}, "0", "-H"},
        {{"--ver"}, OptionScan::unknown_option, {}, "0", "--ver"},
        {{"--"}, OptionScan::no_path, {}, "0", ""},
        {{"--=x", "T"}, OptionScan::unknown_option, {}, "0", "--=x"},
        {{"--help=1"}, OptionScan::unknown_option, {}, "0", "--help=1"},
        {{"--force", "T"}, OptionScan::unknown_option, {}, "0", "--force"},
        {{}, OptionScan::no_path, {}, "0", ""},
        {{"-d", "-v"}, OptionScan::no_path, {}, "1v", ""},
    };
    for (const ScanCase& c : cases) {
        // Brackets around each argument keep the bounds visible in a failure message, as in " [-d]
        // [T]".
        std::string shown;
        for (const std::string& argument : c.arguments) shown += " [" + argument + "]";
        std::vector<std::string> arguments = c.arguments;
        // Goes into the copy, as the cases are const; the scan starts after this first element.
        arguments.insert(arguments.begin(), "lowren-tree");
        MainArguments vector(arguments);
        TreeOptions options;
        const ScannedOptions scanned = scan_options(vector.count(), vector.vector(), &options);
        EXPECT_EQ(scanned.outcome, c.outcome) << shown;
        EXPECT_EQ(settings_of(options), c.settings) << shown;
        if (c.outcome == OptionScan::walk) {
            // The scan moves the paths to the front, right after the program name: A -v B
            // --dry-run C gives a path_count of 3, with A, B and C in elements 1 to 3.
            std::vector<std::string> paths(vector.vector() + 1,
                                           vector.vector() + 1 + scanned.path_count);
            EXPECT_EQ(paths, c.paths) << shown;
        }
        if (c.outcome == OptionScan::unknown_option) {
            // A long option is named by the whole argument, as in --help=1; for a short one
            // long_option is null and short_option holds the dash and the one letter, so -fq gives
            // -q.
            const std::string named =
                scanned.long_option != nullptr ? scanned.long_option : scanned.short_option;
            EXPECT_EQ(named, c.unknown) << shown;
        }
    }
}

}  // namespace
