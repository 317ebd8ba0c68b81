// The command line of lowren-tree: options in the GNU style, anywhere among
// the PATHs, combinable (-fdv), with long names that may be cut short while
// no other long name begins the same way, "--" ending them.
#pragma once

#include "names.h"

struct TreeOptions {
    NameRules rules;
    bool dry_run = false;          // -n, --dry-run
    bool verbose = false;          // -v, --verbose
    bool one_file_system = false;  // -x, --one-file-system
    bool all = false;              // -a, --all: hidden entries and version control too
    bool null_records = false;     // -0, --null: names as they are, each field NUL-ended
    // --files0-from=FILE: the entries to take, one by one, in place of PATHs.
    const char* list = nullptr;
    // --exclude=PATTERN: the patterns, in no particular order, where the
    // scan keeps them among the arguments.
    char* const* excludes = nullptr;
    int exclude_count = 0;
    // -j N, --jobs=N: the workers that take folders at once; 0 until given,
    // when main makes it as many as the processors the process may use
    // (a walk takes 0 for 1).
    unsigned jobs = 0;
    bool no_journal = false;             // --no-journal: renames are not recorded
    bool undo = false;                   // --undo[=JOURNAL]: a run put back
    const char* undo_journal = nullptr;  // the JOURNAL of --undo=JOURNAL
};

// The most workers -j takes.
inline constexpr unsigned max_jobs = 1024;

enum class OptionScan {
    walk,                    // the PATHs are to be walked, or the list taken
    help_wanted,             // -h, --help
    version_wanted,          // --version
    unknown_option,          // an option the program does not have
    ambiguous_option,        // the beginning of more than one long option
    needless_argument,       // "--NAME=VALUE" for an option that takes none
    missing_argument,        // an option that takes a value, last without one
    missing_short_argument,  // -j last, without its count
    bad_jobs,                // -j or --jobs with a count that is not 1 to max_jobs
    path_and_list,           // PATHs and --files0-from together
    no_path,                 // neither a PATH nor a list was given
};

// The long options, in the order the ambiguous ones are named.
inline constexpr int long_option_count = 12;
// The name of long option `index`, without its "--".
const char* long_option_name(int index);

struct ScannedOptions {
    OptionScan outcome = OptionScan::walk;
    // With OptionScan::walk: the PATHs, in the order given, now stand in
    // arguments[1] to arguments[path_count].
    int path_count = 0;
    // With OptionScan::unknown_option: the option as written, "-X" or the
    // whole long option; with ambiguous_option the long option as written.
    char short_option[3] = {};
    const char* long_option = nullptr;
    // With ambiguous_option: bit i set for each long option `i` it begins.
    unsigned long_options = 0;
    // With needless_argument and missing_argument: the long option's index.
    int long_index = 0;
    // With bad_jobs: the count as written.
    const char* jobs_value = nullptr;
};

// Reads the options of arguments[1..count) into `options` and moves the
// PATHs, in their order, to the front, the --exclude patterns right after
// them. The first help, version or usage error ends the scan. A "-" alone
// is a PATH.
ScannedOptions scan_options(int count, char** arguments, TreeOptions* options);
