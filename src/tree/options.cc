#include "tree/options.h"

#include <cstring>

namespace {

// The letters of the long options that have no short form.
constexpr char version_letter = '\1';
constexpr char exclude_letter = '\2';
constexpr char list_letter = '\3';
constexpr char jobs_letter = 'j';
constexpr char no_journal_letter = '\4';
// --undo takes a value only as --undo=JOURNAL, never from the next argument.
constexpr char undo_letter = '\5';

struct LongOption {
    const char* name;
    char letter;
    bool takes_value;
};

constexpr LongOption long_options[long_option_count] = {
    {"all", 'a', false},
    {"dry-run", 'n', false},
    {"exclude", exclude_letter, true},
    {"files0-from", list_letter, true},
    {"help", 'h', false},
    {"jobs", jobs_letter, true},
    {"no-journal", no_journal_letter, false},
    {"null", '0', false},
    {"one-file-system", 'x', false},
    {"undo", undo_letter, false},
    {"verbose", 'v', false},
    {"version", version_letter, false},
};

enum class Found { one, ambiguous, none };

struct LongMatch {
    Found found = Found::none;
    int index = 0;           // with Found::one
    unsigned beginning = 0;  // the options the text begins, one bit each
};

// The long option that `text` (after its "--", up to an "=") names: the one
// spelt so, else the only one that begins so.
LongMatch match_long_option(const char* text) {
    const std::size_t length = std::strcspn(text, "=");
    LongMatch match;
    int count = 0;
    for (int i = 0; i < long_option_count; ++i) {
        const char* name = long_options[i].name;
        if (length == 0 || std::strncmp(name, text, length) != 0) continue;
        if (name[length] == '\0') {
            match.found = Found::one;
            match.index = i;
            return match;
        }
        match.beginning |= 1U << i;
        match.index = i;
        ++count;
    }
    match.found = count == 1 ? Found::one : count == 0 ? Found::none : Found::ambiguous;
    return match;
}

enum class Letter { taken, help, version, unknown };

Letter apply_letter(char letter, TreeOptions* options) {
    switch (letter) {
        case 'f': options->rules.force = true; return Letter::taken;
        case 'd': options->rules.directories = DirectoryRule::lower_case; return Letter::taken;
        case 'D': options->rules.directories = DirectoryRule::capitalised; return Letter::taken;
        case 'n': options->dry_run = true; return Letter::taken;
        case 'v': options->verbose = true; return Letter::taken;
        case 'x': options->one_file_system = true; return Letter::taken;
        case 'a': options->all = true; return Letter::taken;
        case '0': options->null_records = true; return Letter::taken;
        case no_journal_letter: options->no_journal = true; return Letter::taken;
        case undo_letter: options->undo = true; return Letter::taken;
        case 'h': return Letter::help;
        case version_letter: return Letter::version;
        default: return Letter::unknown;
    }
}

// Whether the scan goes on after one option.
enum class Next { go_on, stop };

// Where the scan keeps what it keeps of the arguments, in the slots it has
// read: the PATHs from arguments[1], in their order, and the patterns right
// after them. Each PATH and each pattern took at least one argument, so no
// slot is written before it has been read.
struct Slots {
    char** arguments;
    ScannedOptions* scanned;
    TreeOptions* options;
};

void keep_patterns(const Slots& slots) {
    slots.options->excludes = slots.arguments + slots.scanned->path_count + 1;
}

void keep_path(const Slots& slots, char* path) {
    char** first_pattern = slots.arguments + slots.scanned->path_count + 1;
    // The first pattern moves to the end of the patterns, out of the way.
    if (slots.options->exclude_count > 0)
        first_pattern[slots.options->exclude_count] = *first_pattern;
    *first_pattern = path;
    ++slots.scanned->path_count;
    keep_patterns(slots);
}

// The count of workers of -j N, --jobs=N: digits alone, from 1 to
// max_jobs; 0 for anything else.
unsigned read_jobs(const char* text) {
    unsigned jobs = 0;
    for (const char* digit = text; *digit != '\0'; ++digit) {
        if (*digit < '0' || *digit > '9') return 0;
        jobs = jobs * 10 + static_cast<unsigned>(*digit - '0');
        if (jobs > max_jobs) return 0;
    }
    return jobs;
}

Next keep_jobs(const Slots& slots, const char* value) {
    slots.options->jobs = read_jobs(value);
    if (slots.options->jobs != 0) return Next::go_on;
    slots.scanned->outcome = OptionScan::bad_jobs;
    slots.scanned->jobs_value = value;
    return Next::stop;
}

Next keep_value(const Slots& slots, char letter, char* value) {
    if (letter == jobs_letter) return keep_jobs(slots, value);
    if (letter == list_letter) {
        slots.options->list = value;
        return Next::go_on;
    }
    slots.arguments[slots.scanned->path_count + 1 + slots.options->exclude_count++] = value;
    keep_patterns(slots);
    return Next::go_on;
}

Next letter_outcome(Letter letter, ScannedOptions* scanned) {
    switch (letter) {
        case Letter::taken: return Next::go_on;
        case Letter::help: scanned->outcome = OptionScan::help_wanted; return Next::stop;
        case Letter::version: scanned->outcome = OptionScan::version_wanted; return Next::stop;
        case Letter::unknown: scanned->outcome = OptionScan::unknown_option; return Next::stop;
    }
    return Next::stop;
}

// The long option arguments[*at], whose value may be the next argument.
Next scan_long(int count, int* at, const Slots& slots) {
    char** arguments = slots.arguments;
    TreeOptions* options = slots.options;
    ScannedOptions* scanned = slots.scanned;
    char* argument = arguments[*at];
    const LongMatch match = match_long_option(argument + 2);
    if (match.found != Found::one) {
        scanned->outcome = match.found == Found::ambiguous ? OptionScan::ambiguous_option
                                                           : OptionScan::unknown_option;
        scanned->long_option = argument;
        scanned->long_options = match.beginning;
        return Next::stop;
    }
    const LongOption& option = long_options[match.index];
    char* equals = std::strchr(argument, '=');
    if (option.letter == undo_letter && equals != nullptr) {
        options->undo = true;
        options->undo_journal = equals + 1;
        return Next::go_on;
    }
    if (!option.takes_value) {
        if (equals == nullptr) return letter_outcome(apply_letter(option.letter, options), scanned);
        scanned->outcome = OptionScan::needless_argument;
    } else if (equals != nullptr) {
        return keep_value(slots, option.letter, equals + 1);
    } else if (*at + 1 < count) {
        return keep_value(slots, option.letter, arguments[++*at]);
    } else {
        scanned->outcome = OptionScan::missing_argument;
    }
    scanned->long_index = match.index;
    return Next::stop;
}

// The group of short options arguments[*at], each letter in turn; -j takes
// the rest of the group as its value, or else the next argument.
Next scan_short(int count, int* at, const Slots& slots) {
    TreeOptions* options = slots.options;
    ScannedOptions* scanned = slots.scanned;
    const char* argument = slots.arguments[*at];
    for (const char* letter = argument + 1; *letter != '\0'; ++letter) {
        if (*letter == jobs_letter) {
            if (letter[1] != '\0') return keep_jobs(slots, letter + 1);
            if (*at + 1 < count) return keep_jobs(slots, slots.arguments[++*at]);
            scanned->outcome = OptionScan::missing_short_argument;
            scanned->short_option[0] = '-';
            scanned->short_option[1] = *letter;
            return Next::stop;
        }
        if (letter_outcome(apply_letter(*letter, options), scanned) == Next::go_on) continue;
        if (scanned->outcome == OptionScan::unknown_option) {
            scanned->short_option[0] = '-';
            scanned->short_option[1] = *letter;
        }
        return Next::stop;
    }
    return Next::go_on;
}

}  // namespace

const char* long_option_name(int index) { return long_options[index].name; }

ScannedOptions scan_options(int count, char** arguments, TreeOptions* options) {
    ScannedOptions scanned;
    const Slots slots = {arguments, &scanned, options};
    keep_patterns(slots);
    bool options_ended = false;
    for (int i = 1; i < count; ++i) {
        char* argument = arguments[i];
        if (options_ended || argument[0] != '-' || argument[1] == '\0') {
            keep_path(slots, argument);
            continue;
        }
        if (argument[1] == '-' && argument[2] == '\0') {
            options_ended = true;
            continue;
        }
        const Next next =
            argument[1] == '-' ? scan_long(count, &i, slots) : scan_short(count, &i, slots);
        if (next == Next::stop) return scanned;
    }
    if (options->list != nullptr && scanned.path_count > 0) {
        scanned.outcome = OptionScan::path_and_list;
    } else if (options->list == nullptr && scanned.path_count == 0) {
        scanned.outcome = OptionScan::no_path;
    }
    return scanned;
}
