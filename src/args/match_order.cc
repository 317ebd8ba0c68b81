// The exchange sort of sort_matches leaves its result in ascending order of
// compare_names; only the order inside a tie class (names equal without
// regard to case) needs more than an ordinary stable sort. For a tie class
// K, what the exchange sort does to K's members depends only on where the
// names of smaller keys stood among them in search order. Let K's members
// stand in runs: run 1, then b1 smaller names, run 2, then b2 smaller names,
// ..., run r, then br smaller names up to the end (smaller names before run 1
// do not count). Then K's final order is
//
//     R = empty
//     for j in 1..r:  R = R + run_j ;  rotate R left by (b_j mod |R|)
//
// Treating every member as a run of its own (a zero gap rotates by 0) gives
// the same result. So:
//
// 1. Stable sort by compare_names, as a radix sort on folded text: every
//    match is one 64-bit entry, a few bytes of its folded text above its
//    search position (see Entries). Sorting the entries as plain numbers is
//    a stable sort on those bytes; entries whose bytes are equal are keyed
//    again, further on in their texts, and sorted among themselves, until
//    every group is a single name or a tie class, members in search order.
// 2. Classes in ascending key order; a Fenwick tree over search positions
//    holds the names of all smaller classes and gives each gap's count.
// 3. Instead of performing the rotations, undo them from the last member
//    back: the last member appended sits at index |R| - 1 - shift of the
//    final R, and removing it leaves the earlier R in the cyclic order of
//    the remaining slots. A second Fenwick tree over the class's final slots
//    finds "the q-th slot still free" in O(log k), so a class of k members
//    costs O(k log k) and the whole ordering O(m log m).
// 4. The entries now hold search positions in final order; the caller's
//    texts are gathered in that order into the entries' block and copied
//    back.
//
// Memory: 8 bytes per match for the entries; with ties, 4 more per match for
// the position tree (8 past 2^32 - 1 matches) and 16 to 24 per member of the
// largest class.
#include "args/match_order.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "args/argument_list.h"
#include "args/memory.h"
#include "names.h"

