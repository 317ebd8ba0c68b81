// The renaming front end: the option scan, the usage text and the rename
// pass over the names of the argument vector.
#pragma once

// 1: rename files even when their names hold lower-case letters (the case
// protecting mode is off).
extern int force_rename;

// 0: pass directories over; 1: rename them to lower case; 2: to lower case
// with the first character in upper case.
extern int directory_mode;

// Reads the option group in argument 1. 0: argument 1 is a name; 1: it was an
// accepted option group, names begin at argument 2; 2: the usage text is
// wanted (no names given, a help letter or a bad option).
int parse_options(int count, char** arguments);

// Writes the usage text, naming the program `program_name`, to standard output.
void print_usage(const char* program_name);

// The program proper: scans the options, then renames the names. Returns the
// exit status: 1 after the usage text, 0 otherwise.
int lowren_main(int count, char** arguments);

// Decides and asks for the rename of one name under the current settings.
void rename_name(const char* name);
