// Matches arbitrary names against arbitrary --exclude patterns: the input's
// bytes up to its first NUL are the pattern, the rest the name. The answer
// must be that of a second matcher written from the rules alone: the
// pattern cut into parts first, then matched by a table of every pair of
// positions.
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tree/pattern.h"

namespace {

struct Part {
    bool star;
    std::bitset<256> bytes;  // the bytes it matches, where not a star
};

// The byte at `at`, or the one after a "\" there.
unsigned char take(const std::string& text, std::size_t* at) {
    if (text[*at] == '\\' && *at + 1 < text.size()) ++*at;
    return static_cast<unsigned char>(text[(*at)++]);
}

// The set that begins at text[at] ("["), or false where it has no "]".
bool read_set(const std::string& text, std::size_t* at, Part* part) {
    std::size_t i = *at + 1;
    const bool negated = i < text.size() && (text[i] == '!' || text[i] == '^');
    if (negated) ++i;
    std::bitset<256> members;
    for (bool first = true;; first = false) {
        if (i >= text.size()) return false;
        if (text[i] == ']' && !first) break;
        const unsigned char low = take(text, &i);
        unsigned char high = low;
        if (i + 1 < text.size() && text[i] == '-' && text[i + 1] != ']') {
            ++i;
            high = take(text, &i);
        }
        for (unsigned byte = low; byte <= high; ++byte) members.set(byte);
    }
    part->bytes = negated ? ~members : members;
    *at = i + 1;
    return true;
}

std::vector<Part> parts_of(const std::string& pattern) {
    std::vector<Part> parts;
    for (std::size_t i = 0; i < pattern.size();) {
        Part part = {false, {}};
        if (pattern[i] == '*') {
            part.star = true;
            ++i;
        } else if (pattern[i] == '?') {
            part.bytes.set();
            ++i;
        } else if (pattern[i] != '[' || !read_set(pattern, &i, &part)) {
            part.bytes.set(take(pattern, &i));
        }
        parts.push_back(part);
    }
    return parts;
}

bool reference_match(const std::string& pattern, const std::string& name) {
    const std::vector<Part> parts = parts_of(pattern);
    // matched[p][n]: parts from p on match the name from byte n on.
    std::vector<std::vector<char>> matched(parts.size() + 1, std::vector<char>(name.size() + 1, 0));
    matched[parts.size()][name.size()] = 1;
    for (std::size_t p = parts.size(); p-- > 0;) {
        for (std::size_t n = name.size() + 1; n-- > 0;) {
            const Part& part = parts[p];
            if (part.star) {
                matched[p][n] = matched[p + 1][n] || (n < name.size() && matched[p][n + 1]);
            } else {
                matched[p][n] = n < name.size() &&
                                part.bytes.test(static_cast<unsigned char>(name[n])) &&
                                matched[p + 1][n + 1];
            }
        }
    }
    return matched[0][0] != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 512) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = input.find('\0');
    if (cut == std::string::npos) return 0;
    const std::string pattern = input.substr(0, cut);
    std::string name = input.substr(cut + 1);
    // A name holds no NUL.
    name = name.substr(0, name.find('\0'));
    if (pattern_matches(pattern.c_str(), name.c_str()) != reference_match(pattern, name)) {
        std::abort();
    }
    return 0;
}
