// The one forecast of a rename on Windows, which lowren-preview's planning
// (win32_preview_forecast.cc) and lowren-tree's dry run (win32_folder.cc)
// both ask. Every folder there looks names up without regard to letter
// case: the new name is the entry's own unless another entry is planned to
// have it, and the rename changes the case the name is stored in; stored
// so already, nothing changes. What the access-control lists allow only
// trying shows, as it does for lowren.
#pragma once

#include <cstring>

#include "platform/platform.h"

namespace platform {

// `stored_as`: the name the entry is stored under once the renames planned
// so far were made; `held_by_another`: another entry is planned to have
// `new_name`.
inline EntryRename decide_rename_on_windows(const char* stored_as, const char* new_name,
                                            bool held_by_another) {
    if (held_by_another) return EntryRename::target_exists;
    if (std::strcmp(stored_as, new_name) == 0) return EntryRename::already_so_named;
    return EntryRename::done;
}

}  // namespace platform
