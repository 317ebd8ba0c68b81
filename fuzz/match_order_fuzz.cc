// Cuts the input into names at every newline or NUL byte and checks that
// order_matches puts them exactly where the pairwise exchange sort does.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "args/match_order.h"
#include "exchange_sort.h"

namespace {

// Keeps the quadratic reference affordable.
const std::size_t max_names = 2000;
// Long enough for many sorting rounds, short enough for many ties.
const std::size_t max_name_length = 40;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Each name in a block of its exact size, so that reading past its end
    // is caught.
    std::vector<std::vector<char>> storage;
    std::vector<char*> texts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= size && texts.size() < max_names; ++i) {
        if (i < size && data[i] != '\n' && data[i] != '\0') continue;
        std::size_t length = i - start;
        if (length > max_name_length) length = max_name_length;
        storage.emplace_back(data + start, data + start + length);
        storage.back().push_back('\0');
        storage.back().shrink_to_fit();
        texts.push_back(storage.back().data());
        start = i + 1;
    }

    std::vector<char*> expected = texts;
    exchange_sort(expected.data(), expected.size());
    if (!order_matches(texts.data(), texts.size())) {
        std::fprintf(stderr, "order_matches failed\n");
        std::abort();
    }
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (texts[i] != expected[i]) {
            std::fprintf(stderr,
                         "entry %zu of %zu: \"%s\", expected \"%s\"\n",
                         i,
                         texts.size(),
                         texts[i],
                         expected[i]);
            std::abort();
        }
    }
    return 0;
}
