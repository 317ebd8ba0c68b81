// Scans arbitrary command lines with lowren-tree's option scan: the input's
// bytes cut at NULs are the arguments after the program's name. The PATHs
// the scan moves to the front must be exactly the arguments that are no
// option, in their order, but for those taken as an option's value.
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
    // Every argument after "--", and every one that is "-" or does not
    // begin with "-", is a PATH, unless it is the value of the option
    // before it; nothing else is.
    auto is_value = [&](const char* text) {
        if (text == options.list) return true;
        for (int k = 0; k < options.exclude_count; ++k) {
            if (options.excludes[k] == text) return true;
        }
        return false;
    };
    std::vector<char*> paths;
    bool ended = false;
    for (std::size_t i = 1; i < texts.size(); ++i) {
        const char* text = given[i];
        if (is_value(text)) {
            if (std::strncmp(given[i - 1], "--", 2) != 0) std::abort();
            continue;
        }
        if (!ended && std::strcmp(text, "--") == 0) {
            ended = true;
        } else if (ended || text[0] != '-' || text[1] == '\0') {
            paths.push_back(given[i]);
        }
    }
    if (static_cast<std::size_t>(scanned.path_count) != paths.size()) std::abort();
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (vector[i + 1] != paths[i]) std::abort();
    }
    return 0;
}
