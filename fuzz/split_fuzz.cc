// Splits arbitrary command lines twice, counting and filling, into areas of
// exactly the counted size: AddressSanitizer catches any byte written or
// read outside them, and the two passes must agree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "args/argument_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string line(reinterpret_cast<const char*>(data), size);
    line = line.c_str();  // the command line ends at its first NUL

    std::size_t slot_count = 0;
    std::size_t byte_count = 0;
    split_command_line(line.c_str(), nullptr, nullptr, &slot_count, &byte_count);
    if (slot_count < 2 || byte_count < 2) std::abort();

    auto** slots = static_cast<char**>(std::malloc(slot_count * sizeof(char*)));
    auto* area = static_cast<char*>(std::malloc(byte_count));
    std::size_t filled_slots = 0;
    std::size_t filled_bytes = 0;
    split_command_line(line.c_str(), slots, area, &filled_slots, &filled_bytes);
    if (filled_slots != slot_count || filled_bytes != byte_count) std::abort();
    if (slots[slot_count - 1] != nullptr) std::abort();

    // The texts follow each other without gaps and fill the area exactly;
    // none is longer than the line it came from.
    std::size_t used = 0;
    for (std::size_t i = 0; i + 1 < slot_count; ++i) {
        if (slots[i] != area + used) std::abort();
        std::size_t length = std::strlen(slots[i] + 1);
        if (length > line.size()) std::abort();
        used += length + 2;
    }
    if (used != byte_count) std::abort();

    std::free(slots);
    std::free(area);
    return 0;
}
