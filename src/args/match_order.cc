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
// 1. Stable merge sort by compare_names (keys first, see Match); members
//    of a class then stand in search order.
// 2. Classes in ascending key order; a Fenwick tree over search positions
//    holds the names of all smaller classes and gives each gap's count.
// 3. Instead of performing the rotations, undo them from the last member
//    back: the last member appended sits at index |R| - 1 - shift of the
//    final R, and removing it leaves the earlier R in the cyclic order of
//    the remaining slots. A second Fenwick tree over the class's final slots
//    finds "the q-th slot still free" in O(log k), so a class of k members
//    costs O(k log k) and the whole ordering O(m log m).
//
// A class of one member needs none of this, and the trees are only built
// once the first real tie turns up, so the common case costs a sort, one
// comparison per neighbour pair and a copy.
#include "args/match_order.h"

#include <cstdint>
#include <cstring>

#include "args/argument_list.h"
#include "args/memory.h"
#include "case_map.h"

namespace {

// With a million names the texts lie all over memory, and reading two of
// them for every comparison of the sort costs most of its time. So every
// entry carries a key: 16 bytes of its text, folded, from where the texts
// start to differ. All matches of a pattern usually share a directory part
// and often the start of the name ("IMG_"); the bytes that every text shares
// without regard to case (`shared`) decide nothing and are left out.
struct Match {
    std::uint64_t key_high;  // bytes shared + 0..7 of the text, see fold_key
    std::uint64_t key_low;   // bytes shared + 8..15
    char* text;
    std::size_t position;  // index in the order the search reported it
};

const std::size_t key_bytes = 16;

// Up to eight bytes of `text` with A-Z folded onto a-z, as one big-endian
// number, NUL-padded; `*rest` is left at the text's NUL or after the eighth
// byte. compare_names compares exactly these folded bytes as unsigned
// values, and a text that has ended sorts below every continuation, so two
// texts whose keys differ are ordered as compare_names orders them.
std::uint64_t fold_key(const char* text, const char** rest) {
    std::uint64_t key = 0;
    int i = 0;
    for (; i < 8 && text[i] != '\0'; ++i) {
        key = (key << 8) | static_cast<unsigned char>(lower_byte(text[i]));
    }
    *rest = text + i;
    for (; i < 8; ++i) key <<= 8;
    return key;
}

// How many bytes, at most `limit`, `text` has in common with `first` at the
// start, without regard to case.
std::size_t shared_length(const char* first, const char* text, std::size_t limit) {
    std::size_t n = 0;
    while (n < limit && first[n] != '\0' && lower_byte(first[n]) == lower_byte(text[n])) ++n;
    return n;
}

Match make_match(char* text, std::size_t position, std::size_t shared) {
    const char* rest = text + shared;
    std::uint64_t high = fold_key(rest, &rest);
    std::uint64_t low = fold_key(rest, &rest);
    return Match{high, low, text, position};
}

// compare_names of two texts with equal keys: -1, 0 or 1. `settled` is the
// shared length plus the key length.
int compare_equal_keys(const Match& a, const Match& b, std::size_t settled) {
    // Equal keys whose last byte is NUL hold the rest of both texts whole.
    if ((a.key_low & 0xff) == 0) return 0;
    // Otherwise both texts go on past `settled` bytes that compare equal.
    return compare_names(a.text + settled, b.text + settled);
}

// compare_names(a's text, b's text) < 0, mostly settled by the keys alone.
inline bool sorts_before(const Match& a, const Match& b, std::size_t settled) {
    if (a.key_high != b.key_high) return a.key_high < b.key_high;
    if (a.key_low != b.key_low) return a.key_low < b.key_low;
    return compare_equal_keys(a, b, settled) < 0;
}

inline bool same_name(const Match& a, const Match& b, std::size_t settled) {
    return a.key_high == b.key_high && a.key_low == b.key_low &&
           compare_equal_keys(a, b, settled) == 0;
}

std::size_t lowest_bit(std::size_t i) { return i & (~i + 1); }

std::size_t smaller(std::size_t a, std::size_t b) { return a < b ? a : b; }

// Stable: an entry moves only past entries that compare strictly above it.
void insertion_sort(Match* first, std::size_t count, std::size_t settled) {
    for (std::size_t i = 1; i < count; ++i) {
        Match moving = first[i];
        std::size_t j = i;
        for (; j > 0 && sorts_before(moving, first[j - 1], settled); --j) {
            first[j] = first[j - 1];
        }
        first[j] = moving;
    }
}

// Stable: on equal names the left run's entry goes first.
void merge_runs(const Match* left, std::size_t left_count, const Match* right,
                std::size_t right_count, Match* out, std::size_t settled) {
    if (right_count == 0 || !sorts_before(right[0], left[left_count - 1], settled)) {
        // Already in order, as with a directory that lists its names sorted.
        std::memcpy(out, left, left_count * sizeof(Match));
        std::memcpy(out + left_count, right, right_count * sizeof(Match));
        return;
    }
    std::size_t l = 0;
    std::size_t r = 0;
    while (l < left_count && r < right_count) {
        // Which side goes next is a coin toss for the branch predictor.
        bool take_right = sorts_before(right[r], left[l], settled);
        *out++ = take_right ? right[r] : left[l];
        r += take_right;
        l += !take_right;
    }
    std::memcpy(out, left + l, (left_count - l) * sizeof(Match));
    out += left_count - l;
    std::memcpy(out, right + r, (right_count - r) * sizeof(Match));
}

// Bottom-up merge sort between `entries` and `spare`, both `count` long.
// Returns whichever of the two holds the sorted sequence.
Match* stable_sort_matches(Match* entries, Match* spare, std::size_t count, std::size_t settled) {
    const std::size_t run = 24;
    for (std::size_t start = 0; start < count; start += run) {
        insertion_sort(entries + start, smaller(run, count - start), settled);
    }
    Match* from = entries;
    Match* to = spare;
    for (std::size_t width = run; width < count; width *= 2) {
        for (std::size_t start = 0; start < count; start += 2 * width) {
            std::size_t middle = smaller(start + width, count);
            std::size_t end = smaller(start + 2 * width, count);
            merge_runs(
                from + start, middle - start, from + middle, end - middle, to + start, settled);
        }
        Match* swap = from;
        from = to;
        to = swap;
    }
    return from;
}

// Fenwick tree over search positions 0..size-1 (tree[1..size]); counts the
// names of the classes already placed.
void add_position(std::size_t* tree, std::size_t size, std::size_t position) {
    for (std::size_t i = position + 1; i <= size; i += lowest_bit(i)) ++tree[i];
}

// Placed names whose search position is below `position`.
std::size_t count_below(const std::size_t* tree, std::size_t position) {
    std::size_t n = 0;
    for (std::size_t i = position; i > 0; i -= lowest_bit(i)) n += tree[i];
    return n;
}

// Builds the position tree in O(size) from the positions of the first
// `placed` sorted entries.
void build_position_tree(std::size_t* tree, std::size_t size, const Match* sorted,
                         std::size_t placed) {
    std::memset(tree, 0, (size + 1) * sizeof(std::size_t));
    for (std::size_t i = 0; i < placed; ++i) tree[sorted[i].position + 1] = 1;
    for (std::size_t i = 1; i <= size; ++i) {
        std::size_t parent = i + lowest_bit(i);
        if (parent <= size) tree[parent] += tree[i];
    }
}

// Fenwick tree over a class's k final slots (tree[1..k]), 1 for every slot
// still free. Finds the free slot of rank `rank` (0 = first), marks it taken
// and returns its index. `top` is the highest power of two not above k.
std::size_t take_free_slot(std::size_t* tree, std::size_t k, std::size_t top, std::size_t rank) {
    std::size_t index = 0;
    for (std::size_t step = top; step != 0; step >>= 1) {
        std::size_t next = index + step;
        if (next <= k && tree[next] <= rank) {
            index = next;
            rank -= tree[next];
        }
    }
    for (std::size_t i = index + 1; i <= k; i += lowest_bit(i)) --tree[i];
    return index;
}

// Places the tie class sorted[first..first+k) (members in search order) into
// result[first..first+k). `positions` holds every name of a smaller key,
// `placed` of them; `slots` and `gaps` have room for k + 1 and k entries.
void order_tie_class(const Match* sorted, Match* result, std::size_t first, std::size_t k,
                     const std::size_t* positions, std::size_t placed, std::size_t* slots,
                     std::size_t* gaps) {
    // gaps[i]: smaller names between member i and member i + 1, or after the
    // last member up to the end.
    std::size_t below_previous = count_below(positions, sorted[first].position);
    for (std::size_t i = 0; i < k; ++i) {
        std::size_t below_next =
            i + 1 < k ? count_below(positions, sorted[first + i + 1].position) : placed;
        gaps[i] = below_next - below_previous;
        below_previous = below_next;
    }

    std::size_t top = 1;
    while (top <= k / 2) top *= 2;
    for (std::size_t i = 1; i <= k; ++i) slots[i] = lowest_bit(i);

    // Undo "append member n-1, rotate left by shift" for n = k down to 1.
    // `start` is the rank, among the free slots in cyclic order, of the slot
    // that holds the first entry of R after step n.
    std::size_t start = 0;
    for (std::size_t n = k; n >= 1; --n) {
        std::size_t shift = gaps[n - 1] % n;
        std::size_t rank = (start + n - 1 - shift) % n;
        std::size_t slot = take_free_slot(slots, k, top, rank);
        result[first + slot].text = sorted[first + n - 1].text;
        start = n > 1 ? rank % (n - 1) : 0;
    }
}

}  // namespace

