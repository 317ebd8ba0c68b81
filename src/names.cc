#include "names.h"

#include <cstring>

bool lead_byte[256] = {};
bool any_lead_byte = false;
char separator_bytes[4] = "/";

void set_lead_bytes(bool (*is_lead)(unsigned char byte)) {
    any_lead_byte = false;
    for (int byte = 0; byte < 256; ++byte) {
        lead_byte[byte] = is_lead(static_cast<unsigned char>(byte));
        any_lead_byte = any_lead_byte || lead_byte[byte];
    }
}

void set_separators(const char* separators) {
    std::size_t i = 0;
    for (; i + 1 < sizeof separator_bytes && separators[i] != '\0'; ++i) {
        separator_bytes[i] = separators[i];
    }
    for (; i < sizeof separator_bytes; ++i) separator_bytes[i] = '\0';
}

std::size_t first_wildcard(const char* name) {
    std::size_t i = 0;
    while (name[i] != '\0' && name[i] != '*' && name[i] != '?') i += character_length(name + i);
    return i;
}

std::size_t last_prefix_separator(const char* name, std::size_t end) {
    std::size_t found = end;
    for (std::size_t i = 0; i < end; i += character_length(name + i)) {
        if (name[i] == '\\' || name[i] == '/' || name[i] == ':') found = i;
    }
    return found;
}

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
        bool separator = is_separator(name[i]);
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

// Without two-byte characters a name is read from its end, as the walk
// of every entry's path asks it.
std::size_t length_without_trailing_separators(const char* name) {
    if (!any_lead_byte) {
        std::size_t end = std::strlen(name);
        while (end > 0 && is_separator(name[end - 1])) --end;
        return end;
    }
    std::size_t end = 0;
    for (std::size_t i = 0; name[i] != '\0'; i += character_length(name + i)) {
        if (!is_separator(name[i])) end = i + character_length(name + i);
    }
    return end;
}

bool ends_in_separator(const char* text, std::size_t length) {
    if (!any_lead_byte) return length > 0 && is_separator(text[length - 1]);
    bool separator = false;
    for (std::size_t i = 0; i < length; i += character_length(text + i)) {
        separator = is_separator(text[i]);
    }
    return separator;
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

NameRule apply_name_rules(const char* name, bool is_directory, const NameRules& rules,
                          char* new_name) {
    lower_final_name(name, new_name);
    if (is_directory) {
        // The capital goes to the first byte of the whole name, so a
        // directory named with a prefix keeps its own name in lower case.
        if (rules.directories == DirectoryRule::capitalised && final_name_start(name) == 0) {
            new_name[0] = upper_byte(new_name[0]);
        }
        if (rules.directories == DirectoryRule::passed_over) return NameRule::directory_not_asked;
        return NameRule::rename;
    }
    // A file whose name already holds a lower-case letter was named by
    // somebody on purpose and is left alone unless forced.
    if (!rules.force && holds_lower_case_letter(name)) return NameRule::protected_name;
    return NameRule::rename;
}

NewName compare_new_name(const char* from, const char* to, std::size_t final_start) {
    bool same = true;
    std::size_t i = 0;
    for (; from[i] != '\0'; ++i) {
        if (from[i] == to[i]) continue;
        if (i < final_start || lower_byte(from[i]) != lower_byte(to[i])) return NewName::other;
        same = false;
    }
    if (to[i] != '\0') return NewName::other;
    return same ? NewName::same : NewName::case_changed;
}
