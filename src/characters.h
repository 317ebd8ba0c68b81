// The characters of a name as a reader sees them: UTF-8 decoded strictly,
// and what each code point looks like on a terminal.
#pragma once

#include <cstddef>
#include <cstdint>

struct CodePointRange {
    std::uint32_t first;
    std::uint32_t last;
};

// The length (2 to 4) of the well-formed UTF-8 sequence of a code point from
// U+0080 on that begins at `text`, with the code point in *code_point; 0
// where the bytes there form none: an ASCII byte, a stray continuation
// byte, a sequence cut short, an overlong form, a surrogate, a code point
// above U+10FFFF.
std::size_t decode_utf8(const char* text, std::uint32_t* code_point);

enum class Look {
    plain,      // a character that shows as itself
    hidden,     // shows nothing, or shows as something it is not
    combining,  // a mark drawn on the character before it
};

// How a code point from U+0080 on shows.
Look look_of(std::uint32_t code_point);
