/*
 * Walks two names in step until folded bytes differ or both end.
 */
#include "args/argument_list.h"
#include "names.h"

int compare_names(const char* a, const char* b) {
    for (;; ++a, ++b) {
        if (*a == *b) {
            if (*a == '\0') return 0;
            continue;
        }
        auto folded_a = static_cast<unsigned char>(lower_byte(*a));
        auto folded_b = static_cast<unsigned char>(lower_byte(*b));
        // NUL is the smallest byte: "ab" precedes "abc".
        if (folded_a != folded_b) return folded_a < folded_b ? -1 : 1;
    }
}
