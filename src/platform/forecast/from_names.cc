// The part of a forecast that the names alone settle (forecast.h).
#include "platform/forecast/forecast.h"

#include "names.h"

namespace platform {

EntryRename forecast_from_names(const char* from, const char* to, std::size_t final_start) {
    if (from[final_start] == '\0') return EntryRename::no_final_name;
    switch (compare_new_name(from, to, final_start)) {
        case NewName::same: return EntryRename::already_so_named;
        case NewName::other: return EntryRename::refused;
        case NewName::case_changed: break;
    }
    return EntryRename::done;
}

}  // namespace platform
