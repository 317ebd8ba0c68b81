// Cuts the input into names at every newline or NUL byte and checks that
// order_matches puts them exactly where the pairwise exchange sort does;
// then order_matches_with, with a key width and counter width taken from the
// input's length, so that a few names also take the paths of many.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "args/match_order.h"
#include "exchange_sort.h"

namespace {

// Keeps the quadratic reference affordable.
const std::size_t max_names = 2000;
// Long enough for many sorting rounds, short enough for many ties.
const std::size_t max_name_length = 40;

void check(const std::vector<char*>& texts, const std::vector<char*>& expected,
           const char* function) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (texts[i] != expected[i]) {
            std::fprintf(stderr,
                         "%s: entry %zu of %zu: \"%s\", expected \"%s\"\n",
                         function,
                         i,
                         texts.size(),
                         texts[i],
                         expected[i]);
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Each name in a block of its exact size, so that reading past its end
    // is caught.
    std::vector<std::unique_ptr<char[]>> storage;
    std::vector<char*> texts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= size && texts.size() < max_names; ++i) {
        if (i < size && data[i] != '\n' && data[i] != '\0') continue;
        std::size_t length = i - start;
        if (length > max_name_length) length = max_name_length;
        storage.emplace_back(new char[length + 1]);
        std::memcpy(storage.back().get(), data + start, length);
        storage.back()[length] = '\0';
        texts.push_back(storage.back().get());
        start = i + 1;
    }

    std::vector<char*> expected = texts;
    exchange_sort(expected.data(), expected.size());
    std::vector<char*> search_order = texts;
    if (order_matches(texts.data(), texts.size()) != 0) {
        std::fprintf(stderr, "order_matches failed\n");
        std::abort();
    }
    check(texts, expected, "order_matches");

    // 1 to 6 key bytes always fit beside the positions of max_names names.
    std::size_t key_bytes = 1 + size % 6;
    bool wide_counts = (size / 6) % 2 != 0;
    texts = search_order;
    if (order_matches_with(texts.data(), texts.size(), key_bytes, wide_counts) != 0) {
        std::fprintf(stderr, "order_matches_with failed\n");
        std::abort();
    }
    check(texts, expected, "order_matches_with");
    return 0;
}
