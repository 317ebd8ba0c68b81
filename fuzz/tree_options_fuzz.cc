// Scans arbitrary command lines with lowren-tree's option scan: the input's
// bytes cut at NULs are the arguments after the program's name. The PATHs
// the scan moves to the front must be the arguments that are no option, in
// their order, but for those taken as an option's value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

    std::vector<const char*> patterns(texts.size());
    TreeOptions options;
    options.excludes = patterns.data();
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
        const bool takes_value = std::strncmp(before, "--", 2) == 0 && before[2] != '\0' &&
                                 std::strchr(before, '=') == nullptr;
        if ((text[0] != '-' || text[1] == '\0') && !takes_value) std::abort();
    }
    if (k != paths + 1) std::abort();
    return 0;
}
