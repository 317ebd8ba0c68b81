// Ordering of one pattern's matches. The order is that of a pairwise
// exchange sort (below), ties between names that differ only in letter case
// included; this computes it without the sort's quadratic cost. The sort
// itself is the oracle of the tests (tests/support/exchange_sort.cc).
#pragma once

#include <cstddef>

// Reorders texts[0..count) (given in the order the directory search reported
// them) into exactly the order that the exchange sort produces (for every
// i < j in turn: swap texts[i] and texts[j] when
// compare_names(texts[j], texts[i]) < 0), in O(count log count) time. On a
// 64-bit build it takes 24 bytes of memory per match, and when names tie 16
// more per member of the largest tie class.
// False when memory ran out; texts is then left unchanged.
[[nodiscard]] bool order_matches(char** texts, std::size_t count);
