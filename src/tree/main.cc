// lowren-tree [OPTION]... PATH...: the names of whole trees, by lowren's
// rules applied to each entry's own name.
#include "platform/platform.h"
#include "report.h"
#include "tree/messages.h"
#include "tree/options.h"
#include "tree/walk.h"

// Scans the options, then either answers a request for help or version, reports a usage error, or
// walks the PATHs. The outcomes meet at flush_lines, without which help, version and the last
// rename lines would stay in the output buffer.
int main(int argc, char** argv) {
    platform::start_up();
    TreeOptions options;
    const ScannedOptions scanned = scan_options(argc, argv, &options);
    int status = 0;
    switch (scanned.outcome) {
        case OptionScan::help_wanted: write_help(); break;
        case OptionScan::version_wanted: write_version(); break;
        case OptionScan::unknown_option:
            write_unknown_option(scanned.long_option != nullptr ? scanned.long_option
                                                                : scanned.short_option);
            status = usage_error_status;
            break;
        case OptionScan::no_path:
            write_missing_path();
            status = usage_error_status;
            break;
        case OptionScan::walk: {
            Tally tally;
            // scan_options has moved the PATHs to the front, so they stand from argv[1] on. A
            // stopped walk has a status of its own, whatever the tally holds.
            if (walk_paths(argv + 1, scanned.path_count, options, &tally) == WalkEnd::stopped) {
                status = stopped_status;
            } else {
                status = companion_exit_status(tally);
            }
            break;
        }
    }
    flush_lines();
    return status;
}
