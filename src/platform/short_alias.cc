#include "platform/short_alias.h"

#include <algorithm>
#include <cstring>

#include "args/memory.h"

namespace platform {
namespace {

constexpr std::size_t base_characters = 8;
constexpr std::size_t extension_characters = 3;
// An alias is written in the system's character set; in UTF-8 a character
// that an 8.3 name can hold takes at most three bytes.
constexpr std::size_t bytes_per_character = 3;
constexpr std::size_t longest_alias =
    (base_characters + extension_characters) * bytes_per_character + 1;

std::size_t without_trailing_dots(const char* name, std::size_t length) {
    while (length > 0 && name[length - 1] == '.') --length;
    return length;
}

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0U) == 0x80U; }

// Bytes below 0x20 and these never stand in a FAT name; the dot stands only
// between the two parts.
bool is_never_in_a_short_name(char c) {
    switch (c) {
        case '"':
        case '*':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '\\':
        case '|': return true;
        default: return static_cast<unsigned char>(c) < 0x20U;
    }
}

// One part of the name: at least one character, at most `characters`.
bool fits_part(const char* part, std::size_t length, std::size_t characters) {
    if (length == 0 || length > characters * bytes_per_character) return false;
    std::size_t count = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (!is_continuation_byte(part[i])) ++count;
    }
    return count >= 1 && count <= characters;
}

bool name_less(const ListedShortNames::Name& a, const ListedShortNames::Name& b) {
    return std::memcmp(a.bytes, b.bytes, ListedShortNames::name_size) < 0;
}

// The kept form of a name of at most name_size bytes.
ListedShortNames::Name kept_form(const char* name, std::size_t length) {
    ListedShortNames::Name kept = {};
    std::memcpy(kept.bytes, name, length);
    return kept;
}

bool holds(const ListedShortNames& listed, const char* name, std::size_t length) {
    if (length > ListedShortNames::name_size) return false;
    const ListedShortNames::Name wanted = kept_form(name, length);
    const ListedShortNames::Name* end = listed.names + listed.count;
    const ListedShortNames::Name* begin = listed.names;
    const ListedShortNames::Name* found = std::lower_bound(begin, end, wanted, name_less);
    return found != end && !name_less(wanted, *found);
}

// Room for one more name: doubled when full, from a few names up.
bool make_room(ListedShortNames* listed) {
    if (listed->count < listed->room) return true;
    if (listed->room == ListedShortNames::capacity) return false;
    return grow_block(&listed->names, &listed->room, listed->count + 1, 16);
}

}  // namespace

// Called for every name the program renames: most names are turned away
// by their length or for want of a tilde before a byte is looked at twice.
bool could_be_short_alias(const char* name, std::size_t length) {
    length = without_trailing_dots(name, length);
    if (length > longest_alias || std::memchr(name, '~', length) == nullptr) return false;
    const char* dot = nullptr;
    for (std::size_t i = 0; i < length; ++i) {
        const char c = name[i];
        if (c == '.') {
            if (dot != nullptr) return false;
            dot = name + i;
        } else if (is_never_in_a_short_name(c)) {
            return false;
        }
    }
    if (dot == nullptr) return fits_part(name, length, base_characters);
    const auto base_length = static_cast<std::size_t>(dot - name);
    return fits_part(name, base_length, base_characters) &&
           fits_part(dot + 1, length - base_length - 1, extension_characters);
}

void start_listing(ListedShortNames* listed) {
    listed->count = 0;
    listed->complete = true;
}

void release_listing(ListedShortNames* listed) {
    release_block(listed->names);
    *listed = ListedShortNames{};
}

void add_listed_name(ListedShortNames* listed, const char* name, std::size_t length) {
    if (!could_be_short_alias(name, length)) return;
    if (length > ListedShortNames::name_size || !make_room(listed)) {
        listed->complete = false;
        return;
    }
    listed->names[listed->count++] = kept_form(name, length);
}

void end_listing(ListedShortNames* listed) {
    std::sort(listed->names, listed->names + listed->count, name_less);
}

Listed find_listed_name(const ListedShortNames& listed, const char* name, std::size_t length) {
    if (holds(listed, name, length) || holds(listed, name, without_trailing_dots(name, length))) {
        return Listed::yes;
    }
    return listed.complete ? Listed::no : Listed::unknown;
}

bool listed_name_matches(const char* listed, std::size_t listed_length, const char* name,
                         std::size_t length) {
    const std::size_t stripped = without_trailing_dots(name, length);
    return (listed_length == length && std::memcmp(listed, name, length) == 0) ||
           (listed_length == stripped && std::memcmp(listed, name, stripped) == 0);
}

}  // namespace platform
