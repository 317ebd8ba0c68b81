#include <cstdint>
#include <cstring>

#include "args/argument_list.h"
#include "args/match_order.h"
#include "args/memory.h"
#include "args/text_pool.h"
#include "names.h"
#include "platform/platform.h"

int argument_count = 0;
char** argument_vector = nullptr;

namespace {

// The block of split arguments. Once every pattern in it is expanded the
// final vector may point at none of its texts, yet it is kept, like all the
// argument list's memory, until the process ends. is_split_text reads it to
// tell a text left as written (behind its quote marker) from a match; it
// also keeps the block reachable: without it LeakSanitizer reports the block
// as lost when argument 0 is a pattern that expands, and the sanitizer
// build's run then ends with status 1.
char** split_arguments = nullptr;
// The size of that block in bytes: its slots, then the texts behind their
// quote markers.
std::size_t split_block_bytes = 0;

// What one expansion builds: the texts of the final vector in order, grown
// by doubling, and the pool that the found names are copied into, so that a
// folder of a million names costs little more than the names' bytes. Once
// filled, the list becomes the final vector itself; the pool's blocks,
// which its matches point into, are never released: like the vector, they
// stay until the process ends.
struct Expansion {
    char** texts = nullptr;
    std::size_t size = 0;
    std::size_t capacity = 0;
    TextPool copies{std::size_t{256} * 1024};
};

bool is_dot_or_dot_dot(const char* name) {
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// The text that stands for one match: the pattern's prefix as written, then
// the name the search found.
char* match_text(Expansion* expansion, const char* prefix, std::size_t prefix_length,
                 const char* name) {
    std::size_t name_length = std::strlen(name);
    char* text = take_from_pool(&expansion->copies, prefix_length + name_length + 1);
    if (text == nullptr) return nullptr;
    std::memcpy(text, prefix, prefix_length);
    std::memcpy(text + prefix_length, name, name_length + 1);
    return text;
}

// The argument vector as the system handed it to main: already split by a
// shell that consumed any quotes, so no argument is exempt from expansion.
// Returns the slots in the same marker-then-text form the splitter makes.
char** vector_from_main(int argc, char** argv, std::size_t* slot_count) {
    std::size_t bytes = 0;
    for (int i = 0; i < argc; ++i) bytes += std::strlen(argv[i]) + 2;
    auto slots_size = static_cast<std::size_t>(argc) + 1;
    split_block_bytes = slots_size * sizeof(char*) + bytes;
    auto* block = static_cast<char*>(allocate_block(split_block_bytes));
    if (block == nullptr) return nullptr;
    auto** slots = reinterpret_cast<char**>(block);
    char* text = block + slots_size * sizeof(char*);
    for (int i = 0; i < argc; ++i) {
        std::size_t length = std::strlen(argv[i]);
        slots[i] = text;
        *text = '\0';  // quote marker: not a double quote
        std::memcpy(text + 1, argv[i], length + 1);
        text += length + 2;
    }
    slots[argc] = nullptr;
    *slot_count = slots_size;
    return slots;
}

// What an argument after the first becomes when one of its characters has
// no exact form in the code page: a wildcard text, which the rename pass
// never looks up, beginning with neither "-" nor "/", so that it is no option
// group either (a look-alike of "-d" must not act as -d); it is written with
// a double quote as its marker, so it is not expanded.
constexpr char unconvertible_argument[] = "?";
constexpr std::size_t unconvertible_length = sizeof unconvertible_argument - 1;

// The marker of such an argument: not expanded, like one that began with a
// double quote, and known for what it is where arguments are paths.
constexpr char no_exact_form_marker = '\x01';

std::size_t units_in(const platform::Utf16Unit* text) {
    std::size_t length = 0;
    while (text[length] != platform::Utf16Unit{}) ++length;
    return length;
}

// The split UTF-16 arguments (`count` of them, each behind its marker unit)
// converted into the code page, in the same marker-then-text form. An
// argument that converts back to its UTF-16 text unchanged keeps its marker
// (only a double quote means anything); any other one names nothing: it gets
// a double quote as its marker and, after argument 0, the unconvertible text.
char** arguments_in_code_page(platform::Utf16Unit* const* wide, std::size_t count) {
    std::size_t bytes = 0;
    std::size_t longest = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t length = units_in(wide[i] + 1);
        std::size_t size = platform::to_code_page(wide[i] + 1, length, nullptr, 0);
        bytes += (size > unconvertible_length ? size : unconvertible_length) + 2;
        if (length > longest) longest = length;
    }
    split_block_bytes = (count + 1) * sizeof(char*) + bytes;
    auto* block = static_cast<char*>(allocate_block(split_block_bytes));
    auto* scratch =
        static_cast<platform::Utf16Unit*>(allocate_block(longest * sizeof(platform::Utf16Unit)));
    if (block == nullptr || scratch == nullptr) {
        release_block(block);
        release_block(scratch);
        return nullptr;
    }
    auto** slots = reinterpret_cast<char**>(block);
    char* text = block + (count + 1) * sizeof(char*);
    for (std::size_t i = 0; i < count; ++i) {
        const platform::Utf16Unit* units = wide[i] + 1;
        std::size_t length = units_in(units);
        std::size_t size = platform::to_code_page(units, length, nullptr, 0);
        platform::to_code_page(units, length, text + 1, size);
        slots[i] = text;
        if (platform::converts_back_exactly(units, length, text + 1, size, scratch)) {
            text[0] = wide[i][0] == platform::Utf16Unit{'"'} ? '"' : '\0';
        } else {
            text[0] = '"';
            if (i > 0) {
                text[0] = no_exact_form_marker;
                std::memcpy(text + 1, unconvertible_argument, unconvertible_length);
                size = unconvertible_length;
            }
        }
        text[1 + size] = '\0';
        text += size + 2;
    }
    slots[count] = nullptr;
    release_block(scratch);
    return slots;
}

// The system's UTF-16 command line, split by the program's own rules, as
// arguments in the code page.
char** vector_from_command_line(const platform::Utf16Unit* line, std::size_t* slot_count) {
    std::size_t unit_count = 0;
    split_command_line(line, nullptr, nullptr, slot_count, &unit_count);
    auto** wide = static_cast<platform::Utf16Unit**>(allocate_block(
        *slot_count * sizeof(platform::Utf16Unit*) + unit_count * sizeof(platform::Utf16Unit)));
    if (wide == nullptr) return nullptr;
    auto* wide_text = reinterpret_cast<platform::Utf16Unit*>(wide + *slot_count);
    split_command_line(line, wide, wide_text, slot_count, &unit_count);
    char** slots = arguments_in_code_page(wide, *slot_count - 1);
    release_block(wide);
    return slots;
}

// Appends `text` (not copied) to the expansion list. False when memory ran
// out.
bool append_argument(Expansion* expansion, char* text) {
    if (!grow_block(&expansion->texts, &expansion->capacity, expansion->size + 1, 16)) {
        return false;
    }
    expansion->texts[expansion->size++] = text;
    return true;
}

// Sorts the expansion list from entry `first_entry` to its end. False when
// memory ran out.
bool sort_matches(Expansion* expansion, std::size_t first_entry) {
    return order_matches(expansion->texts + first_entry, expansion->size - first_entry);
}

// Appends the matches of `text`, whose first * or ? is at `first_wildcard`,
// to the expansion list, sorted; or `text` itself when nothing matches.
// False when memory ran out.
bool expand_pattern(Expansion* expansion, char* text, std::size_t first_wildcard) {
    // The prefix ends at the nearest separator before the first wildcard.
    // A colon anywhere but after a one-letter drive name makes the pattern
    // something no search could take; it stays as written.
    std::size_t separator = last_prefix_separator(text, first_wildcard);
    if (separator != first_wildcard && text[separator] == ':' && separator != 1) {
        return append_argument(expansion, text);
    }
    std::size_t prefix_length = separator != first_wildcard ? separator + 1 : 0;

    const char* name = nullptr;
    std::size_t first_match = expansion->size;
    platform::SearchResult found = platform::first_match(text, &name);
    while (found == platform::SearchResult::found) {
        if (!is_dot_or_dot_dot(name)) {
            char* match = match_text(expansion, text, prefix_length, name);
            if (match == nullptr || !append_argument(expansion, match)) return false;
        }
        found = platform::next_match(&name);
    }
    if (found == platform::SearchResult::out_of_memory) return false;
    if (expansion->size == first_match) return append_argument(expansion, text);
    return sort_matches(expansion, first_match);
}

// Replaces the split vector (texts behind their quote markers) by the final
// one. False when memory ran out.
bool expand_wildcards() {
    Expansion expansion;
    bool appended = true;
    for (int i = 0; i < argument_count && appended; ++i) {
        char marker = argument_vector[i][0];
        char* text = argument_vector[i] + 1;
        std::size_t wildcard = first_wildcard(text);
        const bool exempt = marker == '"' || marker == no_exact_form_marker;
        appended = !exempt && text[wildcard] != '\0' ? expand_pattern(&expansion, text, wildcard)
                                                     : append_argument(&expansion, text);
    }
    std::size_t count = expansion.size;
    if (!appended || !append_argument(&expansion, nullptr)) {
        release_block(expansion.texts);
        return false;
    }
    argument_vector = expansion.texts;
    argument_count = static_cast<int>(count);
    return true;
}

}  // namespace

