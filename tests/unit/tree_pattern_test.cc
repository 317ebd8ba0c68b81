#include <gtest/gtest.h>

#include <vector>

#include "tree/pattern.h"

namespace {

struct PatternCase {
    const char* pattern;
    const char* name;
    bool matches;
};

TEST(TreePattern, MatchTable) {
    const std::vector<PatternCase> cases = {
        // Bytes stand for themselves, with no folding of case.
        {"BUILD", "BUILD", true},
        {"BUILD", "build", false},
        {"BUILD", "BUILDS", false},
        {"BUILDS", "BUILD", false},
        {"", "", true},
        {"", "A", false},
        // "*": any run, the empty one too, anywhere; a leading dot too.
        {"*", "", true},
        {"*", ".git", true},
        {"*.O", "MAIN.O", true},
        {"*.O", ".O", true},
        {"*.O", "MAIN.OBJ", false},
        {"A*B*C", "AXXBYYC", true},
        {"A*B*C", "ABCB", false},
        {"A*B*C", "ABBC", true},
        {"**X**", "X", true},
        {"*AB", "AAB", true},
        {"*ABA", "ABABA", true},
        {"*A*A*A*A*B", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", false},
        // "?": exactly one byte, whatever it is.
        {"?", "", false},
        {"?", "A", true},
        {"?", "AB", false},
        {"??", "\xc3\x84", true},
        {"?", "\xc3\x84", false},
        {"A?C", "A*C", true},
        // Sets: members, ranges by byte value, negation by ! or ^.
        {"[AB]", "B", true},
        {"[AB]", "C", false},
        {"[A-C]X", "BX", true},
        {"[A-C]X", "DX", false},
        {"[!A-C]", "D", true},
        {"[!A-C]", "B", false},
        {"[^A-C]", "D", true},
        {"[^A-C]", "A", false},
        {"[a-z]", "Q", false},
        {"[\x80-\xff]", "\xc3", true},
        {"[\x80-\xff]", "z", false},
        {"[C-A]", "B", false},
        // "]" first in a set is a member; "-" first or last is one too.
        {"[]]", "]", true},
        {"[!]]", "]", false},
        {"[!]]", "A", true},
        {"[]A]", "A", true},
        {"[-A]", "-", true},
        {"[A-]", "-", true},
        {"[A-]", "B", false},
        // A "[" without its "]" is a byte.
        {"[AB", "[AB", true},
        {"[AB", "A", false},
        {"[", "[", true},
        {"X[", "X[", true},
        // "\" makes the next byte stand for itself, in a set too.
        {"\\*", "*", true},
        {"\\*", "A", false},
        {"\\?", "?", true},
        {"\\[A]", "[A]", true},
        {"\\[A]", "A", false},
        {"\\\\", "\\", true},
        {"A\\", "A\\", true},
        {"[\\]]", "]", true},
        {"[\\]A]", "A", true},
        {"[A\\-C]", "B", false},
        {"[A\\-C]", "-", true},
        {"[\\!A]", "!", true},
        // A "/" is a byte like any other: a name never holds one.
        {"SRC/*", "SRC", false},
    };
    for (const PatternCase& c : cases) {
        EXPECT_EQ(pattern_matches(c.pattern, c.name), c.matches)
            << "[" << c.pattern << "] against [" << c.name << "]";
    }
}

}  // namespace
