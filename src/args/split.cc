#include <type_traits>

#include "args/argument_list.h"
#include "names.h"

namespace {

// The splitter's rules are written once, over the code unit of the line:
// bytes in the code page names are written in, or UTF-16 units.

template <typename Unit>
bool is_blank(Unit c) {
    return c == Unit{' '} || c == Unit{'\t'};
}

// A unit's value taken as unsigned, whatever the signedness of its type.
template <typename Unit>
unsigned value_of(Unit c) {
    return static_cast<std::make_unsigned_t<Unit>>(c);
}

// The units of the character at `p`: in bytes, a two-byte character is one
// (its second byte may have the value of a backslash, but is none); in
// UTF-16 no unit of a surrogate pair has the value of a blank, a double
// quote or a backslash, so each unit can stand on its own.
std::size_t character_units(const char* p) { return character_length(p); }
std::size_t character_units(const platform::Utf16Unit* /*p*/) { return 1; }

// Stores into the text area when there is one, and counts the unit either
// way, so the counting pass and the filling pass agree by construction.
template <typename Unit>
struct TextWriter {
    Unit* area;
    std::size_t count = 0;

    void put(Unit c) {
        if (area != nullptr) area[count] = c;
        ++count;
    }
    // Copies the character at `*p` and moves past it.
    void put_character(const Unit** p) {
        std::size_t units = character_units(*p);
        for (std::size_t i = 0; i < units; ++i) put((*p)[i]);
        *p += units;
    }
    Unit* position() const { return area != nullptr ? area + count : nullptr; }
};

template <typename Unit>
void split(const Unit* line, Unit** slots, Unit* text_area, std::size_t* slot_count,
           std::size_t* unit_count) {
    const Unit quote{'"'};
    const Unit backslash{'\\'};
    TextWriter<Unit> text{text_area};
    std::size_t slot = 0;
    auto open_argument = [&](Unit marker) {
        if (slots != nullptr) slots[slot] = text.position();
        ++slot;
        text.put(marker);
    };

    // The program name: quoted up to the next double quote, or else up to the
    // first unit from 0x00 to 0x20. Backslashes are ordinary units here.
    const Unit* p = line;
    open_argument(*p);
    if (*p == quote) {
        ++p;
        while (*p != Unit{} && *p != quote) text.put_character(&p);
        text.put(Unit{});
        if (*p == quote) ++p;
    } else {
        while (value_of(*p) > 0x20) text.put_character(&p);
        text.put(Unit{});
        if (*p != Unit{}) ++p;
    }

    // The later arguments. The in-quotes flag can only be on at the end of an
    // argument when the line has ended, so each argument starts outside quotes.
    for (;;) {
        while (is_blank(*p)) ++p;
        if (*p == Unit{}) break;
        open_argument(*p);
        bool in_quotes = false;
        for (;;) {
            bool copy = true;
            std::size_t backslashes = 0;
            while (*p == backslash) {
                ++p;
                ++backslashes;
            }
            if (*p == quote) {
                if (backslashes % 2 == 0) {
                    // Inside quotes, a doubled double quote is one literal
                    // double quote and ends the quoted stretch.
                    if (in_quotes && p[1] == quote) {
                        ++p;
                    } else {
                        copy = false;
                    }
                    in_quotes = !in_quotes;
                }
                backslashes /= 2;
            }
            while (backslashes-- > 0) text.put(backslash);
            if (*p == Unit{} || (!in_quotes && is_blank(*p))) {
                text.put(Unit{});
                break;
            }
            if (copy) {
                text.put_character(&p);
            } else {
                ++p;
            }
        }
    }

    if (slots != nullptr) slots[slot] = nullptr;
    *slot_count = slot + 1;
    *unit_count = text.count;
}

}  // namespace

void split_command_line(const char* line, char** slots, char* text_area, std::size_t* slot_count,
                        std::size_t* byte_count) {
    split(line, slots, text_area, slot_count, byte_count);
}

void split_command_line(const platform::Utf16Unit* line, platform::Utf16Unit** slots,
                        platform::Utf16Unit* text_area, std::size_t* slot_count,
                        std::size_t* unit_count) {
    split(line, slots, text_area, slot_count, unit_count);
}
