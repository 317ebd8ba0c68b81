// Scans arbitrary command lines with lowren-tree's option scan: the input's
// bytes cut at NULs are the arguments after the program's name. The PATHs
// the scan moves to the front must be the arguments that are no option, in
// their order, but for those taken as an option's value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tree/options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> texts = {"lowren-tree"};
    std::string current;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            texts.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    texts.push_back(current);
    std::vector<char*> vector;
    for (std::string& text : texts) vector.push_back(text.data());
    vector.push_back(nullptr);
    const std::vector<char*> given = vector;

    TreeOptions options;
    const ScannedOptions scanned =
        scan_options(static_cast<int>(texts.size()), vector.data(), &options);
    if (scanned.outcome != OptionScan::walk) return 0;
    // The PATHs are arguments given, in their order. Each is "-", or does
    // not begin with "-", or comes after a "--"; and every argument that
    // does not begin with "-" and is no PATH is the value of the long
    // option before it.
    const auto paths = static_cast<std::size_t>(scanned.path_count);
    std::size_t k = 1;  // the next PATH
    bool after_dashes = false;
    for (std::size_t i = 1; i < texts.size(); ++i) {
        const char* text = given[i];
        if (k <= paths && vector[k] == text) {
            if (text[0] == '-' && text[1] != '\0' && !after_dashes) std::abort();
            ++k;
            continue;
        }
        after_dashes = after_dashes || std::strcmp(text, "--") == 0;
        const char* before = given[i - 1];
        // A long option without "=", or a group of letters whose first j
        // ends it, takes the next argument as its value.
        const char* jobs =
            before[0] == '-' && before[1] != '-' ? std::strchr(before, 'j') : nullptr;
        const bool takes_value = (std::strncmp(before, "--", 2) == 0 && before[2] != '\0' &&
                                  std::strchr(before, '=') == nullptr) ||
                                 (jobs != nullptr && jobs[1] == '\0');
        if ((text[0] != '-' || text[1] == '\0') && !takes_value) std::abort();
    }
    if (k != paths + 1) std::abort();
    // Each pattern kept is an option's value: the argument after a long
    // option, or the text after the "=" of one; none is kept twice or is
    // a PATH too.
    const std::less<const char*> before;
    for (int p = 0; p < options.exclude_count; ++p) {
        const char* pattern = options.excludes[p];
        bool found = false;
        for (std::size_t i = 1; i < texts.size(); ++i) {
            const char* text = given[i];
            const bool is_long = std::strncmp(text, "--", 2) == 0;
            const bool after = i > 1 && std::strncmp(given[i - 1], "--", 2) == 0;
            const bool inside = is_long && before(text, pattern) &&
                                !before(text + std::strlen(text), pattern) && pattern[-1] == '=';
            found = found || (text == pattern && after) || inside;
        }
        if (!found) std::abort();
        for (int q = 0; q < p; ++q) {
            if (options.excludes[q] == pattern) std::abort();
        }
        for (std::size_t i = 1; i <= paths; ++i) {
            if (vector[i] == pattern) std::abort();
        }
    }
    return 0;
}
