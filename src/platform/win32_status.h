// The Win32 status query in parts, for the status query of win32.cc, the
// forecast of win32_preview_forecast.cc and the folders of a walk
// (win32_folder.cc) alike.
#pragma once

#include <windows.h>

#include <cstddef>

#include "platform/platform.h"

namespace platform {

// `name` (bytes in the code page) as UTF-16 in `units` (MAX_PATH of them),
// as the A functions would take it; false when it does not fit, which the A
// functions refuse too.
bool to_units(const char* name, std::size_t size, Utf16Unit* units);

// The name of the entry a search found in the code page, written to
// `bytes` (room for `size` bytes, its NUL included): how many bytes it
// takes, 0 where it does not fit. `*exact` tells whether it converts back
// to the entry's own UTF-16 name; where it does not, the A functions would
// take it for another name, which the program must never act on.
std::size_t found_name_in_code_page(const WIN32_FIND_DATAW& entry, char* bytes, std::size_t size,
                                    bool* exact);

enum class FoundName {
    entry,       // the search found it: `entry` holds what it reported
    alias,       // the search found it by its short 8.3 alias
    drive_root,  // a drive's root, which no search finds
    nothing,
};

// Looks `name` up as the status query does.
FoundName find_name(const char* name, WIN32_FIND_DATAW* entry);

// The status query's facts of what find_name found.
NameFacts facts_of_found(const char* name, FoundName found, const WIN32_FIND_DATAW& entry);

}  // namespace platform
