// What lowren-tree says: while it walks, rename lines on standard output
// (with -n or -v), one line on standard error for each entry left alone
// for a reason the options do not give, the names the rules pass over (with
// -v), and on a terminal a line of progress that the others never mix with;
// and its help, version and usage errors. With -0 the lines about entries
// are records instead: names as they are, each field ended by a NUL byte.
#pragma once

#include <cstddef>

#include "platform/platform.h"
#include "platform/threads.h"
#include "report.h"

// Shows progress on standard error from now on, when it is a terminal; the
// workers of a walk draw it holding `lock` (nullptr: one worker).
void start_progress(bool dry_run, platform::Mutex* lock);
// One more entry seen; one more renamed (or, with -n, to be renamed).
void count_seen();
void count_renamed();
// Erases the progress line for good.
void end_progress();
// Erases the progress line before lines held back are written (under the
// lock given to start_progress).
void end_progress_line();

// From now on, records in place of the lines about entries: "OLD NUL NEW
// NUL" for a rename, on standard output, which then holds nothing else;
// "NAME NUL REASON NUL" for the rest, on standard error, with -v the names
// the rules pass over too.
void say_records();

// "OLD -> NEW" on standard output.
void say_renamed(const char* from, const char* to);

// Why the rules leave an entry as it is, when it would otherwise change.
enum class PassedOver {
    protected_name,       // a file whose name holds small letters, without -f
    directory_not_asked,  // a directory, without -d or -D
    mount_point,          // the root of a mounted file system
    other_file_system,    // on another file system than its PATH, with -x
    inside_another_path,  // a PATH within another PATH given, walked with it
    hidden,               // a name that begins with ".", without -a
    version_control,      // a version-control system's folder, without -a
    excluded,             // a name that matches an --exclude pattern
};
// "NAME: REASON" on standard output.
void say_passed_over(const char* name, PassedOver why);

// Why an entry was left alone when the rules would have it renamed.
enum class LeftAlone {
    missing,        // a PATH that names nothing
    vanished,       // listed, but gone when its turn came
    unreadable,     // a folder whose listing cannot be read
    not_entered,    // a folder that cannot be opened
    loop,           // a folder that is one of the folders holding it
    no_exact_form,  // a name without an exact form in the code page
    too_long,       // a path over the system's length limit
};
// "NAME: REASON" on standard error.
void say_left_alone(const char* name, LeftAlone why);

// The answer of a rename that did not happen, on standard error, as a
// reason (`new_final_name` names the entry's new name where another entry
// has it, `temporary_name` the name an entry was left under) or as an
// outcome only trying shows. Returns what it comes to.
Verdict say_not_renamed(const char* name, const char* new_final_name, const char* temporary_name,
                        platform::EntryRename result);

// Why the walk stops before its end.
enum class Stop {
    out_of_memory,
    too_many_open,
    journal_unwritable,  // the journal of the run cannot be written further
};
// What a stop leaves undone after the entry it stops at.
enum class Unfinished {
    walk,  // what follows the entry in the walk, and the PATHs after it
    list,  // the entries after it in the list of --files0-from
    undo,  // the renames of the journal before it, which an undo puts back later
};
// "lowren-tree: NAME: REASON" on standard error, saying what was not done.
void say_stopped(const char* name, Stop why, Unfinished rest);

// Why the entries of --files0-from stop before their end.
enum class ListStop {
    missing,        // the list names no file
    not_opened,     // the list cannot be opened
    empty_name,     // an entry is the empty name
    unreadable,     // the list cannot be read on
    out_of_memory,  // an entry longer than memory holds
};
// "lowren-tree: LIST: entry N: REASON" on standard error (without the
// entry before one was read: entry 0), saying what was not done.
void say_list_stopped(const char* list, unsigned long long entry, ListStop why);

// The synopsis and one line per option, on standard output.
void write_help();

// "lowren-tree VERSION" and the licence, on standard output.
void write_version();

// The usage errors, on standard error, each followed by a line that says
// where to find help: an unknown option, as written; the beginning of more
// than one long option, with the options it begins (bit i for long option
// i); a long option given a value it does not take, or not given the value
// it needs; PATHs with --files0-from; no PATH given.
void write_unknown_option(const char* option);
void write_ambiguous_option(const char* option, unsigned long_options);
void write_needless_argument(int long_option);
void write_missing_argument(int long_option);
void write_path_and_list();
// "-j" last without its count; a count of workers that is not 1 to 1024.
void write_missing_short_argument(const char* option);
void write_bad_jobs(const char* value);
void write_missing_path();
// A PATH that holds a character the code page lacks: left alone.
void write_no_exact_form();
