#include "args/argument_list.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Stores into the text area when there is one, and counts the byte either
// way, so the counting pass and the filling pass agree by construction.
struct TextWriter {
    char* area;
    std::size_t count = 0;

    void put(char c) {
        if (area != nullptr) area[count] = c;
        ++count;
    }
    char* position() const { return area != nullptr ? area + count : nullptr; }
};

}  // namespace

void split_command_line(const char* line, char** slots, char* text_area, std::size_t* slot_count,
                        std::size_t* byte_count) {
    TextWriter text{text_area};
    std::size_t slot = 0;
    auto open_argument = [&](char marker) {
        if (slots != nullptr) slots[slot] = text.position();
        ++slot;
        text.put(marker);
    };

    // The program name: quoted up to the next double quote, or else up to the
    // first byte from 0x00 to 0x20. Backslashes are ordinary bytes here.
    const char* p = line;
    open_argument(*p);
    if (*p == '"') {
        ++p;
        while (*p != '\0' && *p != '"') text.put(*p++);
        text.put('\0');
        if (*p == '"') ++p;
    } else {
        while (static_cast<unsigned char>(*p) > 0x20) text.put(*p++);
        text.put('\0');
        if (*p != '\0') ++p;
    }

    // The later arguments. The in-quotes flag can only be on at the end of an
    // argument when the line has ended, so each argument starts outside quotes.
    for (;;) {
        while (is_blank(*p)) ++p;
        if (*p == '\0') break;
        open_argument(*p);
        bool in_quotes = false;
        for (;;) {
            bool copy = true;
            std::size_t backslashes = 0;
            while (*p == '\\') {
                ++p;
                ++backslashes;
            }
            if (*p == '"') {
                if (backslashes % 2 == 0) {
                    // Inside quotes, a doubled double quote is one literal
                    // double quote and ends the quoted stretch.
                    if (in_quotes && p[1] == '"') {
                        ++p;
                    } else {
                        copy = false;
                    }
                    in_quotes = !in_quotes;
                }
                backslashes /= 2;
            }
            while (backslashes-- > 0) text.put('\\');
            if (*p == '\0' || (!in_quotes && is_blank(*p))) {
                text.put('\0');
                break;
            }
            if (copy) text.put(*p);
            ++p;
        }
    }

    if (slots != nullptr) slots[slot] = nullptr;
    *slot_count = slot + 1;
    *byte_count = text.count;
}
