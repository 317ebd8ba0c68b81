// What the companions of lowren say: one line per name, in a form that
// survives any name (pasted into the platform's shell, a line names the
// same entries), and the exit status that sums the lines up.
#pragma once

#include <cstddef>

#include "platform/platform.h"

// "OLD -> NEW"
void write_rename_line(platform::OutputStream stream, const char* from, const char* to);
// "NAME: REASON"
void write_reason_line(platform::OutputStream stream, const char* name, const char* reason);
// "NAME: cannot be known beforehand (WHY)"
void write_unknowable_line(platform::OutputStream stream, const char* name, const char* why);
// `text` as it stands, unquoted.
void write_message(platform::OutputStream stream, const char* text);
// "FIRST NUL SECOND NUL": two fields as they are, unquoted, for scripts.
void write_record(platform::OutputStream stream, const char* first, const char* second);

// "PROGRAM VERSION" and the licence, on standard output.
void write_program_version(const char* program);

// Writes out what is still held back; call before the process ends. Lines
// to standard error go out as each ends, those to standard output in large
// blocks.
void flush_lines();

// A thread's lines can be held rather than written: each write call's
// bytes go to `take` (the bytes of a line longer than 16 KiB in pieces, in
// order), and write_held puts them out later as if they were just written.
// Lines of several threads held so can be written in an order of the
// program's choosing, by one thread at a time.
struct LineTaker {
    void (*take)(void* context, platform::OutputStream stream, const char* bytes, std::size_t size);
    void* context;
};
// From now on this thread's lines go to `taker`; nullptr: to the streams.
void hold_lines(const LineTaker* taker);
void write_held(platform::OutputStream stream, const char* bytes, std::size_t size);
// Whether this thread's lines are held.
bool lines_held();

// `name` as a line writes it in `style`: returns the length of the quoted
// form (without NUL) and writes it with a NUL into `quoted` when `size`
// exceeds that length.
//
// posix_shell: a name made only of the bytes 0x21-0x7E other than the
// shell's special characters stands as it is; any other, the empty name
// too, as $'...', with ', \ and every byte outside 0x20-0x7E as a
// backslash and three octal digits.
// posix_shell_utf8: the same, but inside $'...' a well-formed UTF-8
// character that shows as itself stands as it is (characters.h): not a
// control, a format character, a space other than U+0020, a separator, a
// default-ignorable code point, nor a combining mark at the start of the
// name, after a "/" or after an escape.
// windows_cmd: a name holding a space or one of &|<>^%" (or empty) in
// double quotes, a double quote in it doubled.
std::size_t quote_name(const char* name, platform::QuoteStyle style, char* quoted,
                       std::size_t size);

// Why nothing is renamed on a fusefat mount, in both companions' words.
inline constexpr const char* driver_damages_medium_reason =
    "left alone: fusefat damages FAT images when it renames (mount the image with the "
    "kernel's vfat, e.g. udisksctl loop-setup)";

// What became of one name, for the exit status.
enum class Verdict {
    as_the_rules_say,  // renamed, or passed over because the options say so
    left_alone,        // left alone for another reason: a clash, a refusal, missing...
    unknowable,        // only trying would show what happens
};

struct Tally {
    bool left_alone = false;
    bool unknowable = false;
};

void count_verdict(Tally* tally, Verdict verdict);

// 0 when every name came out as the rules say, 2 when some name was left
// alone for another reason, else 3 when some outcome could not be known.
int companion_exit_status(const Tally& tally);

// After a usage message.
inline constexpr int usage_error_status = 1;
