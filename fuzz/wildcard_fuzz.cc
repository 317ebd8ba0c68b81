// Compares the wildcard matcher with a plain recursive definition of the
// same rules, on short patterns and names taken from the input, both as the
// pattern is and with its runs of "*" collapsed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "names.h"
#include "platform/wildcard.h"

namespace {

// matches[p][n]: pattern from byte p matches name from byte n.
bool reference_match(const std::string& pattern, const std::string& name) {
    std::vector<std::vector<bool>> matches(pattern.size() + 1,
                                           std::vector<bool>(name.size() + 1, false));
    matches[pattern.size()][name.size()] = true;
    for (std::size_t p = pattern.size(); p-- > 0;) {
        for (std::size_t n = name.size() + 1; n-- > 0;) {
            if (pattern[p] == '*') {
                matches[p][n] = matches[p + 1][n] || (n < name.size() && matches[p][n + 1]);
            } else if (n < name.size() &&
                       (pattern[p] == '?' || lower_byte(pattern[p]) == lower_byte(name[n]))) {
                matches[p][n] = matches[p + 1][n + 1];
            }
        }
    }
    return matches[0][0];
}

bool reference(const std::string& pattern, const std::string& name) {
    if (reference_match(pattern, name)) return true;
    std::size_t n = pattern.size();
    return n >= 2 && pattern.compare(n - 2, 2, ".*") == 0 &&
           reference_match(pattern.substr(0, n - 2), name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // pattern NUL name, kept short enough for the quadratic reference.
    std::string input(reinterpret_cast<const char*>(data), size);
    std::size_t split = input.find('\0');
    if (split == std::string::npos) return 0;
    std::string pattern = input.substr(0, split).substr(0, 32);
    std::string name = input.substr(split + 1);
    name = name.c_str();
    name = name.substr(0, 64);
    bool expected = reference(pattern, name);
    if (wildcard_match(pattern.c_str(), name.c_str()) != expected) std::abort();
    // Collapsing the runs of "*" keeps every match.
    char collapsed[33];
    collapse_stars(pattern.c_str(), collapsed);
    if (wildcard_match(collapsed, name.c_str()) != expected) std::abort();
    return 0;
}
