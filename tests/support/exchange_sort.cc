/*
 * Sorts names in place by swapping only their pointers.
 */
#include "exchange_sort.h"

#include <utility>

#include "args/argument_list.h"

void exchange_sort(char** texts, std::size_t count) {
    // Not `i < count - 1`, which would wrap when count is 0.
    for (std::size_t i = 0; i + 1 < count; ++i) {
        for (std::size_t j = i + 1; j < count; ++j) {
            if (compare_names(texts[j], texts[i]) < 0) std::swap(texts[i], texts[j]);
        }
    }
}
