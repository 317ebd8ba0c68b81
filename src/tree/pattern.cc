#include "tree/pattern.h"

namespace {

// The byte at *at, or the one after a "\", stepping past it.
unsigned char take_byte(const char** at) {
    const char* p = *at;
    if (p[0] == '\\' && p[1] != '\0') ++p;
    *at = p + 1;
    return static_cast<unsigned char>(*p);
}

// Reads the set "[...]" at `set` and whether `byte` is one it matches;
// returns where the set ends, or nullptr where it has no "]".
const char* match_set(const char* set, unsigned char byte, bool* matched) {
    const char* p = set + 1;
    const bool negated = *p == '!' || *p == '^';
    if (negated) ++p;
    bool member = false;
    for (bool first = true; first || *p != ']'; first = false) {
        if (*p == '\0') return nullptr;
        const unsigned char low = take_byte(&p);
        unsigned char high = low;
        if (p[0] == '-' && p[1] != ']' && p[1] != '\0') {
            ++p;
            high = take_byte(&p);
        }
        if (low <= byte && byte <= high) member = true;
    }
    *matched = member != negated;
    return p + 1;
}

// Whether the part of the pattern at `p` that stands for one byte (not a
// "*") matches `byte`; *next is set to the part after it.
bool match_one(const char* p, unsigned char byte, const char** next) {
    if (*p == '?') {
        *next = p + 1;
        return true;
    }
    if (*p == '[') {
        bool matched = false;
        const char* end = match_set(p, byte, &matched);
        if (end != nullptr) {
            *next = end;
            return matched;
        }
    }
    *next = p;
    return take_byte(next) == byte;
}

}  // namespace

bool pattern_matches(const char* pattern, const char* name) {
    const char* p = pattern;
    const char* n = name;
    // Where the latest "*" was met, to let it take one byte more when what
    // follows it fails: each other part stands for one byte, so no earlier
    // "*" ever needs to take more.
    const char* after_star = nullptr;
    const char* star_name = nullptr;
    while (*n != '\0') {
        if (*p == '*') {
            after_star = ++p;
            star_name = n;
            continue;
        }
        const char* next = nullptr;
        if (*p != '\0' && match_one(p, static_cast<unsigned char>(*n), &next)) {
            p = next;
            ++n;
            continue;
        }
        if (after_star == nullptr) return false;
        p = after_star;
        n = ++star_name;
    }
    while (*p == '*') ++p;
    return *p == '\0';
}
