// The exchange sort that defines the order (match_order.h) leaves its result in ascending order of
// compare_names; only the order inside a tie class (names equal without
// regard to case) needs more than a sort that keeps ties in search order.
// For a tie class K, what the exchange sort does to K's members depends only
// on where the names of smaller keys stood among them in search order. Let
// K's members stand in runs: run 1, then b1 smaller names, run 2, then b2
// smaller names, ..., run r, then br smaller names up to the end (smaller
// names before run 1 do not count). Then K's final order is
//
//     R = empty
//     for j in 1..r:  R = R + run_j ;  rotate R left by (b_j mod |R|)
//
// Treating every member as a run of its own (a zero gap rotates by 0) gives
// the same result. So:
//
// 1. Sort by compare_names, ties in search order (sort_run).
// 2. Visit the tie classes in ascending order, counting the smaller names in
//    each gap with a set of the search positions of all smaller classes
//    (order_tie_classes).
// 3. Undo the rotations from the last member back, which places each member
//    in O(log k) (order_tie_class).
// 4. Copy the texts back in their new order.
//
// The timings below are medians of 7 runs of bench/match_order_bench.cc at
// 1,000,000 names, the whole ordering with and without the step named, built
// with GCC 12.2 -O3 on the 15-core AMD EPYC development machine, 2026-12.
#include "args/match_order.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "args/memory.h"
#include "names.h"

