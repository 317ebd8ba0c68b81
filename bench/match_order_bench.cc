// Ordering one pattern's matches: distinct names, and names that each come
// in eight case spellings, all in shuffled search order; short names (10
// bytes), long ones that share a 20-byte prefix, and two groups of long
// names that share a 34-byte start within each group but nothing across
// both, so that no prefix of all names can be skipped.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "args/match_order.h"
#include "exchange_sort.h"

namespace {

std::string base_name(const char* prefix, std::size_t i) {
    // Letters only, so that every position has two case spellings.
    std::string name = prefix;
    for (int digit = 0; digit < 6; ++digit, i /= 26) name += static_cast<char>('a' + i % 26);
    return name;
}

// `spellings` case variants of count / spellings base names, shuffled; base
// name i has prefix i % 2 of the two given.
std::vector<std::string> make_names(std::size_t count, std::size_t spellings, const char* prefix,
                                    const char* other_prefix) {
    std::vector<std::string> names;
    for (std::size_t i = 0; names.size() < count; ++i) {
        std::string base = base_name(i % 2 == 0 ? prefix : other_prefix, i);
        for (std::size_t s = 0; s < spellings && names.size() < count; ++s) {
            std::string name = base;
            for (std::size_t bit = 0; bit < 3; ++bit) {
                if ((s >> bit) & 1) name[bit] = static_cast<char>(name[bit] - 'a' + 'A');
            }
            names.push_back(name);
        }
    }
    std::mt19937 rng(12345);
    std::shuffle(names.begin(), names.end(), rng);
    return names;
}

// Orders `names` (in the given search order) once per iteration.
void order_run(benchmark::State& state, std::vector<std::string>& names) {
    std::size_t count = names.size();
    std::vector<char*> search_order;
    for (auto& name : names) search_order.push_back(&name[0]);
    std::vector<char*> texts(count);
    for (auto _ : state) {
        // Copying the pointers costs well under 1% of the ordering: 0.2 ms
        // against 40 ms or more at 1,000,000 names (2026-12, the 15-core
        // AMD EPYC development machine).
        std::copy(search_order.begin(), search_order.end(), texts.begin());
        if (!order_matches(texts.data(), count)) state.SkipWithError("out of memory");
        benchmark::DoNotOptimize(texts.data());
    }
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void run(benchmark::State& state, std::size_t spellings, const char* prefix,
         const char* other_prefix = nullptr) {
    auto count = static_cast<std::size_t>(state.range(0));
    std::vector<std::string> names =
        make_names(count, spellings, prefix, other_prefix != nullptr ? other_prefix : prefix);
    order_run(state, names);
}

const char short_prefix[] = "file";
const char long_prefix[] = "holiday photos 2024 ";
const char photo_prefix[] = "photos of the summer holiday 2024 ";
const char video_prefix[] = "videos of the summer holiday 2024 ";

void BM_OrderMatchesDistinct(benchmark::State& state) { run(state, 1, short_prefix); }
void BM_OrderMatchesEightSpellings(benchmark::State& state) { run(state, 8, short_prefix); }
void BM_OrderMatchesLongDistinct(benchmark::State& state) { run(state, 1, long_prefix); }
void BM_OrderMatchesLongEightSpellings(benchmark::State& state) { run(state, 8, long_prefix); }
void BM_OrderMatchesTwoGroupsDistinct(benchmark::State& state) {
    run(state, 1, photo_prefix, video_prefix);
}
void BM_OrderMatchesTwoGroupsEightSpellings(benchmark::State& state) {
    run(state, 8, photo_prefix, video_prefix);
}

// Every name in one tie class: the case spellings of one 20-letter name (up
// to 2^20 of them), shuffled, so the whole run is decided by the tie rule.
void BM_OrderMatchesOneTieClass(benchmark::State& state) {
    auto count = static_cast<std::size_t>(state.range(0));
    std::vector<std::string> names;
    for (std::size_t s = 0; s < count; ++s) {
        std::string name = "abcdefghijklmnopqrst";
        for (std::size_t bit = 0; bit < name.size(); ++bit) {
            if ((s >> bit) & 1) name[bit] = static_cast<char>(name[bit] - 'a' + 'A');
        }
        names.push_back(name);
    }
    std::mt19937 rng(12345);
    std::shuffle(names.begin(), names.end(), rng);
    order_run(state, names);
}

// Random names: 4 to 24 bytes drawn from letters of both cases, digits,
// '.', '_' and '-', so that a few names tie and keys differ early or late.
void BM_OrderMatchesRandom(benchmark::State& state) {
    auto count = static_cast<std::size_t>(state.range(0));
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-";
    std::mt19937 rng(54321);
    std::uniform_int_distribution<std::size_t> length(4, 24);
    std::uniform_int_distribution<std::size_t> byte(0, sizeof alphabet - 2);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count; ++i) {
        std::string name(length(rng), ' ');
        for (char& c : name) c = alphabet[byte(rng)];
        names.push_back(name);
    }
    order_run(state, names);
}

// The quadratic exchange sort it replaces, for scale.
void BM_ExchangeSort(benchmark::State& state) {
    auto count = static_cast<std::size_t>(state.range(0));
    std::vector<std::string> names = make_names(count, 8, short_prefix, short_prefix);
    std::vector<char*> search_order;
    for (auto& name : names) search_order.push_back(&name[0]);
    for (auto _ : state) {
        std::vector<char*> texts = search_order;
        exchange_sort(texts.data(), count);
        benchmark::DoNotOptimize(texts.data());
    }
}

}  // namespace

BENCHMARK(BM_OrderMatchesDistinct)
    ->RangeMultiplier(10)
    ->Range(1000, 1000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);
BENCHMARK(BM_OrderMatchesEightSpellings)
    ->RangeMultiplier(10)
    ->Range(1000, 1000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);
BENCHMARK(BM_OrderMatchesLongDistinct)
    ->RangeMultiplier(10)
    ->Range(1000, 1000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);
BENCHMARK(BM_OrderMatchesLongEightSpellings)
    ->RangeMultiplier(10)
    ->Range(1000, 1000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);
BENCHMARK(BM_OrderMatchesTwoGroupsDistinct)
    ->RangeMultiplier(10)
    ->Range(1000, 1000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);
BENCHMARK(BM_OrderMatchesTwoGroupsEightSpellings)
    ->RangeMultiplier(10)
    ->Range(1000, 1000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);
BENCHMARK(BM_OrderMatchesOneTieClass)
    ->RangeMultiplier(10)
    ->Range(1000, 1000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);
BENCHMARK(BM_OrderMatchesRandom)
    ->RangeMultiplier(10)
    ->Range(1000, 1000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);
BENCHMARK(BM_ExchangeSort)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
