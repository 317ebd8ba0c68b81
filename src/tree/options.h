// The command line of lowren-tree: options in the GNU style, anywhere among
// the PATHs, combinable (-fdv), with long names for some, "--" ending them.
#pragma once

#include "names.h"

struct TreeOptions {
    NameRules rules;
    bool dry_run = false;                // -n, --dry-run
    bool verbose = false;                // -v, --verbose
    bool one_file_system = false;        // -x, --one-file-system
    bool no_journal = false;             // --no-journal: renames are not recorded
    bool undo = false;                   // --undo[=JOURNAL]: a run put back
    const char* undo_journal = nullptr;  // the JOURNAL of --undo=JOURNAL
};

enum class OptionScan {
    walk,            // the PATHs are to be walked
    help_wanted,     // -h, --help
    version_wanted,  // --version
    unknown_option,  // an option the program does not have
    no_path,         // no PATH was given
};

struct ScannedOptions {
    OptionScan outcome = OptionScan::walk;
    // With OptionScan::walk: the PATHs, in the order given, now stand in
    // arguments[1] to arguments[path_count].
    int path_count = 0;
    // With OptionScan::unknown_option: the option as written, "-X" or the
    // whole long option.
    char short_option[3] = {};
    const char* long_option = nullptr;
};

// Reads the options of arguments[1..count) into `options` and moves the
// PATHs, in their order, to the front. The first help, version or unknown
// option ends the scan. A "-" alone is a PATH.
ScannedOptions scan_options(int count, char** arguments, TreeOptions* options);
