// The folders of a walk on POSIX (platform.h): each one a descriptor opened
// from the one above it, never from path text but for the folder a walk
// starts from, and an OpenDirectory (posix_directory.h) on it, so that the
// status, the case rule, the short-alias guard and the rename of its entries
// are those of the one rename layer.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "args/memory.h"
#include "platform/forecast/posix_decision.h"
#include "platform/forecast/posix_planned_paths.h"
#include "platform/platform.h"
#include "platform/posix_directory.h"
#include "platform/posix_folder.h"
#include "platform/posix_moves.h"
#include "platform/tree_state.h"

namespace platform {

namespace {

// A descriptor that can read the listing and serves the *at calls. A folder
// that may be searched but not read is opened as the status query's own
// kind of descriptor, which serves the *at calls alone.
constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#if defined(LOWREN_LINUX)
constexpr int search_only_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#elif defined(O_SEARCH)
constexpr int search_only_flags = O_SEARCH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int search_only_flags = folder_flags;
#endif

FolderOpening opening_failure(int error) {
    switch (error) {
        case ELOOP:
        case ENOTDIR: return FolderOpening::not_a_folder;
        case ENOENT: return FolderOpening::missing;
        case ENAMETOOLONG: return FolderOpening::too_long;
        case EMFILE:
        case ENFILE: return FolderOpening::too_many_open;
        case ENOMEM: return FolderOpening::out_of_memory;
        default: return FolderOpening::refused;
    }
}

// Opens `name` relative to `at` as a folder; where it may only be searched,
// with a descriptor that serves the *at calls alone.
int open_at(int at, const char* name, int extra_flags) {
    int fd = openat(at, name, folder_flags | extra_flags);
    if (fd < 0 && errno == EACCES) fd = openat(at, name, search_only_flags | extra_flags);
    return fd;
}

// Makes a Folder of the descriptor `fd`, or closes it.
FolderOpening adopt(int fd, Folder** folder) {
    if (fd < 0) return opening_failure(errno);
    struct stat status;
    if (fstat(fd, &status) != 0) {
        const int error = errno;
        close(fd);
        return opening_failure(error);
    }
    auto* made = static_cast<Folder*>(allocate_block(sizeof(Folder)));
    if (made == nullptr) {
        close(fd);
        return FolderOpening::out_of_memory;
    }
    *made = Folder{};
    adopt_directory(&made->directory, fd);
    made->id = {static_cast<std::uint64_t>(status.st_dev),
                static_cast<std::uint64_t>(status.st_ino)};
    *folder = made;
    return FolderOpening::opened;
}

// The plan of a dry run in one folder as the decision asks it: the walk's
// own bookkeeping says what became of the new name; every other name is as
// the folder has it.
struct DryRunPlan {
    const char* new_name;
    PlannedTarget target;
};

PlanAnswer dry_run_lookup(const void* context, const char* name) {
    const auto* plan = static_cast<const DryRunPlan*>(context);
    PlanAnswer answer;
    answer.name = name;
    if (std::strcmp(name, plan->new_name) != 0) return answer;
    switch (plan->target) {
        case PlannedTarget::as_found: break;
        case PlannedTarget::held_by_another: answer.kind = PlannedName::planned; break;
        case PlannedTarget::freed: answer.kind = PlannedName::nothing; break;
    }
    return answer;
}

// The walk forecasts only names that differ from the name listed, and the
// listing holds the names as stored: an entry found by its new name is not
// stored so.
Stored dry_run_stores(const void* /*context*/, const char* /*name*/) { return Stored::no; }

}  // namespace

FolderOpening open_folder(const char* path, Folder** folder) {
    return adopt(open_at(AT_FDCWD, *path != '\0' ? path : ".", 0), folder);
}

FolderOpening open_subfolder(Folder* parent, const char* name, Folder** folder) {
    const FolderOpening opening = adopt(open_at(parent->directory.fd, name, O_NOFOLLOW), folder);
    // A folder of the same file system is of the same medium.
    if (opening == FolderOpening::opened && (*folder)->id.device == parent->id.device) {
        (*folder)->medium = parent->medium;
        (*folder)->generation_refused = parent->generation_refused;
    }
    return opening;
}

FolderOpening open_parent_folder(Folder* folder, Folder** parent) {
    return adopt(open_at(folder->directory.fd, "..", 0), parent);
}

void close_folder(Folder* folder) {
    release_directory(&folder->directory);
    release_block(folder);
}

EntryId folder_id(const Folder* folder) { return folder->id; }

bool tells_case_apart(Folder* folder) {
    return case_rule_of(&folder->directory) == CaseRule::tells_case_apart;
}

Listing list_folder(Folder* folder,
                    bool (*take)(void* context, const char* name, std::size_t length,
                                 ListedName kind),
                    void* context) {
    // A descriptor of its own for the stream, opened through the folder's.
    const int fd = openat(folder->directory.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        switch (opening_failure(errno)) {
            case FolderOpening::too_many_open: return Listing::too_many_open;
            case FolderOpening::out_of_memory: return Listing::out_of_memory;
            default: return Listing::unreadable;
        }
    }
    DIR* stream = fdopendir(fd);
    if (stream == nullptr) {
        const int error = errno;
        close(fd);
        return error == ENOMEM ? Listing::out_of_memory : Listing::unreadable;
    }
    Listing result = Listing::complete;
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(stream);
        if (entry == nullptr) {
            if (errno != 0) result = errno == ENOMEM ? Listing::out_of_memory : Listing::unreadable;
            break;
        }
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        if (!take(context, name, std::strlen(name), ListedName::usable)) {
            result = Listing::out_of_memory;
            break;
        }
    }
    closedir(stream);
    return result;
}