namespace {

struct Entry {
    // While sorting: eight bytes of the text, folded (see folded_key). Once
    // the entry's place is settled: new_name or same_name.
    std::uint64_t key;
    std::size_t position;  // in search order
};

const std::uint64_t new_name = 0;
const std::uint64_t same_name = 1;  // the same name as the entry before

const std::size_t key_bytes = sizeof(std::uint64_t);

// Eight bytes of `text` with A-Z folded onto a-z, as one big-endian number,
// NUL-padded. compare_names compares exactly these folded bytes as unsigned
// values, and a text that has ended sorts below every continuation, so two
// texts whose keys differ are ordered as compare_names orders them.
std::uint64_t folded_key(const char* text) {
    std::uint64_t key = 0;
    std::size_t i = 0;
    for (; i < key_bytes && text[i] != '\0'; ++i) {
        key = (key << 8) | static_cast<unsigned char>(lower_byte(text[i]));
    }
    for (; i < key_bytes; ++i) key <<= 8;
    return key;
}

// A key whose last byte is NUL holds the whole rest of its text: equal keys
// of that kind are equal names.
bool key_ends_text(std::uint64_t key) { return (key & 0xff) == 0; }

bool comes_first(const Entry& a, const Entry& b) {
    return a.key != b.key ? a.key < b.key : a.position < b.position;
}

struct Sorting {
    Entry* entries;
    char* const* texts;
    std::size_t largest_class;  // members of the largest tie class; 1 when none
    std::size_t classes_end;    // where the last tie class ends
};

const char* text_of(const Sorting& s, std::size_t i) { return s.texts[s.entries[i].position]; }

// The texts lie anywhere in memory, and reading them one after the other
// waits for each in turn; asking for the text 16 entries ahead lets the
// waits overlap: names in shuffled memory take 42 ms instead of 192 ms
// (one tie class), 127 ms instead of 364 ms (long distinct names).
void prefetch_text(const Sorting& s, std::size_t i, std::size_t end, std::size_t depth) {
    const std::size_t ahead = 16;
    if (i + ahead < end) __builtin_prefetch(text_of(s, i + ahead) + depth);
}

// How many bytes from `depth` on the texts of entries [first, end) all have
// in common, without regard to case.
std::size_t shared_length(const Sorting& s, std::size_t first, std::size_t end, std::size_t depth) {
    const char* reference = text_of(s, first) + depth;
    std::size_t shared = std::strlen(reference);
    for (std::size_t i = first + 1; i < end && shared > 0; ++i) {
        prefetch_text(s, i, end, depth);
        const char* text = text_of(s, i) + depth;
        std::size_t n = 0;
        while (n < shared && lower_byte(text[n]) == lower_byte(reference[n])) ++n;
        shared = n;
    }
    return shared;
}

// Keys entries [first, end) with their texts' bytes from `depth` on; true
// when all keys are equal.
bool key_entries(Sorting& s, std::size_t first, std::size_t end, std::size_t depth) {
    Entry* e = s.entries;
    bool all_equal = true;
    for (std::size_t i = first; i < end; ++i) {
        prefetch_text(s, i, end, depth);
        e[i].key = folded_key(text_of(s, i) + depth);
        all_equal = all_equal && e[i].key == e[first].key;
    }
    return all_equal;
}

// Sorts entries [first, end), whose texts agree in their first `depth` bytes
// without regard to case and stand in search order, into ascending
// compare_names order, equal names in search order, and settles them.
void sort_run(Sorting& s, std::size_t first, std::size_t end, std::size_t depth) {
    Entry* e = s.entries;
    // Keys from where the texts part, so that a start all of them share
    // (a directory, a common name part) takes no sorting rounds: distinct
    // names after a shared 20-byte start take 127 ms instead of 214 ms, and
    // after a shared 4-byte start 93 ms instead of 193 ms.
    depth += shared_length(s, first, end, depth);
    // Keys all equal past the shared start: one tie class, in search order
    // already; sorting it anyway takes 58 ms instead of 42 ms.
    if (!key_entries(s, first, end, depth)) std::sort(e + first, e + end, comes_first);
    for (std::size_t i = first; i < end;) {
        std::size_t j = i + 1;
        while (j < end && e[j].key == e[i].key) ++j;
        if (j - i > 1 && !key_ends_text(e[i].key)) {
            sort_run(s, i, j, depth + key_bytes);
        } else {
            e[i].key = new_name;
            for (std::size_t m = i + 1; m < j; ++m) e[m].key = same_name;
            if (j - i > 1) {
                s.largest_class = std::max(s.largest_class, j - i);
                s.classes_end = j;
            }
        }
        i = j;
    }
}

std::size_t lowest_bit(std::size_t i) { return i & (~i + 1); }

// The search positions of the names of the classes already ordered: a bit
// per position, and a Fenwick tree over the 64-bit words of bits
// (counts[1..words]) whose prefix sums count the bits set in the words
// below. A Fenwick tree over the positions themselves is 8 MB that every
// insertion visits at random, this one 1/64 of that: random names take
// 108 ms instead of 190 ms, names in eight spellings each 159 ms instead of
// 219 ms.
struct PositionSet {
    std::uint64_t* bits;
    std::size_t* counts;
    std::size_t words;
    std::size_t size;  // positions in the set
};

void insert_position(PositionSet& set, std::size_t position) {
    set.bits[position / 64] |= std::uint64_t{1} << (position % 64);
    for (std::size_t i = position / 64 + 1; i <= set.words; i += lowest_bit(i)) ++set.counts[i];
    ++set.size;
}

// Positions in the set below `position`.
std::size_t count_below(const PositionSet& set, std::size_t position) {
    std::uint64_t lower_bits =
        set.bits[position / 64] & ((std::uint64_t{1} << (position % 64)) - 1);
    auto n = static_cast<std::size_t>(__builtin_popcountll(lower_bits));
    for (std::size_t i = position / 64; i > 0; i -= lowest_bit(i)) n += set.counts[i];
    return n;
}

// Fenwick tree over a class's k final slots (tree[1..k]), 1 for every slot
// still free. Finds the free slot of rank `rank` (0 = first), marks it taken
// and returns its index.
std::size_t take_free_slot(std::size_t* tree, std::size_t k, std::size_t rank) {
    std::size_t step = 1;
    while (step <= k / 2) step *= 2;
    std::size_t index = 0;
    for (; step != 0; step /= 2) {
        std::size_t next = index + step;
        if (next <= k && tree[next] <= rank) {
            index = next;
            rank -= tree[next];
        }
    }
    for (std::size_t i = index + 1; i <= k; i += lowest_bit(i)) --tree[i];
    return index;
}

struct TieWork {
    PositionSet smaller;   // the names of smaller keys
    std::size_t* members;  // a class's positions in search order
    std::size_t* slots;    // the slot tree
};

// Puts the tie class entries [first, first + k) (in search order) into its
// final order, undoing "append member n, rotate left by its gap" for n = k
// down to 1: the member appended last sits `gap` places (cyclically) before
// the end of the final order, and removing it leaves the earlier order in
// the cyclic order of the remaining slots.
void order_tie_class(Entry* e, std::size_t first, std::size_t k, const TieWork& work) {
    // No smaller name after the first member: every gap is 0, nothing moves.
    // One large tie class takes 42 ms instead of 99 ms.
    if (count_below(work.smaller, e[first].position) == work.smaller.size) return;
    for (std::size_t i = 0; i < k; ++i) work.members[i] = e[first + i].position;
    for (std::size_t i = 1; i <= k; ++i) work.slots[i] = lowest_bit(i);
    // `start`: the rank, among the free slots, of the one that holds the
    // first member of the order built up to step n.
    std::size_t start = 0;
    std::size_t below_next = work.smaller.size;  // smaller names before the next member
    for (std::size_t n = k; n >= 1; --n) {
        std::size_t position = work.members[n - 1];
        std::size_t below = count_below(work.smaller, position);
        std::size_t gap = below_next - below;
        below_next = below;
        std::size_t rank = (start + n - 1 - gap % n) % n;
        e[first + take_free_slot(work.slots, k, rank)].position = position;
        start = n > 1 ? rank % (n - 1) : 0;
    }
}

// Orders every tie class of the sorted entries. False when memory ran out.
bool order_tie_classes(Entry* e, std::size_t count, std::size_t largest_class,
                       std::size_t classes_end) {
    TieWork work{};
    work.smaller.words = count / 64 + 1;
    work.smaller.bits =
        static_cast<std::uint64_t*>(allocate_block(work.smaller.words * sizeof(std::uint64_t)));
    work.smaller.counts =
        static_cast<std::size_t*>(allocate_block((work.smaller.words + 1) * sizeof(std::size_t)));
    work.members = static_cast<std::size_t*>(allocate_block(largest_class * sizeof(std::size_t)));
    work.slots =
        static_cast<std::size_t*>(allocate_block((largest_class + 1) * sizeof(std::size_t)));
    bool allocated = work.smaller.bits != nullptr && work.smaller.counts != nullptr &&
                     work.members != nullptr && work.slots != nullptr;
    if (allocated) {
        std::memset(work.smaller.bits, 0, work.smaller.words * sizeof(std::uint64_t));
        std::memset(work.smaller.counts, 0, (work.smaller.words + 1) * sizeof(std::size_t));
        for (std::size_t first = 0; first < classes_end;) {
            std::size_t end = first + 1;
            while (end < count && e[end].key == same_name) ++end;
            if (end - first > 1) order_tie_class(e, first, end - first, work);
            for (std::size_t i = first; i < end; ++i) insert_position(work.smaller, e[i].position);
            first = end;
        }
    }
    release_block(work.slots);
    release_block(work.members);
    release_block(work.smaller.counts);
    release_block(work.smaller.bits);
    return allocated;
}

}  // namespace

bool order_matches(char** texts, std::size_t count) {
    if (count < 2) return true;
    if (count > SIZE_MAX / sizeof(Entry)) return false;
    auto* entries = static_cast<Entry*>(allocate_block(count * sizeof(Entry)));
    if (entries == nullptr) return false;
    for (std::size_t i = 0; i < count; ++i) entries[i].position = i;
    Sorting s{entries, texts, 1, 0};
    sort_run(s, 0, count, 0);
    bool ordered =
        s.largest_class == 1 || order_tie_classes(entries, count, s.largest_class, s.classes_end);
    // Nothing can fail after this block is had: only then are texts written.
    auto* sorted = ordered ? static_cast<char**>(allocate_block(count * sizeof(char*))) : nullptr;
    if (sorted != nullptr) {
        for (std::size_t i = 0; i < count; ++i) sorted[i] = texts[entries[i].position];
        std::memcpy(texts, sorted, count * sizeof(char*));
    }
    release_block(sorted);
    release_block(entries);
    return sorted != nullptr;
}
