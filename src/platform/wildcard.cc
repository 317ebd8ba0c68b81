#include "platform/wildcard.h"

#include <cstring>

#include "names.h"

namespace {

// The matcher comes in two instances: where no byte is a lead byte, every
// character is one byte and matching costs no more than comparing bytes.
template <bool two_byte_characters>
std::size_t length_of(const char* p) {
    return two_byte_characters ? character_length(p) : 1;
}

// The number of bytes of the character at `name` when the character at
// `pattern` matches it, else 0: "?" matches any one character; a two-byte
// character only the same two bytes; a single byte itself or, for a letter,
// its other case.
template <bool two_byte_characters>
std::size_t matched_length(const char* pattern, const char* name) {
    std::size_t length = length_of<two_byte_characters>(name);
    if (*pattern == '?') return length;
    if (length == 2) return pattern[0] == name[0] && pattern[1] == name[1] ? 2 : 0;
    return lower_byte(*pattern) == lower_byte(*name) && length_of<two_byte_characters>(pattern) == 1
               ? 1
               : 0;
}

// True when the last two characters of `pattern` (`length` bytes) are "."
// and "*", the dot not the second byte of a two-byte character.
bool ends_in_dot_star(const char* pattern, std::size_t length) {
    if (length < 2 || pattern[length - 2] != '.' || pattern[length - 1] != '*') return false;
    std::size_t i = 0;
    while (i < length - 2) i += character_length(pattern + i);
    return i == length - 2;
}

// Matches name against pattern[0..pattern_length). A "*" that fails is
// retried one character further on, starting from the latest "*" only: earlier
// stars can never do better, so the cost stays at most pattern times name.
template <bool two_byte_characters>
bool match_prefix_of_pattern(const char* pattern, std::size_t pattern_length, const char* name) {
    std::size_t p = 0;
    const char* n = name;
    std::size_t star = pattern_length;  // none yet
    const char* star_name = nullptr;
    while (*n != '\0') {
        std::size_t matched = 0;
        if (p < pattern_length && pattern[p] == '*') {
            star = p++;
            star_name = n;
        } else if (p < pattern_length &&
                   (matched = matched_length<two_byte_characters>(pattern + p, n)) != 0) {
            p += pattern[p] == '?' ? 1 : matched;
            n += matched;
        } else if (star != pattern_length) {
            p = star + 1;
            star_name += length_of<two_byte_characters>(star_name);
            n = star_name;
        } else {
            return false;
        }
    }
    while (p < pattern_length && pattern[p] == '*') ++p;
    return p == pattern_length;
}

}  // namespace

bool wildcard_match(const char* pattern, const char* name) {
    auto match = any_lead_byte ? match_prefix_of_pattern<true> : match_prefix_of_pattern<false>;
    std::size_t length = std::strlen(pattern);
    if (match(pattern, length, name)) return true;
    return ends_in_dot_star(pattern, length) && match(pattern, length - 2, name);
}

int search_directory_length(const char* pattern, std::size_t* directory_length) {
    std::size_t wildcard = first_wildcard(pattern);
    if (std::strchr(pattern + wildcard, '/') != nullptr) return 0;
    std::size_t separator = last_prefix_separator(pattern, wildcard);
    if (separator == wildcard) {
        *directory_length = 0;
        return 1;
    }
    if (pattern[separator] != '/') return 0;
    *directory_length = separator + 1;
    return 1;
}

std::size_t collapse_stars(const char* pattern, char* collapsed) {
    std::size_t length = 0;
    for (const char* p = pattern; *p != '\0'; ++p) {
        bool repeats_star = *p == '*' && length != 0 && collapsed[length - 1] == '*';
        // "x.**" must not become "x.*", which also matches "x".
        bool keeps_final_pair = p[1] == '\0' && length >= 2 && collapsed[length - 2] == '.';
        if (!repeats_star || keeps_final_pair) collapsed[length++] = *p;
    }
    collapsed[length] = '\0';
    return length;
}
