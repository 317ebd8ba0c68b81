// The POSIX forecasts of forecast.h. They open the directory part of a name
// as the status query does and ask the same descriptor the same questions,
// with the plan's corrections:
//
// - Every planned rename changes only the letter case of an entry's name
//   in its directory. Where the directory tells case apart, the old name
//   then finds nothing and the new one finds the entry; where it ignores
//   case, every lookup finds what it finds now, and only the case the name
//   is stored in changes. So a name of a directory is looked up first in
//   the plan (by the directory's identity and the name), and only then in
//   the system.
// - A directory part can name something else only once a directory or a
//   link is planned to be renamed. Until then it is opened as written, as
//   the status query opens it; after that it is walked a component at a
//   time through the planned names, following links as the system would.
//
// Nothing here writes to a file system: no probe, no temporary name.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "args/memory.h"
#include "names.h"
#include "platform/forecast.h"
#include "platform/posix_directory.h"
#include "platform/posix_moves.h"
#include "platform/refusal_facts.h"

namespace platform {
namespace {

// As many links as Linux follows in one lookup.
constexpr int link_limit = 40;

EntryId id_of(const struct stat& status) {
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

// One directory the forecasts look into, and what they learn of it once.
struct ForecastFolder {
    OpenDirectory open;  // the layer's own: its case rule and alias guard
    EntryId id;
    dev_t device = 0;
    bool refusals_known = false;
    bool read_only = false;
    bool writable = false;
    bool sticky = false;
    uid_t owner = 0;
    FolderRefusals refusals;
};

bool adopt_folder(ForecastFolder* folder, int fd) {
    *folder = ForecastFolder{};
    adopt_directory(&folder->open, fd);
    struct stat status;
    if (fstat(fd, &status) != 0) return false;
    folder->id = id_of(status);
    folder->device = status.st_dev;
    folder->sticky = (status.st_mode & S_ISVTX) != 0;
    folder->owner = status.st_uid;
    return true;
}

void release_folder(ForecastFolder* folder) {
    release_directory(&folder->open);
    *folder = ForecastFolder{};
}

// What the system would refuse in the folder: asked when a rename there is
// first forecast. The machine is taken to be quiet: nobody changes the
// folder's permissions during the run.
void learn_refusals(ForecastFolder* folder) {
    if (folder->refusals_known) return;
    folder->refusals_known = true;
    const int fd = folder->open.fd;
    struct statvfs file_system;
    folder->read_only = fstatvfs(fd, &file_system) == 0 && (file_system.f_flag & ST_RDONLY) != 0;
    // A rename writes to the folder and looks both names up in it.
    folder->writable = faccessat(fd, ".", W_OK | X_OK, AT_EACCESS) == 0;
    if (!folder->writable && errno == EROFS) folder->read_only = true;
    folder->refusals = folder_refusals(fd);
}

// The name to ask the system for where `name` (no separators) is looked
// up in the directory `directory` once the planned renames were made, and
// the plan's record of the entry it finds when there is one; the name is
// nullptr when it would find nothing.
struct Lookup {
    const char* name;
    const PlannedRename* planned;
};

Lookup planned_lookup(const EntryId& directory, const char* name, const PlannedRenames& plan) {
    if (!holds_renames_in(plan, directory)) return {name, nullptr};
    const std::size_t length = std::strlen(name);
    if (const PlannedRename* bearer = planned_bearer(plan, directory, name, length)) {
        // Where case is told apart, the entry is found by its name now.
        return {bearer->names_ignore_case ? name : bearer->name_now, bearer};
    }
    if (planned_away(plan, directory, name, length) != nullptr) return {nullptr, nullptr};
    return {name, nullptr};
}

int walk(int start_fd, const char* path, std::size_t length, const PlannedRenames& plan,
         int* links_left);

// The directory that the link `name` (the name the system finds it by now)
// of the directory open as `directory_fd` leads to once the planned
// renames were made, newly open, or -1.
int follow_link(int directory_fd, const char* name, const PlannedRenames& plan, int* links_left) {
    char target[PATH_MAX];
    const ssize_t size = readlinkat(directory_fd, name, target, sizeof target);
    if (size <= 0 || static_cast<std::size_t>(size) >= sizeof target || --*links_left < 0) {
        return -1;
    }
    return walk(directory_fd, target, static_cast<std::size_t>(size), plan, links_left);
}

// The directory that `component` of the directory open as `directory_fd`
// leads to once the planned renames were made, newly open, or -1.
int step(int directory_fd, const char* component, const PlannedRenames& plan, int* links_left) {
    if (std::strcmp(component, ".") == 0 || std::strcmp(component, "..") == 0) {
        return openat(directory_fd, component, directory_open_flags);
    }
    struct stat status;
    if (fstat(directory_fd, &status) != 0) return -1;
    const Lookup found = planned_lookup(id_of(status), component, plan);
    if (found.name == nullptr ||
        fstatat(directory_fd, found.name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return -1;
    }
    if (S_ISLNK(status.st_mode)) return follow_link(directory_fd, found.name, plan, links_left);
    if (!S_ISDIR(status.st_mode)) return -1;
    return openat(directory_fd, found.name, directory_open_flags | O_NOFOLLOW);
}

// The directory `path` (`length` bytes, relative to `start_fd` unless it
// begins with "/") names once the planned renames were made, newly open,
// or -1: every component looked up through the plan, every link followed
// through it too, at most `*links_left` more links in all.
int walk(int start_fd, const char* path, std::size_t length, const PlannedRenames& plan,
         int* links_left) {
    int current = length > 0 && path[0] == '/' ? open("/", directory_open_flags)
                                               : openat(start_fd, ".", directory_open_flags);
    char component[PATH_MAX];
    std::size_t i = 0;
    while (current >= 0 && i < length) {
        while (i < length && path[i] == '/') ++i;
        std::size_t end = i;
        while (end < length && path[end] != '/') ++end;
        if (end == i) break;
        std::memcpy(component, path + i, end - i);
        component[end - i] = '\0';
        const int next = step(current, component, plan, links_left);
        close(current);
        current = next;
        i = end;
    }
    return current;
}

// Whether the link `name` (the name the system finds it by now) of the
// directory open as `directory_fd` leads to a directory once the planned
// renames were made; with `target`, the status of that directory.
bool planned_link_to_directory(int directory_fd, const char* name, const PlannedRenames& plan,
                               struct stat* target) {
    if (plan.path_changes == 0) {
        struct stat status;
        return fstatat(directory_fd, name, target != nullptr ? target : &status, 0) == 0 &&
               S_ISDIR((target != nullptr ? target : &status)->st_mode);
    }
    int links_left = link_limit;
    const int fd = follow_link(directory_fd, name, plan, &links_left);
    if (fd < 0) return false;
    struct stat status;
    const bool known = fstat(fd, target != nullptr ? target : &status) == 0;
    close(fd);
    return known;
}

// The directory part of the latest name, as it would be resolved once the
// planned renames were made; kept for the names after it with the same
// part while no rename that changes paths is planned.
struct Prefix {
    char text[PATH_MAX];
    std::size_t length;
    std::size_t path_changes;
    ForecastFolder folder;
};
Prefix prefix = {{}, 0, 0, {}};

bool enter_prefix(const char* name, std::size_t length, const PlannedRenames& plan) {
    if (prefix.folder.open.fd >= 0 && prefix.length == length &&
        prefix.path_changes == plan.path_changes && std::memcmp(prefix.text, name, length) == 0) {
        return true;
    }
    release_folder(&prefix.folder);
    if (length >= sizeof prefix.text) return false;
    std::memcpy(prefix.text, name, length);
    prefix.text[length] = '\0';
    prefix.length = length;
    prefix.path_changes = plan.path_changes;
    int fd = -1;
    if (plan.path_changes == 0) {
        // Nothing planned changes what a path names: opened as the status
        // query opens it.
        fd = open(length != 0 ? prefix.text : ".", directory_open_flags);
    } else {
        int links_left = link_limit;
        fd = walk(AT_FDCWD, prefix.text, length, plan, &links_left);
    }
    if (fd < 0) return false;
    if (adopt_folder(&prefix.folder, fd)) return true;
    release_folder(&prefix.folder);
    return false;
}

// The entry the latest status query found, for the rename of that name.
struct Latest {
    const char* name;
    bool found;
    char name_now[PATH_MAX];  // the name the system finds the entry by now, no separators
    struct stat status;       // the entry, a link not followed
    bool link_as_folder;      // a link named with a trailing separator
};
Latest latest = {nullptr, false, {}, {}, false};

// The names a folder that ignores case stores, read from its listing once,
// for telling whether an entry's name is stored in its new case already.
struct StoredNames {
    bool known;
    bool readable;
    EntryId folder;
    char* bytes;
    std::size_t used;
    std::size_t size;
    std::size_t* starts;
    std::size_t count;
    std::size_t capacity;
};
StoredNames stored = {false, false, {}, nullptr, 0, 0, nullptr, 0, 0};

void forget_stored_names() {
    release_block(stored.bytes);
    release_block(stored.starts);
    stored = StoredNames{};
}

bool keep_stored_name(const char* name) {
    const std::size_t length = std::strlen(name) + 1;
    if (stored.used + length > stored.size) {
        std::size_t size = stored.size == 0 ? 4096 : stored.size;
        while (stored.used + length > size) size *= 2;
        void* bytes = resize_block(stored.bytes, size);
        if (bytes == nullptr) return false;
        stored.bytes = static_cast<char*>(bytes);
        stored.size = size;
    }
    if (stored.count == stored.capacity) {
        const std::size_t capacity = stored.capacity == 0 ? 256 : stored.capacity * 2;
        void* starts = resize_block(stored.starts, capacity * sizeof(std::size_t));
        if (starts == nullptr) return false;
        stored.starts = static_cast<std::size_t*>(starts);
        stored.capacity = capacity;
    }
    std::memcpy(stored.bytes + stored.used, name, length);
    stored.starts[stored.count++] = stored.used;
    stored.used += length;
    return true;
}

enum class Stored { yes, no, unknown, out_of_memory };

// Reads the listing of `folder` into `stored`; a listing that cannot be
// read leaves every name unknown.
bool read_stored_names(const ForecastFolder& folder) {
    forget_stored_names();
    stored.known = true;
    stored.folder = folder.id;
    const int fd = openat(folder.open.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = fd >= 0 ? fdopendir(fd) : nullptr;
    if (listing == nullptr) {
        if (fd >= 0) close(fd);
        return true;
    }
    bool kept = true;
    errno = 0;
    while (const dirent* entry = readdir(listing)) {
        if (!keep_stored_name(entry->d_name)) {
            kept = false;
            break;
        }
    }
    stored.readable = kept && errno == 0;
    closedir(listing);
    if (!kept) return false;
    const char* bytes = stored.bytes;
    std::sort(stored.starts, stored.starts + stored.count, [bytes](std::size_t a, std::size_t b) {
        return std::strcmp(bytes + a, bytes + b) < 0;
    });
    return true;
}

// Whether `folder`, which ignores case, stores the name `name` byte for
// byte now.
Stored stores_name(const ForecastFolder& folder, const char* name) {
    if (!stored.known || !(stored.folder == folder.id)) {
        if (!read_stored_names(folder)) {
            forget_stored_names();
            return Stored::out_of_memory;
        }
    }
    if (!stored.readable) return Stored::unknown;
    std::size_t low = 0;
    std::size_t high = stored.count;
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        const int order = std::strcmp(stored.bytes + stored.starts[middle], name);
        if (order == 0) return Stored::yes;
        if (order < 0) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return Stored::no;
}

// True when some temporary name of a two-step case change is free in
// `folder` once the planned renames were made.
bool temporary_name_free(const ForecastFolder& folder, const PlannedRenames& plan) {
    TemporaryName temporary;
    for (int number = 0; number < temporary_name_count; ++number) {
        make_temporary_name(number, &temporary);
        const Lookup found = planned_lookup(folder.id, temporary.text, plan);
        struct stat status;
        if (found.name == nullptr ||
            (found.planned == nullptr &&
             fstatat(folder.open.fd, found.name, &status, AT_SYMLINK_NOFOLLOW) != 0)) {
            return true;
        }
    }
    return false;
}

// The final name of a rename's new name, without its trailing separators.
char new_final_name[PATH_MAX];

}  // namespace

NameFacts forecast_status(const char* name, const PlannedRenames& plan, StatusNote* note) {
    *note = StatusNote::none;
    latest.name = name;
    latest.found = false;
    latest.link_as_folder = false;
    NameFacts facts;
    if (*name == '\0') return facts;
    facts.final_start = final_name_start(name);
    if (!enter_prefix(name, facts.final_start, plan)) return facts;

    // The final name without its trailing separators; "." where there is
    // none: the directory itself.
    const char* final_name = name + facts.final_start;
    const std::size_t length = std::strlen(final_name);
    std::size_t bare = length;
    while (bare > 0 && is_separator(final_name[bare - 1])) --bare;
    if (bare >= sizeof latest.name_now) return facts;
    if (length == 0) {
        std::memcpy(latest.name_now, ".", 2);
    } else {
        std::memcpy(latest.name_now, final_name, bare);
        latest.name_now[bare] = '\0';
    }
    const bool trailing_separator = bare < length;

    ForecastFolder& folder = prefix.folder;
    const Lookup found = planned_lookup(folder.id, latest.name_now, plan);
    if (found.name == nullptr) return facts;
    if (found.name != latest.name_now) {
        // The name the entry has now is as long as every name that folds alike.
        std::memcpy(latest.name_now, found.name, bare + 1);
    }
    if (fstatat(folder.open.fd, latest.name_now, &latest.status, AT_SYMLINK_NOFOLLOW) != 0) {
        return facts;
    }
    struct stat status = latest.status;
    bool link_to_directory = false;
    if (S_ISLNK(status.st_mode)) {
        // Named with a trailing separator, a link stands for the directory
        // it leads to, or for nothing.
        link_to_directory = planned_link_to_directory(
            folder.open.fd, latest.name_now, plan, trailing_separator ? &status : nullptr);
        if (trailing_separator && !link_to_directory) return facts;
        latest.link_as_folder = trailing_separator;
    } else if (trailing_separator && !S_ISDIR(status.st_mode)) {
        return facts;
    }
    const std::size_t start = facts.final_start;
    facts = facts_of_entry(status, link_to_directory);
    facts.final_start = start;
    latest.found = true;
    return facts;
}

RenameForecast forecast_rename(const char* from, const char* to, const NameFacts& facts,
                               const PlannedRenames& plan) {
    RenameForecast result;
    const std::size_t start = facts.final_start;
    result.forecast = forecast_from_names(from, to, start);
    if (result.forecast != Forecast::renamed) return result;
    if (!latest.found || latest.name != from) {
        result.forecast = Forecast::refused_other;
        return result;
    }
    ForecastFolder& folder = prefix.folder;
    if (no_replace_move_of(&folder.open) == NoReplaceMove::none_driver_damages_medium) {
        result.forecast = Forecast::refused_driver_damages_medium;
        return result;
    }
    if (may_name_a_short_alias_in(&folder.open, from + start)) {
        result.forecast = Forecast::short_alias;
        return result;
    }
    learn_refusals(&folder);
    if (folder.read_only) {
        result.forecast = Forecast::refused_read_only;
        return result;
    }

    std::size_t length = std::strlen(to + start);
    while (length > 0 && is_separator(to[start + length - 1])) --length;
    std::memcpy(new_final_name, to + start, length);
    new_final_name[length] = '\0';

    // The exclusive move finds the new name taken or free.
    const CaseRule rule = case_rule_of(&folder.open);
    const Lookup found = planned_lookup(folder.id, new_final_name, plan);
    struct stat status;
    const bool taken = found.name != nullptr &&
                       (found.planned != nullptr ||
                        fstatat(folder.open.fd, found.name, &status, AT_SYMLINK_NOFOLLOW) == 0);
    if (taken) {
        if (folder.refusals.server_compares_names) {
            result.forecast = Forecast::unknowable_server_compares;
            return result;
        }
        if (rule == CaseRule::tells_case_apart) {
            result.forecast = Forecast::target_exists;
            return result;
        }
        // The entry itself, found by its new name where case is ignored.
        Stored already = Stored::no;
        if (found.planned != nullptr) {
            already = std::strcmp(found.planned->planned_name, new_final_name) == 0 ? Stored::yes
                                                                                    : Stored::no;
        } else {
            already = stores_name(folder, new_final_name);
        }
        if (already == Stored::out_of_memory) {
            result.forecast = Forecast::out_of_memory;
            return result;
        }
        if (already == Stored::yes) {
            result.forecast = Forecast::already_so_named;
            return result;
        }
    }

    const struct stat& entry = latest.status;
    const bool changes_paths = S_ISDIR(entry.st_mode) || S_ISLNK(entry.st_mode);
    const EntryRefusals refusals = entry_refusals(folder.open.fd, latest.name_now);
    if (latest.link_as_folder) {
        result.forecast = Forecast::refused_link_as_folder;
    } else if (!folder.writable) {
        result.forecast = Forecast::refused_no_permission;
    } else if (refusals.mount_root || (S_ISDIR(entry.st_mode) && entry.st_dev != folder.device)) {
        result.forecast = Forecast::refused_mount_point;
    } else if (folder.sticky && geteuid() != folder.owner && geteuid() != entry.st_uid) {
        // Only the owner of the entry or of the folder may rename here,
        // or a user with the privilege to: which one the process has, only
        // trying shows.
        result.forecast = Forecast::unknowable_sticky_folder;
    } else if (folder.refusals.attributes || refusals.attributes) {
        result.forecast = Forecast::unknowable_attributes;
    } else if (folder.refusals.access_list) {
        result.forecast = Forecast::unknowable_access_list;
    } else if (taken && rule == CaseRule::ignores_case_two_renames &&
               !temporary_name_free(folder, plan)) {
        result.forecast = Forecast::refused_no_temporary_name;
    } else {
        result.forecast = Forecast::renamed;
        result.rename.directory = folder.id;
        result.rename.entry = id_of(entry);
        result.rename.name_now = latest.name_now;
        result.rename.planned_name = new_final_name;
        result.rename.names_ignore_case = rule != CaseRule::tells_case_apart;
        result.rename.changes_paths = changes_paths;
    }
    return result;
}

void end_forecast() {
    release_folder(&prefix.folder);
    forget_stored_names();
    latest = Latest{};
}

}  // namespace platform
