// The argument list: the command line cut into arguments by lowren's own
// quoting rules, and every wildcard argument replaced by the names that
// match it, sorted without regard to letter case.
#pragma once

#include <cstddef>

#include "platform/platform.h"

// The final argument vector: argument_count texts, then a null pointer.
// Written by build_argument_vector, read by everything after it.
extern int argument_count;
extern char** argument_vector;

// Builds the final vector. `argc` and `argv` are what main received; they
// are used only where the platform has no raw command line. The raw command
// line is split in UTF-16 and each argument then converted to the code page
// names are written in, exactly. An argument with a character that the code
// page lacks names nothing: argument 0 keeps its plain converted text for
// the usage text, every later one becomes "?", which is no option group and
// never looked up; neither is expanded. Ends the process with the
// out-of-memory message when memory runs out.
void build_argument_vector(int argc, char** argv);

// True when `argument`, an element of argument_vector, is a text of the
// command line that holds a wildcard and went through expansion as it
// stands: a pattern that matched nothing, or that no search could take.
// False for every name a search found, whatever it holds, and for a text
// written in double quotes, which is never expanded.
bool is_unmatched_pattern(const char* argument);

// Cuts `line` into arguments. Each argument is stored in `text_area` as its
// quote marker byte (its first byte as written), its text after quote and
// backslash processing, and a NUL; `slots[i]` receives the address of
// argument i's marker and a null pointer follows the last. Either area may be
// null: the counts come out the same, and only given areas are written.
// `slot_count` is the number of arguments plus one, `byte_count` the bytes
// of text, markers and NULs included.
// A two-byte character of the code page is one character here: its second
// byte is never a backslash, a double quote or a blank.
void split_command_line(const char* line, char** slots, char* text_area, std::size_t* slot_count,
                        std::size_t* byte_count);

// The same rules over UTF-16 units, as the system hands the command line
// over: `unit_count` counts units, markers and NULs included.
void split_command_line(const platform::Utf16Unit* line, platform::Utf16Unit** slots,
                        platform::Utf16Unit* text_area, std::size_t* slot_count,
                        std::size_t* unit_count);

// Compares two names byte by byte, A-Z folded onto a-z, bytes unsigned:
// -1, 0 or 1.
int compare_names(const char* a, const char* b);

// The run-time failure of running out of memory while the argument vector is
// built; its code is the number of its message.
inline constexpr int not_enough_space_for_arguments = 8;

// Writes the run-time failure message for `code` to standard error and ends
// the process with status 255.
[[noreturn]] void runtime_error_exit(int code);
