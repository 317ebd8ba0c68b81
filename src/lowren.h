// The renaming front end: the option scan, the usage text and the rename
// pass over the names of the argument vector.
#pragma once

// 1: rename files even when their names hold lower-case letters (the case
// protecting mode is off).
extern int force_rename;

// What the rename pass does with directories: one of the three below.
extern int directory_mode;
inline constexpr int directories_passed_over = 0;
inline constexpr int directories_to_lower_case = 1;
inline constexpr int directories_capitalised = 2;  // lower case, first byte upper

// The result of the option scan. For the first two it is also the number of
// option arguments: the names begin at argument result + 1.
enum OptionScan : int {
    no_option_group = 0,  // argument 1 is a name
    option_group = 1,     // argument 1 was an accepted option group
    usage_wanted = 2,     // no names given, a help letter or a bad option
};

// Reads the option group in argument 1 and sets the settings it names.
OptionScan parse_options(int count, char** arguments);

// Writes the usage text, naming the program `program_name`, to standard output.
void print_usage(const char* program_name);

// The program proper: scans the options, then renames the names. Returns the
// exit status: 1 after the usage text, 0 otherwise.
int lowren_main(int count, char** arguments);

// Decides and asks for the rename of one name under the current settings.
void rename_name(const char* name);
