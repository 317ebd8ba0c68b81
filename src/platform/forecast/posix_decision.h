// What the rename of an entry of one open directory (posix_directory.h)
// would answer, asked without renaming anything: the same short-alias guard
// and the same case rule decide, and the directory's own permissions tell a
// refusal beforehand where they can.
#pragma once

#include "platform/platform.h"
#include "platform/posix_directory.h"

namespace platform {

// What rename_in_directory(directory, from, to) would answer, where
// `target` says what renames planned before this one did to the name `to`.
EntryRename forecast_rename_in_directory(OpenDirectory* directory, const char* from, const char* to,
                                         PlannedTarget target);

}  // namespace platform
