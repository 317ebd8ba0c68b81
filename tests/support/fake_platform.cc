/*
 * Answers the platform layer's calls from an in-memory list of entries, so that tests run without
 * touching a disk. The functions in fake prepare and inspect shared state, and those in platform
 * read and change it, logging a status, rename, search or forecast before deciding its answer.
 * Renames change all_entries at once, while forecasts work on planned_entries, a copy that stays
 * apart from the real tree. A test calls reset first, then adds entries and scripts, then runs the
 * program. One search is open at a time, and its names are fixed when it begins.
 */
#include "fake_platform.h"

#include <algorithm>
#include <cstring>
#include <ostream>

#include "names.h"
#include "platform/forecast/forecast.h"
#include "platform/platform.h"
#include "platform/wildcard.h"

namespace fake {
namespace {

struct Entry {
    std::string path;  // as stored, "/"-separated, relative to the current directory
    bool directory;
};

Options options;
std::vector<Entry> all_entries;
std::vector<Call> call_log;
bool renames_refused = false;
std::string out_of_memory_pattern;
std::vector<std::pair<std::string, std::vector<std::string>>> scripted_searches;
const char16_t* raw_line = nullptr;
std::u16string program_path_text;
std::string error_text;
std::string output_text;
int run_ends = 0;
// The entries as the forecasts see them once the renames planned so far
// were made: a copy of all_entries taken at a run's first forecast.
std::vector<Entry> planned_entries;
// Set by forecast_status when it takes the copy and cleared by end_forecast. forecast_rename takes
// no copy itself, so a status forecast has to come before it.
bool planning = false;
std::vector<std::pair<std::string, platform::EntryRename>> scripted_forecasts;

// The open search: names still to yield.
std::vector<std::string> search_names;
std::size_t search_next = 0;
bool search_open = false;
std::string current_name;

// Steps by whole characters and lowers only the first byte of each, so a second byte that happens
// to equal a letter keeps its value. With 0x81 as a lead byte, the pair 0x81 0x41 keeps its 0x41
// instead of turning into 0x81 0x61.
std::string folded(const std::string& text) {
    std::string result = text;
    for (std::size_t i = 0; i < result.size(); i += character_length(result.c_str() + i)) {
        result[i] = lower_byte(result[i]);
    }
    return result;
}

bool same_name(const std::string& a, const std::string& b) {
    return options.ignores_case ? folded(a) == folded(b) : a == b;
}

// The name as the lookup sees it: trailing slashes (and backslashes, with
// drive letters) dropped.
std::string lookup_form(std::string name) {
    // The size test keeps a lone "/" from becoming empty, and the ':' test keeps a drive whole:
    // "A//" becomes "A", and "C:\" becomes "C:" with drive letters.
    while (name.size() > 1 && name.back() != ':' && is_separator(name.back())) {
        name.pop_back();
    }
    return name;
}

// Compares whole paths and returns the first match, or nullptr. The pointer leads into `entries`
// and holds only until that vector grows or is replaced.
Entry* find_in(std::vector<Entry>& entries, const std::string& name) {
    std::string wanted = lookup_form(name);
    for (Entry& entry : entries) {
        if (same_name(entry.path, wanted)) return &entry;
    }
    return nullptr;
}

Entry* find(const std::string& name) { return find_in(all_entries, name); }

// Keeps the trailing slash, so the parent followed by the final name gives the path back: "A/B"
// yields "A/", and "B" yields an empty string.
std::string parent_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Gives `entry` of `entries` the final name of `to`: only the final name's
// stored case changes, however the directory part of `to` was spelled.
void move_entry(std::vector<Entry>& entries, Entry* entry, const char* to) {
    std::string old_path = entry->path;
    // Trailing separators go first; otherwise parent_of would take all of "A/B/" as the directory
    // and leave an empty final name.
    std::string new_final = lookup_form(to);
    new_final = new_final.substr(parent_of(new_final).size());
    std::string new_path = parent_of(old_path) + new_final;
    // Whatever lies below a renamed directory must follow it, since entries store full paths.
    // Renaming "A" to "X" turns "A/B/C" into "X/B/C"; the slash in the comparison leaves "AB/C"
    // alone.
    for (Entry& other : entries) {
        if (other.path.compare(0, old_path.size() + 1, old_path + "/") == 0) {
            other.path = new_path + other.path.substr(old_path.size());
        }
    }
    entry->path = new_path;
}

}  // namespace

void reset(Options new_options) {
    // Has to precede start_up, which takes the lead bytes and separators from these options.
    options = new_options;
    platform::start_up();
    all_entries.clear();
    call_log.clear();
    run_ends = 0;
    planned_entries.clear();
    planning = false;
    scripted_forecasts.clear();
    renames_refused = false;
    out_of_memory_pattern.clear();
    scripted_searches.clear();
    raw_line = nullptr;
    program_path_text.clear();
    error_text.clear();
    output_text.clear();
    search_names.clear();
    search_open = false;
}

bool operator==(const Rename& a, const Rename& b) { return a.from == b.from && a.to == b.to; }

std::ostream& operator<<(std::ostream& out, const Call& call) {
    switch (call.kind) {
        case Call::Kind::status: return out << "status of \"" << call.name << '"';
        // Borrows the Rename form, as the forecast below does, so a forecast reads: forecast of
        // rename "A" to "B".
        case Call::Kind::rename: return out << Rename{call.name, call.new_name};
        case Call::Kind::search: return out << "search for \"" << call.name << '"';
        case Call::Kind::forecast: return out << "forecast of " << Rename{call.name, call.new_name};
    }
    return out;
}

std::ostream& operator<<(std::ostream& out, const Rename& rename) {
    return out << "rename \"" << rename.from << "\" to \"" << rename.to << '"';
}

// The path is stored as given, without a check for duplicates or a missing parent. Write it
// without a trailing slash, because lookups strip that only from the name they look for, and add
// its directory too if a search is to list it.
void add_file(const std::string& path) { all_entries.push_back({path, false}); }

void add_directory(const std::string& path) { all_entries.push_back({path, true}); }

std::vector<std::string> tree() {
    std::vector<std::string> result;
    for (const Entry& entry : all_entries)
        result.push_back(entry.path + (entry.directory ? "/" : ""));
    // The slash is already part of a directory's text here, so "A.TXT" sorts before "A/" ('.' is
    // 0x2E, '/' is 0x2F).
    std::sort(result.begin(), result.end());
    return result;
}

const std::vector<Call>& calls() { return call_log; }

// Holds attempts, including those that failed, because rename_entry logs before it looks at the
// entries.
std::vector<Rename> renames() {
    std::vector<Rename> result;
    for (const Call& call : call_log) {
        if (call.kind == Call::Kind::rename) result.push_back({call.name, call.new_name});
    }
    return result;
}

std::vector<std::string> searches() {
    std::vector<std::string> result;
    for (const Call& call : call_log) {
        if (call.kind == Call::Kind::search) result.push_back(call.name);
    }
    return result;
}

void refuse_renames(bool refuse) { renames_refused = refuse; }
// Scripts are tried in the order they were added, so the first one for a name wins until reset.
void script_forecast(const std::string& name, platform::EntryRename forecast) {
    scripted_forecasts.emplace_back(name, forecast);
}
void run_out_of_memory_searching(const std::string& pattern) { out_of_memory_pattern = pattern; }
void script_search(const std::string& pattern, const std::vector<std::string>& names) {
    scripted_searches.emplace_back(pattern, names);
}
// Keeps only the pointer: the text must outlive its use by the program.
void set_raw_command_line(const char16_t* line) { raw_line = line; }
void set_program_path(const std::u16string& path) { program_path_text = path; }
int ends_of_run() { return run_ends; }

const std::string& standard_output() { return output_text; }

const std::string& error_output() { return error_text; }

}  // namespace fake

