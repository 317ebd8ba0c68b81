// The wildcard matcher of the POSIX directory search (and of the test fake,
// which searches the same way).
#pragma once

#include <cstddef>

// True when `name` matches `pattern`: "*" matches any run of characters, the
// empty run included, "?" exactly one character, A-Z and a-z match without
// regard to case, every other character only itself. A character is a byte,
// or a two-byte character of the code page (names.h), never case-folded. A pattern that ends in
// ".*" also matches a name that has no dot there, so "*.*" matches every name.
bool wildcard_match(const char* pattern, const char* name);

// Copies `pattern` into `collapsed` (room for its length + 1 bytes) with each
// run of "*" made one "*", and returns the new length. The copy matches the
// same names, at a cost per name that no longer grows with the runs.
std::size_t collapse_stars(const char* pattern, char* collapsed);

// Where a directory search for `pattern` lists: 1 and the length of the
// directory part ("" meaning the current directory, else up to and including
// its last "/"), or 0 when no search can take the pattern: the nearest "\",
// "/" or ":" before the first wildcard must be a "/" or absent, and no "/"
// may follow the first wildcard.
int search_directory_length(const char* pattern, std::size_t* directory_length);