int order_matches(char** texts, std::size_t count) {
    if (count < 2) return 0;
    if (count > SIZE_MAX / (4 * sizeof(Match))) return -1;

    Match* buffers = static_cast<Match*>(allocate_block(2 * count * sizeof(Match)));
    if (buffers == nullptr) return -1;
    // Reading each text once costs as much as the sort of short names, so
    // the shared length is guessed from a sample, the keys are made from
    // there while the same bytes give the true length, and only a wrong
    // guess (too long: the sample has more in common than the whole) costs
    // a second pass.
    std::size_t guess = SIZE_MAX;
    for (std::size_t s = 1; s <= 16; ++s) {
        guess = shared_length(texts[0], texts[s * (count - 1) / 16], guess);
    }
    std::size_t shared = guess;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t n = shared_length(texts[0], texts[i], guess);
        if (n < shared) shared = n;
        // A text that parts from the first before `guess` may be shorter.
        buffers[i] = make_match(texts[i], i, n);
    }
    if (shared != guess) {
        for (std::size_t i = 0; i < count; ++i) buffers[i] = make_match(texts[i], i, shared);
    }
    std::size_t settled = shared + key_bytes;
    Match* sorted = stable_sort_matches(buffers, buffers + count, count, settled);
    Match* result = sorted == buffers ? buffers + count : buffers;

    // Allocated at the first tie class: the position tree (count + 1), then
    // the class's slot tree (up to count + 1) and gaps (up to count).
    std::size_t* tie_work = nullptr;
    std::size_t placed = 0;
    for (std::size_t first = 0; first < count;) {
        std::size_t end = first + 1;
        while (end < count && same_name(sorted[end - 1], sorted[end], settled)) {
            ++end;
        }
        std::size_t k = end - first;
        if (k == 1) {
            result[first].text = sorted[first].text;
            if (tie_work != nullptr) add_position(tie_work, count, sorted[first].position);
        } else {
            if (tie_work == nullptr) {
                tie_work = static_cast<std::size_t*>(
                    allocate_block((3 * count + 2) * sizeof(std::size_t)));
                if (tie_work == nullptr) {
                    release_block(buffers);
                    return -1;
                }
                build_position_tree(tie_work, count, sorted, placed);
            }
            std::size_t* slots = tie_work + count + 1;
            std::size_t* gaps = slots + count + 1;
            order_tie_class(sorted, result, first, k, tie_work, placed, slots, gaps);
            for (std::size_t i = first; i < end; ++i) {
                add_position(tie_work, count, sorted[i].position);
            }
        }
        placed += k;
        first = end;
    }

    // Nothing can fail any more: only now is the caller's array written.
    for (std::size_t i = 0; i < count; ++i) texts[i] = result[i].text;
    release_block(tie_work);
    release_block(buffers);
    return 0;
}
