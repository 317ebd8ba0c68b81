// Reads the quoted form of a name back as a shell reads $'...' (and a plain
// name as it stands), in both POSIX styles: it must give the name's bytes
// back, and hold no control byte or C1 control as it is.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "report.h"

namespace {

std::string quoted(const std::string& name, platform::QuoteStyle style) {
    const std::size_t length = quote_name(name.c_str(), style, nullptr, 0);
    std::string text(length + 1, '\0');
    quote_name(name.c_str(), style, text.data(), text.size());
    text.resize(length);
    return text;
}

// The bytes a shell takes from `text`: the text itself, or for $'...' the
// bytes between the quotes with each \ooo escape read.
std::string read_back(const std::string& text) {
    if (text.compare(0, 2, "$'") != 0) return text;
    if (text.size() < 3 || text.back() != '\'') std::abort();
    std::string bytes;
    for (std::size_t i = 2; i + 1 < text.size();) {
        if (text[i] == '\'') std::abort();  // a quote inside ends the word early
        if (text[i] != '\\') {
            bytes += text[i++];
            continue;
        }
        if (i + 4 >= text.size()) std::abort();
        int value = 0;
        for (std::size_t k = 1; k <= 3; ++k) {
            if (text[i + k] < '0' || text[i + k] > '7') std::abort();
            value = value * 8 + (text[i + k] - '0');
        }
        bytes += static_cast<char>(value);
        i += 4;
    }
    return bytes;
}

void check_no_control_as_it_is(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7f) std::abort();
        // C1 controls are U+0080-U+009F: C2 80 to C2 9F.
        if (byte == 0xc2 && i + 1 < text.size() &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string name(reinterpret_cast<const char*>(data), size);
    name = name.substr(0, name.find('\0'));
    for (platform::QuoteStyle style :
         {platform::QuoteStyle::posix_shell, platform::QuoteStyle::posix_shell_utf8}) {
        const std::string text = quoted(name, style);
        if (read_back(text) != name) std::abort();
        check_no_control_as_it_is(text);
    }
    return 0;
}
