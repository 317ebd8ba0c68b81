// The one forecast of a rename in an open directory (posix_decision.h).
//
// The kernel checks a rename in this order, and the decision asks in the
// same: a read-only mount; the search of both names, where a new name
// taken is the end of an exclusive rename; write and search permission on
// the folder (access-control lists included); the sticky bit, unless the
// entry or the folder is the process's own or it holds CAP_FOWNER; the
// immutable and append-only flags; a mount point.
#include "platform/forecast/posix_decision.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix_moves.h"

namespace platform {
namespace {

void learn_folder(OpenDirectory* directory, FolderFacts* folder) {
    if (folder->known) return;
    folder->known = true;
    const int fd = directory->fd;
    struct stat status;
    if (fstat(fd, &status) == 0) {
        folder->device = status.st_dev;
        folder->sticky = (status.st_mode & S_ISVTX) != 0;
        folder->owner = status.st_uid;
    }
    struct statvfs file_system;
    folder->read_only = fstatvfs(fd, &file_system) == 0 && (file_system.f_flag & ST_RDONLY) != 0;
    // The kernel's own check, by the real IDs, which are the effective
    // ones: the program is never set-user-ID.
    folder->write_error = faccessat(fd, ".", W_OK | X_OK, 0) == 0 ? 0 : errno;
    if (folder->write_error == EROFS) folder->read_only = true;
    const int probe = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (probe >= 0) {
        close(probe);
    } else if (errno == EMFILE || errno == ENFILE) {
        folder->descriptor_error = errno;
    }
    folder->refusals = folder_refusals(fd);
    if (folder->sticky) {
        folder->self = geteuid();
        folder->acts_as_any_owner = acts_as_any_owner();
    }
}

// Whether the sticky bit keeps the process from renaming the entry.
bool sticky_refuses(const FolderFacts& folder, uid_t entry_owner) {
    return folder.sticky && folder.self != folder.owner && folder.self != entry_owner &&
           !folder.acts_as_any_owner;
}

EntryRename permission_error(int error) {
    switch (error) {
        case 0: return EntryRename::done;
        case EROFS: return EntryRename::read_only;
        case EACCES:
        case EPERM: return EntryRename::no_permission;
        case EMFILE:
        case ENFILE: return EntryRename::too_many_open;
        default: return EntryRename::refused;
    }
}

// True when some temporary name of a change in two steps is free in the
// folder once the planned renames were made.
bool temporary_name_free(OpenDirectory* directory, const PlanView& plan) {
    TemporaryName temporary;
    for (int number = 0; number < temporary_name_count; ++number) {
        make_temporary_name(number, &temporary);
        const PlanAnswer found = plan.lookup(plan.context, temporary.text);
        struct stat status;
        if (found.kind == PlannedName::nothing ||
            (found.kind == PlannedName::as_found &&
             fstatat(directory->fd, found.name, &status, AT_SYMLINK_NOFOLLOW) != 0)) {
            return true;
        }
    }
    return false;
}

// What the exclusive move would find at the new name `to`, and what that
// means by the folder's case rule.
NewName target_of(OpenDirectory* directory, const char* to, const PlanView& plan) {
    const PlanAnswer found = plan.lookup(plan.context, to);
    struct stat status;
    const bool taken = found.kind == PlannedName::planned ||
                       (found.kind == PlannedName::as_found &&
                        fstatat(directory->fd, found.name, &status, AT_SYMLINK_NOFOLLOW) == 0);
    if (!taken) return NewName::free;
    if (case_rule_of(directory) == CaseRule::tells_case_apart) return NewName::taken_by_another;
    // The entry itself, found by its new name where case is ignored.
    Stored stored = Stored::no;
    if (found.kind == PlannedName::planned) {
        stored = found.stored_as != nullptr && std::strcmp(found.stored_as, to) == 0 ? Stored::yes
                                                                                     : Stored::no;
    } else {
        stored = plan.stores(plan.context, to);
    }
    switch (stored) {
        case Stored::yes: return NewName::stored_so;
        case Stored::out_of_memory: return NewName::out_of_memory;
        case Stored::no:
        case Stored::unknown: break;
    }
    return NewName::taken_by_itself;
}

}  // namespace

EntryRename decide(const RenameFacts& facts) {
    if (facts.driver_damages_medium) return EntryRename::driver_damages_medium;
    if (facts.short_alias) return EntryRename::short_alias;
    const FolderFacts& folder = facts.folder;
    if (folder.read_only) return EntryRename::read_only;
    if (facts.target != NewName::free) {
        // The case rule and the share's facts are read through descriptors
        // of their own: where none could be opened, neither is known.
        if (folder.descriptor_error != 0) return EntryRename::too_many_open;
        if (folder.refusals.server_compares_names) return EntryRename::unknowable_server;
    }
    switch (facts.target) {
        case NewName::taken_by_another: return EntryRename::target_exists;
        case NewName::stored_so: return EntryRename::already_so_named;
        case NewName::out_of_memory: return EntryRename::out_of_memory;
        case NewName::free:
        case NewName::taken_by_itself: break;
    }
    if (facts.link_as_folder) return EntryRename::link_as_folder;
    if (folder.write_error != 0) return permission_error(folder.write_error);
    if (sticky_refuses(folder, facts.entry.owner)) return EntryRename::sticky_folder;
    if (folder.refusals.attributes || facts.entry.attributes) return EntryRename::attributes;
    if (facts.entry.mount_root ||
        (S_ISDIR(facts.entry.mode) && facts.entry.device != folder.device)) {
        return EntryRename::mount_point;
    }
    if (facts.target == NewName::taken_by_itself && facts.two_renames &&
        !facts.temporary_name_free) {
        return EntryRename::no_temporary_name;
    }
    return EntryRename::done;
}

EntryRename decide_rename(OpenDirectory* directory, FolderFacts* folder, const ForecastEntry& entry,
                          const char* to, const PlanView& plan) {
    RenameFacts facts;
    facts.driver_damages_medium =
        no_replace_move_of(directory) == NoReplaceMove::none_driver_damages_medium;
    facts.short_alias =
        !facts.driver_damages_medium && may_name_a_short_alias_in(directory, entry.name);
    // Either settles the outcome before anything else is weighed, so the
    // folder's facts and the new name's status are not asked for it.
    if (facts.driver_damages_medium || facts.short_alias) return decide(facts);
    learn_folder(directory, folder);
    facts.folder = *folder;
    facts.target = target_of(directory, to, plan);
    facts.link_as_folder = entry.link_as_folder;
    facts.entry = entry.facts;
    facts.two_renames = case_rule_of(directory) == CaseRule::ignores_case_two_renames;
    if (facts.target == NewName::taken_by_itself && facts.two_renames) {
        facts.temporary_name_free = temporary_name_free(directory, plan);
    }
    return decide(facts);
}

EntryRename clash_of(OpenDirectory* directory, FolderFacts* folder) {
    learn_folder(directory, folder);
    return folder->descriptor_error != 0 ? EntryRename::too_many_open : EntryRename::target_exists;
}

EntryRename refusal_of(OpenDirectory* directory, FolderFacts* folder, const char* from, int error) {
    switch (error) {
        case EBUSY: return EntryRename::busy;
        case EPERM: break;
        default: return permission_error(error);
    }
    // The kernel answers EPERM for the sticky bit and for the flags; the
    // facts say which.
    learn_folder(directory, folder);
    EntryFacts entry;
    if (!ask_entry(directory->fd, from, &entry)) return EntryRename::no_permission;
    if (sticky_refuses(*folder, entry.owner)) return EntryRename::sticky_folder;
    if (folder->refusals.attributes || entry.attributes) return EntryRename::attributes;
    return EntryRename::no_permission;
}

}  // namespace platform
