// Expansion of "*" in a real directory of many names: listing, matching,
// copying and ordering, as `lowren '*'` does before its first rename.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "args/argument_list.h"
#include "failing_memory.h"
#include "platform/wildcard.h"

namespace {

// A directory of `count` empty files, made once per size and kind and kept
// for the rest of the run. With `spellings` > 1 every name comes in that many
// letter-case spellings, so the ordering has large tie classes to resolve.
std::string fixture(long count, int spellings) {
    std::string directory =
        "expansion-fixture-" + std::to_string(count) + "-" + std::to_string(spellings);
    std::string ready = directory + "/.ready";
    if (access(ready.c_str(), F_OK) == 0) return directory;
    std::string command = "rm -rf " + directory + " && mkdir " + directory;
    if (std::system(command.c_str()) != 0) std::abort();
    char name[64];
    for (long i = 0; i < count; ++i) {
        long base = i / spellings;
        int spelling = static_cast<int>(i % spellings);
        std::snprintf(name, sizeof name, "/file%07ld.txt", base);
        for (int bit = 0; bit < 3; ++bit) {
            if ((spelling >> bit) & 1) name[2 + bit] = static_cast<char>(name[2 + bit] - 'a' + 'A');
        }
        std::string path = directory + name;
        int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0644);
        if (fd < 0) std::abort();
        close(fd);
    }
    int fd = open(ready.c_str(), O_CREAT | O_WRONLY, 0644);
    close(fd);
    return directory;
}

// Times building the vector of `lowren PATTERN` in `directory`.
void expand_in(benchmark::State& state, const std::string& directory, char* pattern) {
    if (chdir(directory.c_str()) != 0) std::abort();
    char program[] = "lowren";
    char* argv[] = {program, pattern, nullptr};
    for (auto _ : state) {
        build_argument_vector(2, argv);
        benchmark::DoNotOptimize(argument_count);
        release_all_blocks();
    }
    if (chdir("..") != 0) std::abort();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void expand_star(benchmark::State& state, int spellings) {
    char pattern[] = "[*]";  // never matches: the listing is read, nothing kept
    char star[] = "*";
    expand_in(state, fixture(state.range(0), spellings), state.range(1) != 0 ? star : pattern);
}

// The same "*" written as a run of state.range(1) stars: the search collapses
// the run once per pattern, so the cost per name stays that of one star.
void BM_ExpandStarRun(benchmark::State& state) {
    std::string stars(static_cast<std::size_t>(state.range(1)), '*');
    expand_in(state, fixture(state.range(0), 1), stars.data());
}

void BM_ExpandDistinct(benchmark::State& state) { expand_star(state, 1); }
void BM_ExpandEightSpellings(benchmark::State& state) { expand_star(state, 8); }

// Second argument 0: a pattern that matches nothing, i.e. the cost of the
// listing alone; 1: "*".
BENCHMARK(BM_ExpandDistinct)
    ->ArgsProduct({{1000, 10000, 100000, 1000000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExpandStarRun)->ArgsProduct({{100000}, {1, 131071}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExpandEightSpellings)
    ->ArgsProduct({{1000, 10000, 100000, 1000000}, {1}})
    ->Unit(benchmark::kMillisecond);

// The matcher alone, over names in memory as a directory of
// `state.range(0)` names would hand them to it: "*" (every name matches at
// once) and "*.TXT" (each name is walked to its end, with letters folded).
void match_names(benchmark::State& state, const char* pattern) {
    std::vector<std::string> names;
    char name[64];
    for (long i = 0; i < state.range(0); ++i) {
        std::snprintf(name, sizeof name, "file%07ld.txt", i);
        names.emplace_back(name);
    }
    for (auto _ : state) {
        long matches = 0;
        for (const std::string& candidate : names)
            matches += wildcard_match(pattern, candidate.c_str());
        benchmark::DoNotOptimize(matches);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_MatchStar(benchmark::State& state) { match_names(state, "*"); }
void BM_MatchStarDotTxt(benchmark::State& state) { match_names(state, "*.TXT"); }

BENCHMARK(BM_MatchStar)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchStarDotTxt)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
