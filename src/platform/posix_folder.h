// A folder of a walk on POSIX (platform.h): a descriptor and the one
// rename layer's OpenDirectory on it (posix_folder.cc), what a forecast
// learnt of it, and what lowren-tree's journal keeps of its medium
// (posix_tree_state.cc).
#pragma once

#include "platform/forecast/posix_decision.h"
#include "platform/platform.h"
#include "platform/posix_directory.h"

namespace platform {

// How the entries of a folder's medium can be told apart (posix_tree_state.cc).
enum class Medium {
    unknown,           // not asked yet
    lasting_numbers,   // inode numbers last as long as their entries
    changing_numbers,  // numbers change with a mount or a spelling (FUSE, FAT, exFAT)
    share,             // an SMB share: numbers change too, and the server is asked
};

struct Folder {
    OpenDirectory directory;
    EntryId id;
    // For a walk that forecasts: what the folder shows of refusals, and
    // the entry the latest forecast_entry_status found.
    FolderFacts facts;
    ForecastEntry latest;
    // For the journal (posix_tree_state.cc).
    Medium medium = Medium::unknown;
    bool generation_refused = false;  // the file system has no inode generation to give
};

}  // namespace platform
