// Telling an exact conversion into the code page from a best fit, in the
// same way on every platform: by converting back.
#include <cstring>

#include "platform/platform.h"

namespace platform {

bool converts_back_exactly(const Utf16Unit* text, std::size_t length, const char* bytes,
                           std::size_t size, Utf16Unit* scratch) {
    if (from_code_page(bytes, size, nullptr, 0) != length) return false;
    from_code_page(bytes, size, scratch, length);
    return std::memcmp(scratch, text, length * sizeof *text) == 0;
}

}  // namespace platform
