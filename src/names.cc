#include "names.h"

#include "platform/platform.h"

bool lead_byte[256] = {};

bool holds_lower_case_letter(const char* name) {
    for (const char* p = name; *p != '\0'; p += character_length(p)) {
        if (*p >= 'a' && *p <= 'z' && character_length(p) == 1) return true;
    }
    return false;
}

std::size_t final_name_start(const char* name) {
    // One pass: the final name starts at the last character that follows a
    // separator without being one, and its component ends at the first
    // separator after that start (none: at the end). Separators are
    // single-byte characters in every code page, so a byte that passes for
    // one here is never the second byte of a two-byte character as long as
    // the name is walked a character at a time.
    std::size_t start = 0;
    std::size_t end = 0;
    bool end_found = false;
    bool after_separator = false;
    std::size_t i = 0;
    for (; name[i] != '\0'; i += character_length(name + i)) {
        // Only these bytes can be separators on any system (platform.h).
        char c = name[i];
        bool separator = (c == '/' || c == '\\' || c == ':') && platform::is_separator(c);
        if (separator && !end_found) {
            end = i;
            end_found = true;
        } else if (!separator && after_separator) {
            start = i;
            end_found = false;
        }
        after_separator = separator;
    }
    if (!end_found) end = i;
    // When the component ends at a colon it names a drive, not an entry.
    if (end == start || name[end] == ':') return i;
    return start;
}

void lower_final_name(const char* name, char* new_name) {
    std::size_t start = final_name_start(name);
    std::size_t i = 0;
    for (; i < start; ++i) new_name[i] = name[i];
    while (name[i] != '\0') {
        std::size_t size = character_length(name + i);
        new_name[i] = size == 1 ? lower_byte(name[i]) : name[i];
        if (size == 2) new_name[i + 1] = name[i + 1];
        i += size;
    }
    new_name[i] = '\0';
}