NameFacts entry_status(Folder* folder, const char* name) {
    return status_in_directory(&folder->directory, name);
}

EntryRename rename_in_folder(Folder* folder, const char* from, const char* to,
                             const NameFacts& /*facts*/, const TemporaryWatch* watch,
                             TemporaryName* left_as) {
    if (no_replace_move_of(&folder->directory) == NoReplaceMove::none_driver_damages_medium) {
        return EntryRename::driver_damages_medium;
    }
    // Asked first so that the answer can say why; the rename asks again,
    // from the listing it keeps.
    if (may_name_a_short_alias_in(&folder->directory, from)) return EntryRename::short_alias;
    errno = 0;
    const RenameResult result = rename_in_directory(&folder->directory, from, to, watch, left_as);
    const int error = errno;
    switch (result) {
        case RenameResult::done: return EntryRename::done;
        case RenameResult::target_exists: return clash_of(&folder->directory, &folder->facts);
        case RenameResult::failed:
            return refusal_of(&folder->directory, &folder->facts, from, error);
        case RenameResult::driver_damages_medium: return EntryRename::driver_damages_medium;
        case RenameResult::left_under_temporary_taken:
            return EntryRename::left_under_temporary_taken;
        case RenameResult::left_under_temporary_refused:
            return EntryRename::left_under_temporary_refused;
    }
    return EntryRename::refused;
}

EntryRename move_in_folder(Folder* folder, const char* from, const char* to) {
    const NoReplaceMove how = no_replace_move_of(&folder->directory);
    if (how == NoReplaceMove::none_driver_damages_medium) {
        return EntryRename::driver_damages_medium;
    }
    errno = 0;
    switch (move_onto_spelling(folder->directory.fd, from, to, how)) {
        case Move::done: return EntryRename::done;
        case Move::taken: return EntryRename::target_exists;
        case Move::failed: return refusal_of(&folder->directory, &folder->facts, from, errno);
    }
    return EntryRename::refused;
}

NameFacts entry_status_as_found(Folder* folder, const char* name, const PlannedRenames& made) {
    struct stat status;
    if (fstatat(folder->directory.fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return NameFacts{};
    const bool link_to_directory =
        S_ISLNK(status.st_mode) &&
        planned_link_to_directory(folder->directory.fd, name, made, nullptr);
    return facts_of_entry(status, link_to_directory);
}

NameFacts forecast_entry_status(Folder* folder, const char* name) {
    ForecastEntry& latest = folder->latest;
    latest = ForecastEntry{};
    if (!ask_entry(folder->directory.fd, name, &latest.facts)) return NameFacts{};
    latest.name = name;
    struct stat status = {};
    status.st_mode = latest.facts.mode;
    status.st_dev = latest.facts.device;
    status.st_ino = latest.facts.number;
    struct stat target;
    const bool link_to_directory = S_ISLNK(status.st_mode) &&
                                   fstatat(folder->directory.fd, name, &target, 0) == 0 &&
                                   S_ISDIR(target.st_mode);
    return facts_of_entry(status, link_to_directory);
}

EntryRename forecast_rename_in_folder(Folder* folder, const char* from, const char* to,
                                      const NameFacts& /*facts*/, PlannedTarget target) {
    if (folder->latest.name != from &&
        !ask_entry(folder->directory.fd, from, &folder->latest.facts)) {
        return EntryRename::refused;
    }
    folder->latest.name = from;
    const DryRunPlan plan = {to, target};
    return decide_rename(&folder->directory,
                         &folder->facts,
                         folder->latest,
                         to,
                         PlanView{dry_run_lookup, dry_run_stores, &plan});
}

struct Input {
    int fd;
};

InputOpening open_input(const char* path, Input** input) {
    const int fd = path == nullptr ? STDIN_FILENO : open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? InputOpening::missing : InputOpening::refused;
    auto* made = static_cast<Input*>(allocate_block(sizeof(Input)));
    if (made == nullptr) {
        if (fd != STDIN_FILENO) close(fd);
        return InputOpening::out_of_memory;
    }
    made->fd = fd;
    *input = made;
    return InputOpening::opened;
}

InputRead read_input(Input* input, char* bytes, std::size_t room, std::size_t* count) {
    for (;;) {
        const ssize_t got = read(input->fd, bytes, room);
        if (got > 0) {
            *count = static_cast<std::size_t>(got);
            return InputRead::read;
        }
        if (got == 0) return InputRead::ended;
        if (errno != EINTR) return InputRead::failed;
    }
}

void close_input(Input* input) {
    if (input->fd != STDIN_FILENO) close(input->fd);
    release_block(input);
}

}  // namespace platform
