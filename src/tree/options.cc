#include "tree/options.h"

#include <cstring>

namespace {

// The letters that stand for the long options without a short form.
constexpr char version_letter = '\1';
constexpr char undo_letter = '\2';
constexpr char no_journal_letter = '\3';

struct LongOption {
    const char* name;
    char letter;
};

constexpr LongOption long_options[] = {
    {"dry-run", 'n'},
    {"verbose", 'v'},
    {"one-file-system", 'x'},
    {"help", 'h'},
    {"version", version_letter},
    {"undo", undo_letter},
    {"no-journal", no_journal_letter},
};

// The letter of the long option `text` (after its "--"), which may be cut
// short where no other option begins the same way; 0 when there is none.
char long_option_letter(const char* text) {
    const std::size_t length = std::strlen(text);
    char found = 0;
    for (const LongOption& option : long_options) {
        if (std::strcmp(option.name, text) == 0) return option.letter;
        if (length > 0 && std::strncmp(option.name, text, length) == 0) {
            if (found != 0) return 0;  // more than one begins so
            found = option.letter;
        }
    }
    return found;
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
        case undo_letter: options->undo = true; return Letter::taken;
        case no_journal_letter: options->no_journal = true; return Letter::taken;
        case 'h': return Letter::help;
        case version_letter: return Letter::version;
        default: return Letter::unknown;
    }
}

}  // namespace

ScannedOptions scan_options(int count, char** arguments, TreeOptions* options) {
    ScannedOptions scanned;
    bool options_ended = false;
    for (int i = 1; i < count; ++i) {
        char* argument = arguments[i];
        if (options_ended || argument[0] != '-' || argument[1] == '\0') {
            // The PATHs move to the front, in order; no slot is written
            // before it has been read.
            arguments[++scanned.path_count] = argument;
            continue;
        }
        if (argument[1] == '-' && argument[2] == '\0') {
            options_ended = true;
            continue;
        }
        const bool is_long = argument[1] == '-';
        // --undo=JOURNAL, the one option with a value, written only so.
        if (is_long && std::strncmp(argument + 2, "undo=", 5) == 0) {
            options->undo = true;
            options->undo_journal = argument + 7;
            continue;
        }
        const char* letters = is_long ? "" : argument + 1;
        const char long_letter = is_long ? long_option_letter(argument + 2) : '\0';
        // A long option is one letter; a group of short ones is read in turn.
        for (std::size_t k = 0; is_long ? k < 1 : letters[k] != '\0'; ++k) {
            const char letter = is_long ? long_letter : letters[k];
            switch (apply_letter(letter, options)) {
                case Letter::taken: break;
                case Letter::help: scanned.outcome = OptionScan::help_wanted; return scanned;
                case Letter::version: scanned.outcome = OptionScan::version_wanted; return scanned;
                case Letter::unknown:
                    scanned.outcome = OptionScan::unknown_option;
                    if (is_long) {
                        scanned.long_option = argument;
                    } else {
                        scanned.short_option[0] = '-';
                        scanned.short_option[1] = letter;
                    }
                    return scanned;
            }
        }
    }
    if (scanned.path_count == 0) scanned.outcome = OptionScan::no_path;
    return scanned;
}
