// Names and paths of POSIX directories resolved as they would resolve once
// the renames of a table (planned_renames.h) were made. Every such rename
// changes only the letter case of an entry's name in its directory. Where
// the directory tells case apart, the old name then finds nothing and the
// new one finds the entry; where it ignores case, every lookup finds what
// it finds now. So a name of a directory is looked up first in the table
// (by the directory's identity and the name), and only then in the system;
// a path is walked a component at a time, following links as the system
// would, through the table too.
//
// lowren-preview resolves its names through the renames it planned;
// lowren-tree's run judges a link by its target as it was before the run
// renamed anything, through the renames it made, each entered the other
// way round (from its new name to its old one).
#pragma once

#include <sys/stat.h>

#include <cstddef>

#include "platform/forecast/planned_renames.h"
#include "platform/platform.h"

namespace platform {

// The name to ask the system for where `name` (no separators) is looked
// up in the directory `directory` once the renames were made, and the
// table's record of the entry it finds when there is one; the name is
// nullptr when it would find nothing.
struct Lookup {
    const char* name;
    const PlannedRename* planned;
};
Lookup planned_lookup(const EntryId& directory, const char* name, const PlannedRenames& plan);

// The directory `path` (`length` bytes, relative to `start_fd` unless it
// begins with "/") names once the renames were made, newly open, or -1.
int open_planned_path(int start_fd, const char* path, std::size_t length,
                      const PlannedRenames& plan);

// Whether the link `name` (the name the system finds it by now) of the
// directory open as `directory_fd` leads to a directory once the renames
// were made; with `target`, the status of that directory.
bool planned_link_to_directory(int directory_fd, const char* name, const PlannedRenames& plan,
                               struct stat* target);

}  // namespace platform