namespace {

// The arguments split (where the platform hands over a raw command line)
// and converted, as slots of marker-then-text; ends the process when memory
// runs out.
char** split_vector(int argc, char** argv, std::size_t* slot_count) {
    const platform::Utf16Unit* line = platform::raw_command_line();
    char** slots = nullptr;
    if (line != nullptr) {
        const platform::Utf16Unit* path = platform::program_path();
        slots = vector_from_command_line(*line == platform::Utf16Unit{} ? path : line, slot_count);
    } else {
        slots = vector_from_main(argc, argv, slot_count);
    }
    if (slots == nullptr) runtime_error_exit(not_enough_space_for_arguments);
    split_arguments = slots;
    return slots;
}

}  // namespace

void build_argument_vector(int argc, char** argv) {
    std::size_t slot_count = 0;
    char** slots = split_vector(argc, argv, &slot_count);
    argument_count = static_cast<int>(slot_count - 1);
    argument_vector = slots;
    if (!expand_wildcards()) runtime_error_exit(not_enough_space_for_arguments);
}

void build_path_vector(int argc, char** argv) {
    std::size_t slot_count = 0;
    char** slots = split_vector(argc, argv, &slot_count);
    for (std::size_t i = 0; i + 1 < slot_count; ++i) {
        slots[i] = i > 0 && slots[i][0] == no_exact_form_marker ? nullptr : slots[i] + 1;
    }
    argument_count = static_cast<int>(slot_count - 1);
    argument_vector = slots;
}

namespace {

// True when `argument` is a text of the block of split arguments, behind
// its quote marker: a text left as written. Matches are copied elsewhere.
bool is_split_text(const char* argument) {
    const auto block = reinterpret_cast<std::uintptr_t>(split_arguments);
    const auto text = reinterpret_cast<std::uintptr_t>(argument);
    return split_arguments != nullptr && text > block && text < block + split_block_bytes;
}

}  // namespace

bool has_no_exact_form(const char* argument) {
    return is_split_text(argument) && argument[-1] == no_exact_form_marker;
}

bool is_unmatched_pattern(const char* argument) {
    if (!is_split_text(argument)) return false;
    const char marker = argument[-1];
    return marker != '"' && marker != no_exact_form_marker &&
           argument[first_wildcard(argument)] != '\0';
}
