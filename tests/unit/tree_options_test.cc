/*
 * Runs a table of command lines through scan_options and compares four things: the outcome, the
 * settings, the paths and the option named in an error. Each row becomes an argument vector, which
 * the scan reorders so that the paths stand right after the program's name, while it fills a
 * TreeOptions. Two helpers turn the results into short texts, so that a row states them as
 * strings. The settings are compared even where the scan ends in an error, which pins down what
 * took effect before it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "main_arguments.h"
#include "tree/options.h"

namespace {

struct ScanCase {
    std::vector<std::string> arguments;  // after the program's name
    OptionScan outcome;
    std::vector<std::string> paths;  // in order, with OptionScan::walk
    const char* settings;  // f d D n v x a 0 present, the directory rule as 0 1 2, the list
                           // as <FILE>, each pattern as [PATTERN], in byte order; J for
                           // --no-journal, U for --undo, {JOURNAL} for --undo=JOURNAL
    const char* unknown;   // the option named: as written where unknown or ambiguous, then
                           // the options it begins; the long option's name where its value
                           // is needless or missing
};

// Writes the settings in a fixed order, not that of the command line, so a row has one right text.
// A new option needs its mark here, or a scan that sets it wrongly goes unnoticed.
std::string settings_of(const TreeOptions& options) {
    std::string text;
    if (options.rules.force) text += 'f';
    // Always written, so default options give "0" and not an empty text. One digit is enough only
    // while the enumerators stay within 0 to 9.
    text += static_cast<char>('0' + static_cast<int>(options.rules.directories));
    if (options.dry_run) text += 'n';
    if (options.verbose) text += 'v';
    if (options.one_file_system) text += 'x';
    if (options.all) text += 'a';
    if (options.null_records) text += '0';
    if (options.list != nullptr) text += std::string("<") + options.list + ">";
    std::vector<std::string> patterns(options.excludes, options.excludes + options.exclude_count);
    // Sorted in a copy, so the rows do not depend on the order in which the scan stores the
    // patterns: *.O, -v and -- come out as [*.O][--][-v].
    std::sort(patterns.begin(), patterns.end());
    for (const std::string& pattern : patterns) text += "[" + pattern + "]";
    if (options.no_journal) text += 'J';
    if (options.undo) text += 'U';
    // Null and empty differ: --undo gives U alone, --undo= gives U{}.
    if (options.undo_journal != nullptr) text += std::string("{") + options.undo_journal + "}";
    return text;
}

// Which fields of the result are read depends on the outcome, so the switch must come before any
// of them is used.
std::string named_option(const ScannedOptions& scanned) {
    switch (scanned.outcome) {
        case OptionScan::unknown_option:
            // A null long_option means that a short option was at fault. It is named alone,
            // without its cluster: -fq gives -q.
            return scanned.long_option != nullptr ? scanned.long_option : scanned.short_option;
        case OptionScan::ambiguous_option: {
            std::string text = scanned.long_option;
            for (int i = 0; i < long_option_count; ++i) {
                // Bit i stands for the option with index i, so the names follow in index order:
                // --ver gives "--ver verbose version". The mask has room for as many options as an
                // unsigned int has bits.
                if ((scanned.long_options & (1U << i)) != 0)
                    text += std::string(" ") + long_option_name(i);
            }
            return text;
        }
        case OptionScan::needless_argument:
        // The full name comes from the index, not from the text typed: --al= is reported as all.
        case OptionScan::missing_argument: return long_option_name(scanned.long_index);
        default: return "";
    }
}

// The rows also fix which argument wins. Of -d and -D, and of two lists, the last one counts.
// Help, version or a bad option ends the scan at once, so --help before -q is help, while -fq
// before --help is an unknown option with f already set. A missing path is found only at the end:
// --undo=J -v still sets v.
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
        {{"--ver"}, OptionScan::ambiguous_option, {}, "0", "--ver verbose version"},
        {{"--v=1", "T"}, OptionScan::ambiguous_option, {}, "0", "--v=1 verbose version"},
        {{"--"}, OptionScan::no_path, {}, "0", ""},
        {{"--=x", "T"}, OptionScan::unknown_option, {}, "0", "--=x"},
        {{"--help=1"}, OptionScan::needless_argument, {}, "0", "help"},
        {{"--al=", "T"}, OptionScan::needless_argument, {}, "0", "all"},
        {{"-a0", "--all", "--null", "T"}, OptionScan::walk, {"T"}, "0a0", ""},
        {{"--nu", "--a", "T"}, OptionScan::walk, {"T"}, "0a0", ""},
        {{"--n", "T"}, OptionScan::ambiguous_option, {}, "0", "--n no-journal null"},
        // --undo takes a value only after "=": the next argument is a PATH.
        {{"--undo"}, OptionScan::no_path, {}, "0U", ""},
        {{"-n", "--un", "J"}, OptionScan::walk, {"J"}, "0nU", ""},
        {{"--undo=J", "-v"}, OptionScan::no_path, {}, "0vU{J}", ""},
        {{"--undo="}, OptionScan::no_path, {}, "0U{}", ""},
        {{"--no", "-d", "T"}, OptionScan::walk, {"T"}, "1J", ""},
        {{"--no-journal=1", "T"}, OptionScan::needless_argument, {}, "0", "no-journal"},
        // An option's value: after "=", or the next argument whatever it is.
        {{"--exclude=*.O", "T", "--exclude", "-v", "--excl", "--", "U"},
         OptionScan::walk,
         {"T", "U"},
         "0[*.O][--][-v]",
         ""},
        {{"--exclude=", "--exclude==", "T"}, OptionScan::walk, {"T"}, "0[][=]", ""},
        // Patterns and PATHs in turn keep all of both.
        {{"--exclude=C", "--exclude=A", "T", "U", "--exclude", "B", "V", "W", "--exclude=D", "X"},
         OptionScan::walk,
         {"T", "U", "V", "W", "X"},
         "0[A][B][C][D]",
         ""},
        {{"--exclude"}, OptionScan::missing_argument, {}, "0", "exclude"},
        {{"-d", "--files0-from"}, OptionScan::missing_argument, {}, "1", "files0-from"},
        {{"--files0-from=-"}, OptionScan::walk, {}, "0<->", ""},
        {{"--files0-from", "A", "--f=B", "-n"}, OptionScan::walk, {}, "0n<B>", ""},
        {{"--files0-from=L", "T"}, OptionScan::path_and_list, {}, "0<L>", ""},
        {{"T", "--files0-from=L"}, OptionScan::path_and_list, {}, "0<L>", ""},
        {{"--files0-from=L", "--", "-"}, OptionScan::path_and_list, {}, "0<L>", ""},
        {{"--force", "T"}, OptionScan::unknown_option, {}, "0", "--force"},
        {{}, OptionScan::no_path, {}, "0", ""},
        {{"-d", "-v"}, OptionScan::no_path, {}, "1v", ""},
    };
    for (const ScanCase& c : cases) {
        // Each argument is shown in brackets, so that an empty one or one with blanks can be told
        // apart in a failure message.
        std::string shown;
        for (const std::string& argument : c.arguments) shown += " [" + argument + "]";
        std::vector<std::string> arguments = c.arguments;
        // The scan takes the first argument for the program's name, so without this one it would
        // skip the first argument of the row.
        arguments.insert(arguments.begin(), "lowren-tree");
        MainArguments vector(arguments);
        TreeOptions options;
        const ScannedOptions scanned = scan_options(vector.count(), vector.vector(), &options);
        EXPECT_EQ(scanned.outcome, c.outcome) << shown;
        EXPECT_EQ(settings_of(options), c.settings) << shown;
        // Only a walk has paths to compare; rows with another outcome leave the list empty even
        // where a path was given, as in T -vh.
        if (c.outcome == OptionScan::walk) {
            // The paths are read from the reordered vector, starting after the program's name. For
            // A -v B --dry-run C the count is 3 and places 1 to 3 must hold A, B and C, in the
            // order given.
            std::vector<std::string> paths(vector.vector() + 1,
                                           vector.vector() + 1 + scanned.path_count);
            EXPECT_EQ(paths, c.paths) << shown;
        }
        EXPECT_EQ(named_option(scanned), c.unknown) << shown;
    }
}

}  // namespace
