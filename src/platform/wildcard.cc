#include "platform/wildcard.h"

#include <cstring>

#include "names.h"

namespace {

// Matches name against pattern[0..pattern_length). A "*" that fails is
// retried one byte further on, starting from the latest "*" only: earlier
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
        } else if (p < pattern_length &&
                   (pattern[p] == '?' || lower_byte(pattern[p]) == lower_byte(*n))) {
            ++p;
            ++n;
        } else if (star != pattern_length) {
            p = star + 1;
            n = ++star_name;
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
    return length >= 2 && pattern[length - 2] == '.' && pattern[length - 1] == '*' &&
           match_prefix_of_pattern(pattern, length - 2, name);
}

int search_directory_length(const char* pattern, std::size_t* directory_length) {
    std::size_t wildcard = std::strcspn(pattern, "*?");
    if (std::strchr(pattern + wildcard, '/') != nullptr) return 0;
    std::size_t p = wildcard;
    while (p > 0 && std::strchr("\\/:", pattern[p]) == nullptr) --p;
    if (pattern[p] == '/') {
        *directory_length = p + 1;
        return 1;
    }
    if (pattern[p] == '\\' || pattern[p] == ':') return 0;
    *directory_length = 0;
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
