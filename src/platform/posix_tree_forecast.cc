// The forecast of a rename in one open directory (posix_tree_forecast.h).
#include "platform/posix_tree_forecast.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/refusal_facts.h"

namespace platform {
namespace {

// Whether a rename in the directory would be refused for want of
// permission, as far as the directory and the entry show it beforehand.
EntryRename permission_to_rename(OpenDirectory* directory, const char* from) {
    // The kernel's own check of write and search permission, access-control
    // lists and read-only mounts included. The process is not set-user-ID,
    // so its real and effective IDs are one.
    if (faccessat(directory->fd, ".", W_OK | X_OK, 0) != 0) {
        if (errno == EROFS) return EntryRename::read_only;
        if (errno == EACCES || errno == EPERM) return EntryRename::no_permission;
        return EntryRename::refused;
    }
    // In a sticky folder only the owner of the entry or of the folder, or a
    // process with the capability to act as any owner, renames an entry;
    // which capabilities a process holds the mode bits do not show.
    struct stat folder;
    struct stat entry;
    const uid_t self = geteuid();
    if (self != 0 && fstat(directory->fd, &folder) == 0 && (folder.st_mode & S_ISVTX) != 0 &&
        folder.st_uid != self &&
        (fstatat(directory->fd, from, &entry, AT_SYMLINK_NOFOLLOW) != 0 || entry.st_uid != self)) {
        return EntryRename::unknowable_owner;
    }
    // What the mode bits do not show, found as lowren-preview finds it.
    const FolderRefusals folder_facts = folder_refusals(directory->fd);
    const EntryRefusals entry_facts = entry_refusals(directory->fd, from);
    if (entry_facts.mount_root) return EntryRename::busy;
    if (folder_facts.attributes || entry_facts.attributes) {
        return EntryRename::unknowable_attributes;
    }
    if (folder_facts.access_list) return EntryRename::unknowable_access_list;
    return EntryRename::done;
}

}  // namespace

EntryRename forecast_rename_in_directory(OpenDirectory* directory, const char* from, const char* to,
                                         PlannedTarget target) {
    if (no_replace_move_of(directory) == NoReplaceMove::none_driver_damages_medium) {
        return EntryRename::driver_damages_medium;
    }
    if (may_name_a_short_alias_in(directory, from)) return EntryRename::short_alias;
    bool taken = false;
    switch (target) {
        case PlannedTarget::held_by_another: taken = true; break;
        case PlannedTarget::freed: taken = false; break;
        case PlannedTarget::as_found: {
            struct stat status;
            taken = fstatat(directory->fd, to, &status, AT_SYMLINK_NOFOLLOW) == 0;
            break;
        }
    }
    // Taken by a different entry where the directory tells case apart, by
    // this entry itself where it ignores case: the rename then changes the
    // stored case, as rename_in_directory decides it.
    if (taken && folder_refusals(directory->fd).server_compares_names) {
        return EntryRename::unknowable_server;
    }
    if (taken && case_rule_of(directory) == CaseRule::tells_case_apart) {
        return EntryRename::target_exists;
    }
    return permission_to_rename(directory, from);
}

}  // namespace platform
