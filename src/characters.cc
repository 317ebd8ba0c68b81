#include "characters.h"

#include <algorithm>
#include <iterator>

#include "character_tables.h"

namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xc0) == 0x80; }

// The smallest code point that a sequence of `length` bytes may encode.
std::uint32_t least_of_length(std::size_t length) {
    switch (length) {
        case 2: return 0x80;
        case 3: return 0x800;
        default: return 0x10000;
    }
}

// The length a lead byte announces, 0 for a byte that leads no sequence
// of two or more.
std::size_t announced_length(unsigned char lead) {
    if (lead >= 0xc2 && lead <= 0xdf) return 2;
    if ((lead & 0xf0) == 0xe0) return 3;
    if (lead >= 0xf0 && lead <= 0xf4) return 4;
    return 0;
}

template <std::size_t count>
bool in_ranges(const CodePointRange (&ranges)[count], std::uint32_t code_point) {
    const CodePointRange* end = std::end(ranges);
    const CodePointRange* range = std::lower_bound(
        std::begin(ranges), end, code_point, [](const CodePointRange& r, std::uint32_t c) {
            return r.last < c;
        });
    return range != end && range->first <= code_point;
}

}  // namespace

std::size_t decode_utf8(const char* text, std::uint32_t* code_point) {
    const auto lead = static_cast<unsigned char>(text[0]);
    const std::size_t length = announced_length(lead);
    if (length == 0) return 0;
    std::uint32_t value = lead & (0x7fu >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (!is_continuation(byte)) return 0;  // a NUL ends the name here too
        value = (value << 6) | (byte & 0x3fu);
    }
    const bool surrogate = value >= 0xd800 && value <= 0xdfff;
    if (value < least_of_length(length) || surrogate || value > 0x10ffff) return 0;
    *code_point = value;
    return length;
}

Look look_of(std::uint32_t code_point) {
    if (in_ranges(hidden_ranges, code_point)) return Look::hidden;
    if (in_ranges(combining_ranges, code_point)) return Look::combining;
    return Look::plain;
}