namespace platform {

using namespace fake;

const Utf16Unit* raw_command_line() { return raw_line; }

const Utf16Unit* program_path() { return program_path_text.c_str(); }

std::size_t to_code_page(const Utf16Unit* text, std::size_t length, char* bytes, std::size_t size) {
    // A null or too small buffer gets nothing, yet the full length is returned, so a caller can
    // ask for the size first. No terminator is written.
    if (bytes != nullptr && size >= length) {
        for (std::size_t i = 0; i < length; ++i) {
            char16_t unit = text[i];
            bytes[i] = unit <= 0xFF     ? static_cast<char>(unit)
                       : unit == 0x100  ? 'A'
                       : unit == 0x2010 ? '-'
                                        : '?';
        }
    }
    return length;
}

std::size_t from_code_page(const char* bytes, std::size_t size, Utf16Unit* text,
                           std::size_t length) {
    if (text != nullptr && length >= size) {
        // The cast to unsigned char stops sign extension: where char is signed, byte 0xE9 would
        // otherwise become U+FFE9 instead of U+00E9.
        for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<unsigned char>(bytes[i]);
    }
    return size;
}

void start_up() {
    set_lead_bytes([](unsigned char byte) {
        return options.lead_bytes.find(static_cast<char>(byte)) != std::string::npos;
    });
    set_separators(options.drive_letters ? "\\/:" : "/");
}

NameFacts name_status(const char* name) {
    call_log.push_back({Call::Kind::status, name, ""});
    NameFacts facts;
    facts.final_start = final_name_start(name);
    const Entry* entry = find(name);
    // A missing entry leaves the status at its default, but final_start is already filled in.
    if (entry == nullptr) return facts;
    facts.status = entry->directory ? NameStatus::directory : NameStatus::file;
    facts.regular_file = !entry->directory;
    return facts;
}

RenameResult rename_entry(const char* from, const char* to, const NameFacts& /*facts*/) {
    call_log.push_back({Call::Kind::rename, from, to});
    Entry* entry = find(from);
    if (entry == nullptr) return RenameResult::failed;
    const Entry* holder = find(to);
    // With case ignored, renaming "foo" to "FOO" finds the entry itself as the holder, which must
    // not count as a taken name.
    if (holder != nullptr && holder != entry) return RenameResult::target_exists;
    if (renames_refused) return RenameResult::failed;
    move_entry(all_entries, entry, to);
    return RenameResult::done;
}

NameFacts forecast_status(const char* name, const PlannedRenames& /*plan*/, StatusNote* note) {
    call_log.push_back({Call::Kind::status, name, ""});
    // Copies once per run, so that later queries see the planned renames instead of the tree as it
    // stands.
    if (!planning) planned_entries = all_entries;
    planning = true;
    *note = StatusNote::none;
    NameFacts facts;
    facts.final_start = final_name_start(name);
    const Entry* entry = find_in(planned_entries, name);
    if (entry == nullptr) return facts;
    facts.status = entry->directory ? NameStatus::directory : NameStatus::file;
    facts.regular_file = !entry->directory;
    return facts;
}

bool pattern_folder_unreadable(const char* /*pattern*/) { return false; }

// The fake finds its entries in planned_entries, where the renames planned
// so far are made; the plan gets them too.
RenameForecast forecast_rename(const char* from, const char* to, const NameFacts& facts,
                               const PlannedRenames& /*plan*/) {
    call_log.push_back({Call::Kind::forecast, from, to});
    RenameForecast result;
    // A scripted answer returns before any planning, so the entry keeps its old name for later
    // forecasts.
    for (const auto& [name, forecast] : scripted_forecasts) {
        if (name == from) {
            result.forecast = forecast;
            return result;
        }
    }
    // `facts` must belong to `from`, as final_start is used as an index into it.
    if (from[facts.final_start] == '\0') {
        result.forecast = EntryRename::no_final_name;
        return result;
    }
    Entry* entry = find_in(planned_entries, from);
    const Entry* holder = find_in(planned_entries, to);
    const std::string stored =
        entry != nullptr ? entry->path.substr(parent_of(entry->path).size()) : "";
    std::string new_final = lookup_form(to);
    new_final = new_final.substr(parent_of(new_final).size());
    if (entry == nullptr) {
        result.forecast = EntryRename::refused;
    } else if (holder != nullptr && holder != entry) {
        result.forecast = EntryRename::target_exists;
    } else if (stored == new_final) {
        // Compared byte for byte even where case is ignored, so "foo" to "FOO" is still planned as
        // a rename.
        result.forecast = EntryRename::already_so_named;
    } else if (renames_refused) {
        result.forecast = EntryRename::no_permission;
    } else {
        // The result carries bare pointers to these texts, so they must outlive the call. The next
        // rename planned here overwrites them.
        static std::string name_now;
        static std::string planned_name;
        name_now = stored;
        planned_name = new_final;
        result.rename.directory = {0, 0};
        // The index serves as a stable identity, because move_entry changes paths but not
        // positions.
        result.rename.entry = {0, static_cast<std::uint64_t>(entry - planned_entries.data())};
        result.rename.name_now = name_now.c_str();
        result.rename.planned_name = planned_name.c_str();
        result.rename.names_ignore_case = options.ignores_case;
        result.rename.changes_paths = entry->directory;
        // Makes the plan visible to later forecasts: once "A" is planned as "B", renaming "C" to
        // "A" finds the name free.
        move_entry(planned_entries, entry, to);
    }
    return result;
}

void end_forecast() { planning = false; }

SearchResult first_match(const char* pattern, const char** name) {
    call_log.push_back({Call::Kind::search, pattern, ""});
    // Closes an earlier search first, so that after an early return next_match answers none.
    search_open = false;
    if (pattern == out_of_memory_pattern) return SearchResult::out_of_memory;
    for (const auto& [scripted, names] : scripted_searches) {
        if (scripted == pattern) {
            search_names = names;
            search_next = 0;
            search_open = true;
            return next_match(name);
        }
    }
    std::size_t directory_length = 0;
    if (search_directory_length(pattern, &directory_length) == 0) return SearchResult::none;
    std::string directory(pattern, directory_length);
    if (!directory.empty()) {
        const Entry* listed = find(directory);
        if (listed == nullptr || !listed->directory) return SearchResult::none;
        directory = listed->path + "/";
    }
    search_names = {".", ".."};
    // Only direct children qualify: "A/B/C" has the parent "A/B/" and is left out of a search in
    // "A/".
    for (const Entry& entry : all_entries) {
        if (parent_of(entry.path) == directory)
            search_names.push_back(entry.path.substr(directory.size()));
    }
    const char* name_pattern = pattern + directory_length;
    // The filter applies to "." and ".." as well, and keeps the remaining names in order.
    search_names.erase(std::remove_if(search_names.begin(),
                                      search_names.end(),
                                      [&](const std::string& candidate) {
                                          return !wildcard_match(name_pattern, candidate.c_str());
                                      }),
                       search_names.end());
    search_next = 0;
    search_open = true;
    return next_match(name);
}

SearchResult next_match(const char** name) {
    if (!search_open || search_next == search_names.size()) {
        search_open = false;
        return SearchResult::none;
    }
    // The caller's pointer leads into this copy, so it is good until the next name is handed out.
    // When nothing is left, *name stays untouched.
    current_name = search_names[search_next++];
    *name = current_name.c_str();
    return SearchResult::found;
}

void end_run() { ++run_ends; }

QuoteStyle name_quoting() {
    return options.drive_letters ? QuoteStyle::windows_cmd : QuoteStyle::posix_shell;
}

void write_lines(OutputStream stream, const char* bytes, std::size_t size) {
    (stream == OutputStream::standard_output ? output_text : error_text).append(bytes, size);
}

void write_error(const char* bytes, std::size_t size) { error_text.append(bytes, size); }

// Control leaves by exception, so code after the call does not run, and destructors run on the way
// to the test that catches it.
void exit_process(int status) { throw ProcessExit{status}; }

}  // namespace platform
