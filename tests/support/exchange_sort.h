// The ordering of one pattern's matches done the slow way, exactly as the
// rule reads: the reference that the fast ordering is checked against.
#pragma once

#include <cstddef>

// For i from 0 to count - 2, and within that for j from i + 1 to count - 1:
// exchanges texts[i] and texts[j] when compare_names(texts[j], texts[i]) < 0.
// Quadratic.
void exchange_sort(char** texts, std::size_t count);
