// lowren-tree [OPTION]... PATH...: the names of whole trees, by lowren's
// rules applied to each entry's own name.
#include "args/argument_list.h"
#include "platform/platform.h"
#include "report.h"
#include "tree/messages.h"
#include "tree/options.h"
#include "tree/undo.h"
#include "tree/walk.h"
#include "tree/workers.h"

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

// Runs the walk the options ask for, and returns the exit status.
// An ending signal stops the walk after each worker's entry; the lines of
// every rename made are written, and the process ends as the signal says.
int walk(const ScannedOptions& scanned, char** paths, const TreeOptions& options, Tally* tally) {
    if (options.null_records) say_records();
    if (!platform::hold_ending_signals(request_stop)) {
        // The thread that takes signals could not be started: nothing done.
        if (options.list != nullptr) {
            say_list_stopped(options.list, 0, ListStop::out_of_memory);
        } else {
            say_stopped(paths[0], Stop::out_of_memory, Unfinished::walk);
        }
        return stopped_status;
    }
    const WalkEnd end = options.list != nullptr
                            ? walk_list(options.list, options, tally)
                            : walk_paths(paths, scanned.path_count, options, tally);
    return end == WalkEnd::stopped ? stopped_status : companion_exit_status(*tally);
}

int main(int argc, char** argv) {
    platform::start_up();
    platform::read_locale();
    build_path_vector(argc, argv);
    Tally tally;
    argc = without_inexact_arguments(argument_count, argument_vector, &tally);
    argv = argument_vector;
    TreeOptions options;
    const ScannedOptions scanned = scan_options(argc, argv, &options);
    if (options.jobs == 0) options.jobs = default_jobs();
    int status = usage_error_status;
    switch (scanned.outcome) {
        case OptionScan::help_wanted:
            write_help();
            status = 0;
            break;
        case OptionScan::version_wanted:
            write_version();
            status = 0;
            break;
        case OptionScan::unknown_option:
            write_unknown_option(scanned.long_option != nullptr ? scanned.long_option
                                                                : scanned.short_option);
            break;
        case OptionScan::ambiguous_option:
            write_ambiguous_option(scanned.long_option, scanned.long_options);
            break;
        case OptionScan::needless_argument: write_needless_argument(scanned.long_index); break;
        case OptionScan::missing_argument: write_missing_argument(scanned.long_index); break;
        case OptionScan::missing_short_argument:
            write_missing_short_argument(scanned.short_option);
            break;
        case OptionScan::bad_jobs: write_bad_jobs(scanned.jobs_value); break;
        case OptionScan::path_and_list: write_path_and_list(); break;
        case OptionScan::no_path:
            if (options.undo) {
                status = undo_run(options, &tally);
                break;
            }
            write_missing_path();
            break;
        case OptionScan::walk:
            if (options.undo) {
                write_undo_with_path();
                break;
            }
            status = walk(scanned, argv + 1, options, &tally);
            break;
    }
    flush_lines();
    if (stop_signal() > 0) platform::end_as_signalled(stop_signal());
    return status;
}
