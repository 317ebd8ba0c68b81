// How lowren reads the bytes of a name: letter case of single bytes, the
// two-byte characters of some code pages, and where the final name begins.
#pragma once

#include <cstddef>

// Only the ASCII letters change case: a locale-aware tolower() would rewrite
// bytes from 0x80 up (or the letter I under a Turkish locale), and those
// must reach the file system untouched.
inline char lower_byte(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline char upper_byte(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// The bytes that begin a two-byte character in the code page names are
// written in; all false where every character is one byte. Filled once at
// start-up by the platform layer, before any name is read.
extern bool lead_byte[256];

// The number of bytes of the character at `p`: 2 for a lead byte and the byte
// after it (which may look like an ASCII letter or a backslash, but is
// neither), else 1. A lead byte just before the terminating NUL is a byte of
// its own.
inline std::size_t character_length(const char* p) {
    return lead_byte[static_cast<unsigned char>(*p)] && p[1] != '\0' ? 2 : 1;
}

// True when `name` holds a lower-case ASCII letter that is a character of its
// own (not the second byte of a two-byte character).
bool holds_lower_case_letter(const char* name);

// Where the final name of `name` begins: after the last separator that is
// followed by anything other than separators, so trailing separators belong
// to the final name ("DOCS/" -> 0). Equal to the length when there is no
// final name: a drive ("C:", "C:\") or nothing but separators.
std::size_t final_name_start(const char* name);

// Copies `name` into `new_name` (room for its length + 1 bytes) with its final
// name in lower case, characters of two bytes untouched.
void lower_final_name(const char* name, char* new_name);
