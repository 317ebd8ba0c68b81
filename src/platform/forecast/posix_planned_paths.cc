// Paths resolved through a table of renames (posix_planned_paths.h).
#include "platform/forecast/posix_planned_paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "platform/posix_directory.h"

namespace platform {
namespace {

// As many links as Linux follows in one lookup.
constexpr int link_limit = 40;

EntryId id_of(const struct stat& status) {
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

Lookup lookup_in(const EntryId& directory, const char* name, const PlannedRenames& plan) {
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
    const Lookup found = lookup_in(id_of(status), component, plan);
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

}  // namespace

Lookup planned_lookup(const EntryId& directory, const char* name, const PlannedRenames& plan) {
    return lookup_in(directory, name, plan);
}

int open_planned_path(int start_fd, const char* path, std::size_t length,
                      const PlannedRenames& plan) {
    int links_left = link_limit;
    return walk(start_fd, path, length, plan, &links_left);
}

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

}  // namespace platform
