// Splits arbitrary command lines twice, counting and filling, into areas of
// exactly the counted size: AddressSanitizer catches any unit written or
// read outside them, and the two passes must agree. Each input is split as
// bytes (with the first byte as a lead byte of two-byte characters) and as
// UTF-16 units; a line of bytes widened unit for unit must split as the
// bytes do where no byte is a lead byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "args/argument_list.h"
#include "names.h"

namespace {

template <typename Unit>
std::vector<std::basic_string<Unit>> split_checked(const std::basic_string<Unit>& line) {
    std::size_t slot_count = 0;
    std::size_t unit_count = 0;
    split_command_line(line.c_str(), nullptr, nullptr, &slot_count, &unit_count);
    if (slot_count < 2 || unit_count < 2) std::abort();

    auto** slots = static_cast<Unit**>(std::malloc(slot_count * sizeof(Unit*)));
    auto* area = static_cast<Unit*>(std::malloc(unit_count * sizeof(Unit)));
    std::size_t filled_slots = 0;
    std::size_t filled_units = 0;
    split_command_line(line.c_str(), slots, area, &filled_slots, &filled_units);
    if (filled_slots != slot_count || filled_units != unit_count) std::abort();
    if (slots[slot_count - 1] != nullptr) std::abort();

    // The texts follow each other without gaps and fill the area exactly;
    // none is longer than the line it came from.
    std::vector<std::basic_string<Unit>> texts;
    std::size_t used = 0;
    for (std::size_t i = 0; i + 1 < slot_count; ++i) {
        if (slots[i] != area + used) std::abort();
        texts.emplace_back(1, slots[i][0]);  // the marker, then the text
        texts.back() += slots[i] + 1;
        if (texts.back().size() > line.size() + 1) std::abort();
        used += texts.back().size() + 1;
    }
    if (used != unit_count) std::abort();

    std::free(slots);
    std::free(area);
    return texts;
}

std::u16string widen(const std::string& bytes) {
    std::u16string units;
    for (char c : bytes) units += static_cast<char16_t>(static_cast<unsigned char>(c));
    return units;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string line(reinterpret_cast<const char*>(data), size);
    line = line.c_str();  // the command line ends at its first NUL

    set_lead_bytes([](unsigned char) { return false; });
    std::vector<std::string> bytes = split_checked(line);
    std::vector<std::u16string> units = split_checked(widen(line));
    if (units.size() != bytes.size()) std::abort();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (units[i] != widen(bytes[i])) std::abort();
    }

    // The first byte of the line, and every byte with its value, as a lead
    // byte.
    if (!line.empty()) {
        static unsigned char lead;
        lead = static_cast<unsigned char>(line[0]);
        set_lead_bytes([](unsigned char byte) { return byte == lead; });
        split_checked(line);
    }

    std::u16string pairs;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        auto unit = static_cast<char16_t>(data[i] | data[i + 1] << 8);
        if (unit == 0) break;
        pairs += unit;
    }
    split_checked(pairs);
    return 0;
}
