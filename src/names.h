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
// written in; all false where every character is one byte, and then
// any_lead_byte is false too, so that walking a name costs no more than
// walking its bytes. Both are set by set_lead_bytes.
extern bool lead_byte[256];
extern bool any_lead_byte;

// Fills the lead-byte table: byte b begins a two-byte character when
// is_lead(b). Called once at start-up by the platform layer, before any
// name is read.
void set_lead_bytes(bool (*is_lead)(unsigned char byte));

// The bytes that separate the components of a path on the system the
// program runs on, NUL-terminated: "/", or on systems with drive letters
// "\\/:". Only those three can be separators anywhere. Set by
// set_separators; "/" until then.
extern char separator_bytes[4];

// Makes the bytes of `separators` (at most three of "\\/:") the
// separators. Called once at start-up by the platform layer, beside
// set_lead_bytes.
void set_separators(const char* separators);

inline bool is_separator(char c) {
    return c != '\0' &&
           (c == separator_bytes[0] || c == separator_bytes[1] || c == separator_bytes[2]);
}

// The number of bytes of the character at `p`: 2 for a lead byte and the byte
// after it (which may look like an ASCII letter or a backslash, but is
// neither), else 1. A lead byte just before the terminating NUL is a byte of
// its own.
inline std::size_t character_length(const char* p) {
    return any_lead_byte && lead_byte[static_cast<unsigned char>(*p)] && p[1] != '\0' ? 2 : 1;
}

// Where the first "*" or "?" of `name` stands, or the length of `name` when
// it holds none.
std::size_t first_wildcard(const char* name);

// Where the last "\", "/" or ":" of `name` before byte `end` (a character
// boundary) stands, or `end` when there is none. These three bytes end a
// pattern's prefix, whichever bytes the platform takes as separators.
std::size_t last_prefix_separator(const char* name, std::size_t end);

// True when `name` holds a lower-case ASCII letter that is a character of its
// own (not the second byte of a two-byte character).
bool holds_lower_case_letter(const char* name);

// Where the final name of `name` begins: after the last separator that is
// followed by anything other than separators, so trailing separators belong
// to the final name ("DOCS/" -> 0). Equal to the length when there is no
// final name: a drive ("C:", "C:\") or nothing but separators.
std::size_t final_name_start(const char* name);

// The length of `name`, which begins at a character boundary, without its
// trailing separators. It is walked a character at a time, so that the
// second byte of a two-byte character that looks like a separator ends no
// name here either.
std::size_t length_without_trailing_separators(const char* name);

// True when the last character of the first `length` bytes of `text` is a
// separator, the text walked a character at a time as above: where a path
// ends so, a name is joined to it without another.
bool ends_in_separator(const char* text, std::size_t length);

// Copies `name` into `new_name` (room for its length + 1 bytes) with its final
// name in lower case, characters of two bytes untouched.
void lower_final_name(const char* name, char* new_name);

// Which directories are renamed, and how.
enum class DirectoryRule {
    passed_over,  // left as they are
    lower_case,   // to lower case
    capitalised,  // to lower case with the first byte in upper case
};

// The settings the name rules take.
struct NameRules {
    bool force = false;  // files are renamed even when their names hold small letters
    DirectoryRule directories = DirectoryRule::passed_over;
};

// What the rules make of an entry's name.
enum class NameRule {
    rename,               // the entry is to get `new_name` (which may equal its name)
    directory_not_asked,  // a directory, and directories are passed over
    protected_name,       // a file whose name holds a small letter, without force
};

// Applies the rules to `name`, an entry that is a directory or not: its final
// name in lower case; for a directory under DirectoryRule::capitalised the
// first byte raised too, where `name` has no directory part. The name the
// rules give is written into `new_name` (room for the length of `name` + 1
// bytes) whatever the answer, so that a caller can tell whether a name left
// alone would have changed. The whole of `name` counts for the protection
// test, directory part included.
NameRule apply_name_rules(const char* name, bool is_directory, const NameRules& rules,
                          char* new_name);

// How the new name a rename is asked for differs from the old one.
enum class NewName {
    same,          // byte for byte
    case_changed,  // only the letter case of the final name differs
    other,         // another directory or another name
};

// Compares `to` with `from`, whose final name begins at `final_start`.
NewName compare_new_name(const char* from, const char* to, std::size_t final_start);
