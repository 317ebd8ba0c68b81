#include "args/match_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "exchange_sort.h"
#include "failing_memory.h"

namespace {

// Owns the names, each in a block of its exact size so that the address
// sanitizer sees a read past a name's end; hands out pointers so that
// results are compared by identity, which also tells apart two
// byte-identical names.
struct Names {
    explicit Names(const std::vector<std::string>& list) {
        for (const auto& name : list) {
            storage.emplace_back(name.c_str(), name.c_str() + name.size() + 1);
            texts.push_back(storage.back().data());
        }
    }
    std::vector<std::vector<char>> storage;
    std::vector<char*> texts;
};

std::string printable(const char* text) {
    std::string out;
    for (const char* p = text; *p != '\0'; ++p) {
        auto byte = static_cast<unsigned char>(*p);
        if (byte >= 0x20 && byte < 0x7f) {
            out += *p;
        } else {
            static const char digits[] = "0123456789abcdef";
            out += "\\x";
            out += digits[byte >> 4];
            out += digits[byte & 15];
        }
    }
    return "\"" + out + "\"";
}

// Names with their search positions, so that two equal spellings are told
// apart in a failure message.
std::string listing(const std::vector<char*>& texts, const std::vector<char*>& search_order) {
    std::string out;
    for (std::size_t i = 0; i < texts.size() && i < 200; ++i) {
        auto at = std::find(search_order.begin(), search_order.end(), texts[i]);
        out += (i == 0 ? "" : ", ") + printable(texts[i]) + "@" +
               std::to_string(at - search_order.begin());
    }
    return out + (texts.size() > 200 ? ", ..." : "");
}

// Orders a copy of `texts` and checks it pointer for pointer against the
// exchange sort.
void expect_same_as_exchange_sort(const std::vector<char*>& texts) {
    std::vector<char*> expected = texts;
    exchange_sort(expected.data(), expected.size());
    std::vector<char*> actual = texts;
    ASSERT_TRUE(order_matches(actual.data(), actual.size()));
    auto difference = std::mismatch(actual.begin(), actual.end(), expected.begin());
    ASSERT_TRUE(difference.first == actual.end())
        << "first difference at " << difference.first - actual.begin() << " of " << texts.size()
        << "\n  input:    " << listing(texts, texts) << "\n  expected: " << listing(expected, texts)
        << "\n  actual:   " << listing(actual, texts);
}

// Each name is one of `prefixes` (split at '|'), its letters in random case,
// then min_length to max_length bytes from `alphabet`.
std::vector<std::string> random_names(std::mt19937& rng, const std::string& alphabet,
                                      std::size_t min_length, std::size_t max_length,
                                      std::size_t count, const std::string& prefixes = "") {
    std::vector<std::string> prefix_list;
    std::size_t from = 0;
    for (std::size_t bar; (bar = prefixes.find('|', from)) != std::string::npos; from = bar + 1) {
        prefix_list.push_back(prefixes.substr(from, bar - from));
    }
    prefix_list.push_back(prefixes.substr(from));
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t length = min_length + rng() % (max_length - min_length + 1);
        std::string name = prefix_list[rng() % prefix_list.size()];
        for (char& c : name) {
            if (rng() % 2 != 0) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        for (std::size_t j = 0; j < length; ++j) name += alphabet[rng() % alphabet.size()];
        names.push_back(name);
    }
    return names;
}

// The case spellings of `name` chosen by the bits of 0..count-1, shuffled.
std::vector<std::string> spellings(std::mt19937& rng, const std::string& name, std::size_t count) {
    std::vector<std::string> names;
    for (std::size_t s = 0; s < count; ++s) {
        std::string spelling = name;
        for (std::size_t bit = 0; bit < name.size(); ++bit) {
            if ((s >> bit) & 1) spelling[bit] = static_cast<char>(std::toupper(name[bit]));
        }
        names.push_back(spelling);
    }
    std::shuffle(names.begin(), names.end(), rng);
    return names;
}

TEST(OrderMatches, FixedCasesMatchTheExchangeSort) {
    struct Case {
        std::vector<std::string> input;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {{}, {}},
        {{"x"}, {"x"}},
        {{"b", "a"}, {"a", "b"}},
        {{"b", "B", "a"}, {"a", "B", "b"}},
        {{"B", "b", "a"}, {"a", "b", "B"}},
        {{"B1", "a", "b1", "A"}, {"a", "A", "b1", "B1"}},
        // One class and nothing smaller: search order stays.
        {{"Ab", "aB", "AB", "ab"}, {"Ab", "aB", "AB", "ab"}},
        // Smaller names only before the class do not move it.
        {{"a", "_", "C", "c"}, {"_", "a", "C", "c"}},
        // Punctuation between Z and a sorts before letters; bytes from 0x80 after.
        {{"\x80", "z", "[", "Z", "A"}, {"[", "A", "Z", "z", "\x80"}},
        // A name sorts before its longer continuations.
        {{"abc", "AB", "a", ""}, {"", "a", "AB", "abc"}},
        // Names that agree in their first 8 or 16 bytes, and end around there.
        {{"abcdefgh\x80", "ABCDEFGHz", "abcdefgh", "abcdefg", "ABCDEFGH_", "abcdefgH"},
         {"abcdefg", "abcdefgh", "abcdefgH", "ABCDEFGH_", "ABCDEFGHz", "abcdefgh\x80"}},
        {{"abcdefghijklmnop\x80",
          "ABCDEFGHIJKLMNOPz",
          "abcdefghijklmnop",
          "abcdefghijklmno",
          "ABCDEFGHIJKLMNOP_",
          "abcdefghijklmnoP"},
         {"abcdefghijklmno",
          "abcdefghijklmnop",
          "abcdefghijklmnoP",
          "ABCDEFGHIJKLMNOP_",
          "ABCDEFGHIJKLMNOPz",
          "abcdefghijklmnop\x80"}},
        // All names alike in 16 bytes, then two tie classes.
        {{"abcdefghijklmnopY", "ABCDEFGHIJKLMNOPx", "abcdefghijklmnopy", "abcdefghijklmnopX"},
         {"ABCDEFGHIJKLMNOPx", "abcdefghijklmnopX", "abcdefghijklmnopy", "abcdefghijklmnopY"}},
    };
    for (const Case& c : cases) {
        Names names(c.input);
        std::vector<char*> texts = names.texts;
        ASSERT_TRUE(order_matches(texts.data(), texts.size()));
        std::vector<std::string> actual(texts.begin(), texts.end());
        EXPECT_EQ(actual, c.expected) << "input: " << listing(names.texts, names.texts);
        expect_same_as_exchange_sort(names.texts);
    }
}

TEST(OrderMatches, RandomSequencesMatchTheExchangeSort) {
    struct Config {
        const char* alphabet;
        std::size_t min_length, max_length, count, rounds;
        std::uint32_t seed;
        const char* prefixes;
    };
    const Config configs[] = {
        // Short runs, every kind of tie pattern several times over.
        {"aAbB_\x80", 0, 4, 8, 3000, 1, ""},
        {"aA", 1, 2, 12, 3000, 2, ""},
        {"aAbB", 0, 2, 30, 1000, 3, ""},
        // Around the 64 positions of one word of the set of smaller names.
        {"aAbB_", 0, 2, 63, 100, 15, ""},
        {"aAbB_", 0, 2, 64, 100, 16, ""},
        {"aAbB_", 0, 2, 65, 100, 17, ""},
        {"aAbB_", 0, 3, 128, 50, 18, ""},
        {"aAbB_", 0, 3, 129, 50, 19, ""},
        // Long runs: large tie classes with many gaps, deep trees.
        {"aAbB_\x80", 0, 4, 3000, 2, 4, ""},
        {"xX_", 1, 3, 3000, 2, 5, ""},
        {"aAbB", 0, 1, 2500, 1, 6, ""},
        // Long names alike in their first bytes, differing or ending after them.
        {"aA", 6, 20, 2000, 2, 8, ""},
        {"aAbB_\x80", 15, 17, 500, 20, 9, ""},
        // Mostly distinct names with the odd tie.
        {"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._", 3, 6, 3000, 1, 7, ""},
        // A directory part all names share, in any case spelling; the shared
        // part then ends inside a name, or where one name ends.
        {"aAbB_\x80", 0, 20, 2000, 2, 10, "photos\\holiday 2024\\img_"},
        {"aAbB", 0, 3, 1000, 5, 11, "photos\\holiday 2024\\img_|photos\\holiday 2023\\"},
        {"aA", 0, 2, 300, 20, 12, "abcdefghijklmnop|abcdefghijklmnopq|abcdefghijklmnopqr"},
        // Past the shared "p", 16 bytes alike in many names, so that the
        // names differ right after them or one byte later.
        {"aAbB_\x80", 0, 3, 400, 10, 13, "p|paaaaaaaaaaaaaaaa|paaaaaaaaaaaaaaaaa"},
    };
    for (const Config& config : configs) {
        std::mt19937 rng(config.seed);
        for (std::size_t round = 0; round < config.rounds; ++round) {
            Names names(random_names(rng,
                                     config.alphabet,
                                     config.min_length,
                                     config.max_length,
                                     config.count,
                                     config.prefixes));
            SCOPED_TRACE("seed " + std::to_string(config.seed) + " round " + std::to_string(round));
            expect_same_as_exchange_sort(names.texts);
            if (HasFatalFailure()) return;
        }
    }
}

// Names that share a long start, except one that parts from the others
// early, or ends early; wherever that one stands. The long start is shared
// by all names, or by a group of them beside another group that starts
// differently, so that it is found inside a sorting round, not before.
TEST(OrderMatches, OneNameEndingTheSharedStartAnywhere) {
    const char* odd_ones[] = {
        "DIRECTORY\\", "directory\\B", "directory", "dir", "", "DIRECTORY\\SUBDIR"};
    const char* prefixes[] = {"directory\\subdirectory\\",
                              "directory\\subdirectory\\|folder\\subdirectory\\"};
    std::mt19937 rng(14);
    for (const char* prefix : prefixes) {
        for (const char* odd : odd_ones) {
            for (std::size_t position = 0; position < 60; ++position) {
                std::vector<std::string> list = random_names(rng, "aAbB", 0, 2, 60, prefix);
                list[position] = odd;
                Names names(list);
                SCOPED_TRACE(printable(odd) + " at " + std::to_string(position) + " among " +
                             prefix);
                expect_same_as_exchange_sort(names.texts);
                if (HasFatalFailure()) return;
            }
        }
    }
}

// One class of 2048 spellings of an 11-letter name, shuffled, alone or among
// smaller names: none, only before it, one after its last member, or many
// scattered among its members, so that it is rotated thousands of times.
TEST(OrderMatches, OneLargeTieClass) {
    enum class Where { before, end, anywhere };
    struct Case {
        const char* smaller;  // the smaller names' alphabet (one-byte names)
        std::size_t count;
        Where where;
    };
    const Case cases[] = {
        {"_", 0, Where::anywhere},
        {"_ab", 50, Where::before},
        {"_", 1, Where::end},
        {"_", 3, Where::end},
        {"_a", 30, Where::anywhere},
        {"_abAB", 500, Where::anywhere},
    };
    for (const Case& c : cases) {
        std::mt19937 rng(20);
        std::vector<std::string> list = spellings(rng, "abcdefghijk", 2048);
        std::vector<std::string> smaller = random_names(rng, c.smaller, 1, 1, c.count);
        for (const std::string& name : smaller) {
            std::size_t at = c.where == Where::before ? 0
                             : c.where == Where::end  ? list.size()
                                                      : rng() % (list.size() + 1);
            list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), name);
        }
        Names names(list);
        SCOPED_TRACE(std::to_string(c.count) + " smaller names from " + printable(c.smaller));
        expect_same_as_exchange_sort(names.texts);
        if (HasFatalFailure()) return;
    }
}

