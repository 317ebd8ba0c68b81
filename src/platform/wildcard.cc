#include "platform/wildcard.h"

#include <cstring>

#include "names.h"

namespace {

// "?" matches any one character; a two-byte character only the same two
// bytes; a single byte itself or, for a letter, its other case.
bool character_matches(const char* pattern, const char* name) {
    if (*pattern == '?') return true;
    std::size_t length = character_length(pattern);
    if (length != character_length(name)) return false;
    if (length == 2) return pattern[0] == name[0] && pattern[1] == name[1];
    return lower_byte(*pattern) == lower_byte(*name);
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
bool match_prefix_of_pattern(const char* pattern, std::size_t pattern_length, const char* name) {
    std::size_t p = 0;
    const char* n = name;
    std::size_t star = pattern_length;  // none yet
    const char* star_name = nullptr;
    while (*n != '\0') {
        if (p < pattern_length && pattern[p] == '*') {
            star = p++;
            star_name = n;
        } else if (p < pattern_length && character_matches(pattern + p, n)) {
            p += character_length(pattern + p);
            n += character_length(n);
        } else if (star != pattern_length) {
            p = star + 1;
            star_name += character_length(star_name);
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
    std::size_t length = std::strlen(pattern);
    if (match_prefix_of_pattern(pattern, length, name)) return true;
    return ends_in_dot_star(pattern, length) && match_prefix_of_pattern(pattern, length - 2, name);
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