namespace {

// With a million names the texts lie all over memory, and reading two of
// them for every comparison costs most of a sort's time. So each entry is
// one number: `key_bytes` bytes of its text, folded, from where the texts of
// its group start to differ, then `position_bits` bits of its search
// position. The position both finds the text again and makes entries of
// equal keys sort in search order. Positions take the bits they need and the
// key the whole bytes left: 7 bytes up to 256 matches, 5 up to 2^24, 4 up to
// 2^32, fewer beyond.
//
// Once an entry's place is settled it holds its bare position, with
// `same_name` set when it continues the tie class of the entry before it.
struct Entries {
    std::uint64_t* entry;
    char** texts;
    unsigned position_bits;
    std::size_t key_bytes;
    std::uint64_t position_mask;
    std::size_t largest_class;  // members of the largest tie class, 1 if none
    std::size_t classes_end;    // where the last tie class ends
};

const std::uint64_t same_name = std::uint64_t{1} << 63;

std::size_t position_of(const Entries& e, std::size_t i) {
    return static_cast<std::size_t>(e.entry[i] & e.position_mask);
}

const char* text_of(const Entries& e, std::size_t i) { return e.texts[position_of(e, i)]; }

std::uint64_t key_of(const Entries& e, std::size_t i) { return e.entry[i] >> e.position_bits; }

// The key of equal names: their texts ended within it, and a text that has
// ended is NUL-padded, so the key's last byte is NUL.
bool key_holds_whole_text(const Entries& e, std::size_t i) { return (key_of(e, i) & 0xff) == 0; }

// `bytes` bytes of `text` with A-Z folded onto a-z, as one big-endian
// number, NUL-padded. compare_names compares exactly these folded bytes as
// unsigned values, and a text that has ended sorts below every continuation,
// so two texts whose keys differ are ordered as compare_names orders them.
std::uint64_t fold_key(const char* text, std::size_t bytes) {
    std::uint64_t key = 0;
    std::size_t i = 0;
    for (; i < bytes && text[i] != '\0'; ++i) {
        key = (key << 8) | static_cast<unsigned char>(lower_byte(text[i]));
    }
    for (; i < bytes; ++i) key <<= 8;
    return key;
}

// How many bytes, at most `limit`, `text` has in common with `first` at the
// start, without regard to case.
std::size_t shared_length(const char* first, const char* text, std::size_t limit) {
    std::size_t n = 0;
    while (n < limit && first[n] != '\0' && lower_byte(first[n]) == lower_byte(text[n])) ++n;
    return n;
}

// The texts lie all over memory, and a group of entries is read in sorted
// order, so their reads would wait for memory one after the other; asking
// for them some entries ahead lets the waits overlap. Entry i + distance's
// text, and entry i + 2 * distance's slot in `texts`, whose value that
// needs. The helpers are inlined by force: GCC deems a function that does
// nothing but prefetch to have no effect and drops the calls.
const std::size_t distance = 16;

[[gnu::always_inline]] inline void prefetch_text(const Entries& e, std::size_t i,
                                                 std::size_t depth) {
    __builtin_prefetch(text_of(e, i) + depth);
}

[[gnu::always_inline]] inline void prefetch_slot(const Entries& e, std::size_t i) {
    __builtin_prefetch(&e.texts[position_of(e, i)]);
}

[[gnu::always_inline]] inline void prefetch_ahead(const Entries& e, std::size_t i, std::size_t end,
                                                  std::size_t depth) {
    if (i + 2 * distance < end) prefetch_slot(e, i + 2 * distance);
    if (i + distance < end) prefetch_text(e, i + distance, depth);
}

void set_key(Entries& e, std::size_t i, const char* key_text) {
    e.entry[i] = (fold_key(key_text, e.key_bytes) << e.position_bits) | position_of(e, i);
}

// Whether entry i of a sorted round over entries [first, end) (those from
// `first` on still holding the round's keys) shares its key with a
// neighbour, and its text goes on past the key.
bool needs_another_round(const Entries& e, std::size_t i, std::size_t first, std::size_t end) {
    std::uint64_t key = key_of(e, i);
    if ((key & 0xff) == 0) return false;
    return (i > first && key_of(e, i - 1) == key) || (i + 1 < end && key_of(e, i + 1) == key);
}

// Keys entries [first, end), whose texts all share their first `depth` bytes
// without regard to case, at the first byte where they do not all agree, and
// returns that byte's offset. Reading each text once costs as much as the
// sort of short names, so the shared length is guessed from a sample, the
// keys are made from there while the same bytes give the true length, and
// only a wrong guess (the sample has more in common than the whole group)
// costs a second pass.
std::size_t key_group(Entries& e, std::size_t first, std::size_t end, std::size_t depth) {
    const char* reference = text_of(e, first) + depth;
    std::size_t count = end - first;
    std::size_t samples = count <= 17 ? count - 1 : 16;
    std::size_t guess = SIZE_MAX;
    for (std::size_t s = 1; s <= samples; ++s) {
        std::size_t i = first + s * (count - 1) / samples;
        guess = shared_length(reference, text_of(e, i) + depth, guess);
    }
    std::size_t shared = guess;
    for (std::size_t i = first; i < end; ++i) {
        prefetch_ahead(e, i, end, depth);
        const char* text = text_of(e, i) + depth;
        std::size_t n = shared_length(reference, text, guess);
        if (n < shared) shared = n;
        // A text that parts from the reference before `guess` may be shorter.
        set_key(e, i, text + n);
    }
    if (shared != guess) {
        for (std::size_t i = first; i < end; ++i) {
            prefetch_ahead(e, i, end, depth + shared);
            set_key(e, i, text_of(e, i) + depth + shared);
        }
    }
    return depth + shared;
}

// Sorts entries [first, end) (at least two; their texts share their first
// `depth` bytes without regard to case) into ascending compare_names order,
// equal names in search order, and settles them. Recurses once per key
// width of text that a group of entries has in common, so the depth stays
// below a text's length divided by the key width.
void sort_group(Entries& e, std::size_t first, std::size_t end, std::size_t depth) {
    depth = key_group(e, first, end, depth) + e.key_bytes;
    std::sort(e.entry + first, e.entry + end);
    // Texts of the groups to come are asked for ahead (see key_group), those
    // of the first `distance` members of each group, as long as the entries
    // still hold this round's keys: from `text_ahead` and `slot_ahead` on.
    std::size_t text_ahead = first;
    std::size_t slot_ahead = first;
    for (std::size_t i = first; i < end;) {
        std::size_t j = i + 1;
        while (j < end && key_of(e, j) == key_of(e, i)) ++j;
        for (slot_ahead = std::max(slot_ahead, j); slot_ahead < std::min(end, j + 2 * distance);
             ++slot_ahead) {
            if (needs_another_round(e, slot_ahead, i, end)) prefetch_slot(e, slot_ahead);
        }
        for (text_ahead = std::max(text_ahead, j); text_ahead < std::min(end, j + distance);
             ++text_ahead) {
            if (needs_another_round(e, text_ahead, i, end)) prefetch_text(e, text_ahead, depth);
        }
        if (j - i == 1) {
            e.entry[i] &= e.position_mask;
        } else if (key_holds_whole_text(e, i)) {
            e.entry[i] &= e.position_mask;
            for (std::size_t m = i + 1; m < j; ++m) {
                e.entry[m] = (e.entry[m] & e.position_mask) | same_name;
            }
            e.largest_class = std::max(e.largest_class, j - i);
            e.classes_end = j;
        } else {
            sort_group(e, i, j, depth);
        }
        i = j;
    }
}

// ---- Tie classes. `Count` holds a number of matches: 32 bits whenever
// the count allows, to halve the trees.

std::size_t lowest_bit(std::size_t i) { return i & (~i + 1); }

// Fenwick tree over search positions 0..size-1 (tree[1..size]); counts the
// names of the classes already placed.
template <typename Count>
void add_position(Count* tree, std::size_t size, std::size_t position) {
    for (std::size_t i = position + 1; i <= size; i += lowest_bit(i)) ++tree[i];
}

// Placed names whose search position is below `position`.
template <typename Count>
std::size_t count_below(const Count* tree, std::size_t position) {
    std::size_t n = 0;
    for (std::size_t i = position; i > 0; i -= lowest_bit(i)) {
        n += static_cast<std::size_t>(tree[i]);
    }
    return n;
}

// Builds the position tree in O(size) from the first `placed` entries.
template <typename Count>
void build_position_tree(Count* tree, std::size_t size, const std::uint64_t* entry,
                         std::size_t placed) {
    std::memset(tree, 0, (size + 1) * sizeof(Count));
    for (std::size_t i = 0; i < placed; ++i) tree[static_cast<std::size_t>(entry[i]) + 1] = 1;
    for (std::size_t i = 1; i <= size; ++i) {
        std::size_t parent = i + lowest_bit(i);
        if (parent <= size) tree[parent] = static_cast<Count>(tree[parent] + tree[i]);
    }
}

// Fenwick tree over a class's k final slots (tree[1..k]), 1 for every slot
// still free. Finds the free slot of rank `rank` (0 = first), marks it taken
// and returns its index. `top` is the highest power of two not above k.
template <typename Count>
std::size_t take_free_slot(Count* tree, std::size_t k, std::size_t top, std::size_t rank) {
    std::size_t index = 0;
    for (std::size_t step = top; step != 0; step >>= 1) {
        std::size_t next = index + step;
        if (next <= k && tree[next] <= rank) {
            index = next;
            rank -= static_cast<std::size_t>(tree[next]);
        }
    }
    for (std::size_t i = index + 1; i <= k; i += lowest_bit(i)) --tree[i];
    return index;
}

// Room for the tie classes, taken once the sort has found the largest.
template <typename Count>
struct TieWork {
    std::uint64_t* members;  // a class's positions in search order (k)
    Count* positions;        // the position tree (count + 1)
    Count* slots;            // the slot tree (k + 1)
    Count* gaps;             // smaller names after each member (k)
};

// Puts the tie class entry[first..first+k) (positions in search order) into
// its final order. `positions` holds every name of a smaller key, `placed`
// of them.
template <typename Count>
void order_tie_class(std::uint64_t* entry, std::size_t first, std::size_t k,
                     const TieWork<Count>& work, std::size_t placed) {
    for (std::size_t i = 0; i < k; ++i) work.members[i] = entry[first + i] & ~same_name;
    // gaps[i]: smaller names between member i and member i + 1, or after the
    // last member up to the end.
    std::size_t below_previous =
        count_below(work.positions, static_cast<std::size_t>(work.members[0]));
    for (std::size_t i = 0; i < k; ++i) {
        std::size_t below_next =
            i + 1 < k ? count_below(work.positions, static_cast<std::size_t>(work.members[i + 1]))
                      : placed;
        work.gaps[i] = static_cast<Count>(below_next - below_previous);
        below_previous = below_next;
    }

    std::size_t top = 1;
    while (top <= k / 2) top *= 2;
    for (std::size_t i = 1; i <= k; ++i) work.slots[i] = static_cast<Count>(lowest_bit(i));

    // Undo "append member n-1, rotate left by shift" for n = k down to 1.
    // `start` is the rank, among the free slots in cyclic order, of the slot
    // that holds the first entry of R after step n.
    std::size_t start = 0;
    for (std::size_t n = k; n >= 1; --n) {
        std::size_t shift = static_cast<std::size_t>(work.gaps[n - 1] % n);
        std::size_t rank = (start + n - 1 - shift) % n;
        std::size_t slot = take_free_slot(work.slots, k, top, rank);
        entry[first + slot] = work.members[n - 1];
        start = n > 1 ? rank % (n - 1) : 0;
    }
}

// Orders every tie class of the settled entries, the last of which ends at
// `classes_end`; afterwards every entry is a bare position. 0, or -1 when
// memory ran out.
template <typename Count>
int order_tie_classes(std::uint64_t* entry, std::size_t count, std::size_t largest_class,
                      std::size_t classes_end) {
    std::size_t k = largest_class;
    std::size_t counts = (count + 1) + (k + 1) + k;
    if (counts > (SIZE_MAX - k * sizeof(std::uint64_t)) / sizeof(Count)) return -1;
    void* block = allocate_block(k * sizeof(std::uint64_t) + counts * sizeof(Count));
    if (block == nullptr) return -1;
    TieWork<Count> work;
    work.members = static_cast<std::uint64_t*>(block);
    work.positions = reinterpret_cast<Count*>(work.members + k);
    work.slots = work.positions + count + 1;
    work.gaps = work.slots + k + 1;

    // The position tree is built at the first tie class, from the names
    // before it; names after the last one need no place in it.
    bool tree_built = false;
    for (std::size_t first = 0; first < classes_end;) {
        std::size_t end = first + 1;
        while (end < count && (entry[end] & same_name) != 0) ++end;
        if (end - first > 1) {
            if (!tree_built) build_position_tree(work.positions, count, entry, first);
            tree_built = true;
            order_tie_class(entry, first, end - first, work, first);
        }
        if (tree_built) {
            for (std::size_t i = first; i < end; ++i) {
                add_position(work.positions, count, static_cast<std::size_t>(entry[i]));
            }
        }
        first = end;
    }
    release_block(block);
    return 0;
}

// Puts texts[entry[i]] into texts[i] for every i. The pointers are gathered
// into the entries' own block, front to back: pointer i lands where entry i
// (or with 4-byte pointers entry i / 2) was, which has been read by then.
// Loads that do not depend on each other go much faster than following the
// cycles of the permutation in place.
void permute_texts(char** texts, std::uint64_t* entry, std::size_t count) {
    auto* gathered = reinterpret_cast<unsigned char*>(entry);
    for (std::size_t i = 0; i < count; ++i) {
        char* text = texts[static_cast<std::size_t>(entry[i])];
        std::memcpy(gathered + i * sizeof(char*), &text, sizeof(char*));
    }
    std::memcpy(texts, gathered, count * sizeof(char*));
}

unsigned bits_for(std::size_t n) {
    unsigned bits = 0;
    for (; n != 0; n >>= 1) ++bits;
    return bits;
}

int order(char** texts, std::size_t count, std::size_t key_bytes, bool wide_counts) {
    if (count > SIZE_MAX / sizeof(std::uint64_t)) return -1;
    Entries e;
    e.texts = texts;
    e.position_bits = bits_for(count - 1);
    e.key_bytes = key_bytes;
    e.position_mask = (std::uint64_t{1} << e.position_bits) - 1;
    e.largest_class = 1;
    e.classes_end = 0;
    e.entry = static_cast<std::uint64_t*>(allocate_block(count * sizeof(std::uint64_t)));
    if (e.entry == nullptr) return -1;
    for (std::size_t i = 0; i < count; ++i) e.entry[i] = i;

    sort_group(e, 0, count, 0);
    if (e.largest_class > 1) {
        int result =
            wide_counts
                ? order_tie_classes<std::uint64_t>(e.entry, count, e.largest_class, e.classes_end)
                : order_tie_classes<std::uint32_t>(e.entry, count, e.largest_class, e.classes_end);
        if (result != 0) {
            release_block(e.entry);
            return -1;
        }
    }
    // Nothing can fail any more: only now is the caller's array written.
    permute_texts(texts, e.entry, count);
    release_block(e.entry);
    return 0;
}

}  // namespace

int order_matches(char** texts, std::size_t count) {
    if (count < 2) return 0;
    unsigned position_bits = bits_for(count - 1);
    // Past 2^56 matches no key byte is left; 2^59 bytes of entries could not
    // be had anyway.
    if (position_bits > 56) return -1;
    return order(texts, count, (64 - position_bits) / 8, bits_for(count) > 32);
}

int order_matches_with(char** texts, std::size_t count, std::size_t key_bytes, bool wide_counts) {
    if (count < 2) return 0;
    if (key_bytes < 1 || key_bytes * 8 + bits_for(count - 1) > 64) return -1;
    return order(texts, count, key_bytes, wide_counts);
}
