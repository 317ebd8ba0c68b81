// A folder of a walk on Win32 (platform.h): a handle that keeps it where it
// is, and its path, which the A functions and lowren-tree's journal take
// (win32_folder.cc, win32_tree_state.cc).
#pragma once

#include <windows.h>

#include <cstddef>

#include "platform/platform.h"

namespace platform {

struct Folder {
    HANDLE handle;
    EntryId id;
    std::size_t length;
    char path[MAX_PATH];  // empty for the current folder
};

// `path` in UTF-16 as the A functions would take it, the empty path (the
// current folder) as "."; false when it does not fit.
bool to_units(const char* path, Utf16Unit* units);

// The path of the entry `name` of `folder`, as the walk's lines spell it,
// into `joined` (MAX_PATH bytes); false when it is longer than the A
// functions take.
bool join(const Folder* folder, const char* name, char* joined);

}  // namespace platform
