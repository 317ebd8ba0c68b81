// An in-memory file system that stands in for the platform layer in unit
// tests. It can tell letter case apart or ignore it (like FAT), refuse
// renames on request, and logs every call so a test can check what the
// program asked of the system.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

#include "platform/forecast/forecast.h"

namespace fake {

// One call the program made of the system.
struct Call {
    enum class Kind { status, rename, search, forecast };
    Kind kind;
    std::string name;      // looked up, renamed, forecast, or the pattern searched for
    std::string new_name;  // the name a rename or its forecast asked for; empty for the others
};

// A rename the program asked for.
struct Rename {
    std::string from;
    std::string to;
};

bool operator==(const Rename& a, const Rename& b);
// For the messages of failed assertions.
std::ostream& operator<<(std::ostream& out, const Call& call);
std::ostream& operator<<(std::ostream& out, const Rename& rename);

struct Options {
    bool ignores_case = false;
    // Separate path components with "\\", "/" and ":", as a system with
    // drive letters does, instead of "/" alone.
    bool drive_letters = false;
    // The bytes that begin a two-byte character (start_up fills the
    // lead-byte table from them), as in the code pages of East Asia.
    std::string lead_bytes;
};

// Thrown by exit_process so that a test can watch the process end.
struct ProcessExit {
    int status;
};

void reset(Options options = {});
// Entries are listed by a search in the order they were added.
void add_file(const std::string& path);
void add_directory(const std::string& path);

// "path" for files, "path/" for directories, sorted byte for byte.
std::vector<std::string> tree();

// Every call the program made, in order.
const std::vector<Call>& calls();
// The renames among them, and the patterns searched for.
std::vector<Rename> renames();
std::vector<std::string> searches();

// Renames that succeed would otherwise be refused from now on.
void refuse_renames(bool refuse);

// The forecasts (platform/forecast/forecast.h) see the tree with the renames planned
// so far made, as a copy of their own, and hand the plan each rename with
// the entry's index as its identity; a forecast of the rename of `name`
// (exactly) answers `forecast`, whatever the entries are. A forecast of a
// status is logged as a status query.
void script_forecast(const std::string& name, platform::EntryRename forecast);
// The search of `pattern` (exactly) runs out of memory at its start.
void run_out_of_memory_searching(const std::string& pattern);

// From now on a search of `pattern` (exactly) reports `names`, in this
// order, whatever the entries are.
void script_search(const std::string& pattern, const std::vector<std::string>& names);

// The raw command line in UTF-16; nullptr: the argument vector comes from
// main, already split.
void set_raw_command_line(const char16_t* line);
void set_program_path(const std::u16string& path);

// The fake's code page is Latin-1: each unit up to U+00FF is the byte of its
// value. Every other unit converts the way a best-fit conversion treats what
// a code page lacks: U+0100 (A with macron) and U+2010 (hyphen) become the
// look-alikes "A" and "-", anything else "?".

// How often the program ended a run of the platform layer (end_run).
int ends_of_run();

// The lines the program wrote to standard output (platform::write_lines).
const std::string& standard_output();

// What the program wrote to standard error.
const std::string& error_output();

}  // namespace fake
