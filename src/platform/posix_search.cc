// The POSIX directory search: lists the directory a pattern names with
// readdir, in the order the directory reports its entries, "." and ".."
// included, and yields the names that match the pattern's final part.
#include <dirent.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/wildcard.h"

namespace platform {
namespace {

DIR* open_search = nullptr;

// The final part of the open search's pattern with its runs of "*"
// collapsed: here when it fits, else in a block of its own.
char short_pattern[PATH_MAX];
char* long_pattern = nullptr;
const char* search_pattern = nullptr;

void close_search() {
    if (open_search != nullptr) closedir(open_search);
    open_search = nullptr;
    std::free(long_pattern);
    long_pattern = nullptr;
}

SearchResult next_matching_entry(const char** name) {
    while (const dirent* entry = readdir(open_search)) {
        if (wildcard_match(search_pattern, entry->d_name)) {
            *name = entry->d_name;
            return SearchResult::found;
        }
    }
    close_search();
    return SearchResult::none;
}

// Collapses `part` into short_pattern or a new block; false when memory ran
// out for the block.
bool keep_pattern(const char* part) {
    std::size_t length = std::strlen(part);
    char* room = short_pattern;
    if (length >= sizeof short_pattern) {
        long_pattern = static_cast<char*>(std::malloc(length + 1));
        if (long_pattern == nullptr) return false;
        room = long_pattern;
    }
    collapse_stars(part, room);
    search_pattern = room;
    return true;
}

}  // namespace

SearchResult first_match(const char* pattern, const char** name) {
    close_search();
    std::size_t directory_length = 0;
    if (search_directory_length(pattern, &directory_length) == 0) return SearchResult::none;
    char directory[PATH_MAX];
    if (directory_length >= sizeof directory) return SearchResult::none;
    std::memcpy(directory, pattern, directory_length);
    directory[directory_length] = '\0';

    if (!keep_pattern(pattern + directory_length)) return SearchResult::out_of_memory;
    open_search = opendir(directory_length != 0 ? directory : ".");
    if (open_search == nullptr) {
        bool out_of_memory = errno == ENOMEM;
        close_search();
        return out_of_memory ? SearchResult::out_of_memory : SearchResult::none;
    }
    return next_matching_entry(name);
}

SearchResult next_match(const char** name) {
    if (open_search == nullptr) return SearchResult::none;
    return next_matching_entry(name);
}

}  // namespace platform
