// Letter case mapping of single bytes. Only the ASCII letters change: a
// locale-aware tolower() would rewrite bytes from 0x80 up (or the letter I
// under a Turkish locale), and those must reach the file system untouched.
#pragma once

inline char lower_byte(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline char upper_byte(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
