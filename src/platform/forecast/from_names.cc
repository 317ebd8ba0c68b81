// The part of a forecast of a rename that every platform shares
// (forecast.h): what the names alone settle, and the new final name.
#include <cstring>

#include "names.h"
#include "platform/forecast/forecast.h"

namespace platform {

EntryRename open_rename_forecast(const char* from, const char* to, std::size_t final_start,
                                 bool found_from, char* new_final_name, std::size_t size) {
    if (from[final_start] == '\0') return EntryRename::no_final_name;
    switch (compare_new_name(from, to, final_start)) {
        case NewName::same: return EntryRename::already_so_named;
        case NewName::other: return EntryRename::refused;
        case NewName::case_changed: break;
    }
    if (!found_from) return EntryRename::refused;
    const char* final_name = to + final_start;
    const std::size_t length = length_without_trailing_separators(final_name);
    if (length >= size) return EntryRename::refused;
    std::memcpy(new_final_name, final_name, length);
    new_final_name[length] = '\0';
    return EntryRename::done;
}

}  // namespace platform
