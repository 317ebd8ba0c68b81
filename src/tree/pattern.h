// The shell patterns of --exclude, matched against one entry's own name.
#pragma once

// True when `name` matches `pattern`, byte for byte and with no regard to
// the locale: "*" matches any run of bytes, the empty run too; "?" any one
// byte; "[...]" one byte of the set, which may hold ranges ("a-z", by byte
// value), begins with "!" or "^" to match a byte not in it, and takes a "]"
// right after its opening (and any "!" or "^") as a member; a "[" with no
// "]" after it is a byte like any other. "\" makes the byte after it stand
// for itself, inside a set too; every other byte matches only itself.
bool pattern_matches(const char* pattern, const char* name);
