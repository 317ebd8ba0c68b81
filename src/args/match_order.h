// Ordering of one pattern's matches. The matches must end up exactly where
// the pairwise exchange sort of sort_matches puts them, ties between names
// that differ only in letter case included, but without its quadratic cost.
#pragma once

#include <cstddef>

// Reorders texts[0..count) (given in the order the directory search reported
// them) into exactly the order that the exchange sort produces (for every
// i < j in turn: swap texts[i] and texts[j] when
// compare_names(texts[j], texts[i]) < 0), in O(count log count) time. It
// takes 8 bytes of memory per match, 12 when names tie (16 past 2^32 - 1
// matches), and 16 to 24 more per member of the largest tie class.
// 0, or -1 when memory ran out; texts is then left unchanged.
int order_matches(char** texts, std::size_t count);

// For tests: order_matches with the two choices it makes from `count` made
// by the caller, so that a few names take the paths of many: `key_bytes`
// bytes of text per sorting round (1 to 7, fewer the more matches there are)
// and 64-bit counters for the tie classes (what order_matches uses past
// 2^32 - 1 matches). -1 also when key_bytes does not fit beside the
// positions.
int order_matches_with(char** texts, std::size_t count, std::size_t key_bytes, bool wide_counts);
