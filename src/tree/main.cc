// lowren-tree [OPTION]... PATH...: the names of whole trees, by lowren's
// rules applied to each entry's own name.
#include "args/argument_list.h"
#include "platform/platform.h"
#include "report.h"
#include "tree/messages.h"
#include "tree/options.h"
#include "tree/undo.h"
#include "tree/walk.h"

// Leaves out the arguments that have no exact form in the code page (null
// pointers of build_path_vector), each with a message: no conversion of
// them could name the entry the user meant. Returns the count left.
int without_inexact_arguments(int count, char** arguments, Tally* tally) {
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        if (arguments[i] == nullptr) {
            write_no_exact_form();
            count_verdict(tally, Verdict::left_alone);
            continue;
        }
        arguments[kept++] = arguments[i];
    }
    arguments[kept] = nullptr;
    return kept;
}

int main(int argc, char** argv) {
    platform::start_up();
    build_path_vector(argc, argv);
    Tally tally;
    argc = without_inexact_arguments(argument_count, argument_vector, &tally);
    argv = argument_vector;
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
            if (options.undo) {
                status = undo_run(options, &tally);
                break;
            }
            write_missing_path();
            status = usage_error_status;
            break;
        case OptionScan::walk: {
            if (options.undo) {
                write_undo_with_path();
                status = usage_error_status;
                break;
            }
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
