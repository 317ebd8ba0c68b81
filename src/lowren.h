// The renaming front end: the option scan, the usage text and the rename
// pass over the names of the argument vector.
#pragma once

#include "platform/platform.h"

// 1: rename files even when their names hold lower-case letters (the case
// protecting mode is off).
extern int force_rename;

// What the rename pass does with directories: one of the three below.
extern int directory_mode;
inline constexpr int directories_passed_over = 0;
inline constexpr int directories_to_lower_case = 1;
inline constexpr int directories_capitalised = 2;  // lower case, first byte upper

// The result of the scan of the option group. For the first two it is also the number of
// option arguments: the names begin at argument result + 1.
enum OptionGroup : int {
    no_option_group = 0,  // argument 1 is a name
    option_group = 1,     // argument 1 was an accepted option group
    usage_wanted = 2,     // no names given, a help letter or a bad option
};

// Reads the option group in argument 1 and sets the settings it names.
OptionGroup parse_options(int count, char** arguments);

// Writes the usage text, naming the program `program_name`, to standard output.
void print_usage(const char* program_name);

// Why the rename pass leaves a name alone before it asks for any rename.
enum class PassOver {
    too_long,             // longer than platform::max_name_length
    holds_wildcard,       // a "*" or "?": a pattern that matched nothing, never looked up
    missing,              // the status query found no entry
    directory_not_asked,  // a directory, and neither d nor D was given
    protected_name,       // a file whose argument holds a lower-case letter, without f
};

// What the rename pass asks of the system, in one place, so that a step
// that only plans can stand in for the rename. `pass_over` is told of every
// name left alone before a rename is asked for; it may be null.
struct RenameSteps {
    platform::NameFacts (*query_status)(const char* name);
    void (*rename)(const char* from, const char* to, const platform::NameFacts& facts);
    void (*pass_over)(const char* name, PassOver reason, const platform::NameFacts& facts);
};

// The system's own steps: the platform's status query and rename.
extern const RenameSteps system_steps;

// The program proper: scans the options, then renames the names through
// `steps`, and ends the run of the platform layer. Returns the exit status:
// 1 after the usage text, 0 otherwise.
int run_lowren(int count, char** arguments, const RenameSteps& steps);

// run_lowren with the system's steps.
int lowren_main(int count, char** arguments);

// Decides the fate of one name under the current settings and asks `steps`
// for its rename.
void rename_name(const char* name, const RenameSteps& steps);