// Every allocation the call makes fails in turn: each failure is reported
// and leaves the array as it was; then the call succeeds with the right order.
TEST(OrderMatches, ReportsEveryAllocationFailureAndLeavesTheArrayAlone) {
    std::mt19937 rng(8);
    const std::vector<std::vector<std::string>> inputs = {
        random_names(rng, "aAbB_", 0, 3, 200),     // ties
        random_names(rng, "abcdefgh", 8, 8, 200),  // almost surely no ties
        {"c", "b", "a", "B", "A"},                 // first tie class after the first name
    };
    for (const auto& input : inputs) {
        Names names(input);
        std::vector<char*> expected = names.texts;
        exchange_sort(expected.data(), expected.size());
        bool succeeded = false;
        for (long n = 1; n < 100 && !succeeded; ++n) {
            std::vector<char*> texts = names.texts;
            fail_allocation_at(n);
            bool ordered = order_matches(texts.data(), texts.size());
            long requests = fail_allocation_at(0);
            if (requests >= n) {
                ASSERT_FALSE(ordered) << "request " << n << " failed";
                EXPECT_EQ(texts, names.texts) << "request " << n << " failed";
            } else {
                ASSERT_TRUE(ordered);
                EXPECT_EQ(texts, expected);
                EXPECT_GT(n, 1) << "the call is expected to allocate";
                succeeded = true;
            }
        }
        EXPECT_TRUE(succeeded);
    }
}

// A count whose working memory cannot even be sized is refused before a
// text is read.
TEST(OrderMatches, RefusesACountTooLargeToAddress) {
    Names names({"b", "a"});
    std::vector<char*> texts = names.texts;
    EXPECT_FALSE(order_matches(texts.data(), SIZE_MAX / 8 + 1));
    EXPECT_EQ(texts, names.texts);
}

}  // namespace
