// The POSIX directory search: lists the directory a pattern names with
// readdir, in the order the directory reports its entries, "." and ".."
// included, and yields the names that match the pattern's final part.
#include <dirent.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/platform.h"
#include "platform/wildcard.h"

namespace platform {
namespace {

DIR* open_search = nullptr;
const char* search_pattern = nullptr;  // the part after the directory

void close_search() {
    if (open_search != nullptr) closedir(open_search);
    open_search = nullptr;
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

}  // namespace

SearchResult first_match(const char* pattern, const char** name) {
    close_search();
    std::size_t directory_length = 0;
    if (search_directory_length(pattern, &directory_length) == 0) return SearchResult::none;
    char directory[PATH_MAX];
    if (directory_length >= sizeof directory) return SearchResult::none;
    std::memcpy(directory, pattern, directory_length);
    directory[directory_length] = '\0';

    open_search = opendir(directory_length != 0 ? directory : ".");
    if (open_search == nullptr) {
        return errno == ENOMEM ? SearchResult::out_of_memory : SearchResult::none;
    }
    search_pattern = pattern + directory_length;
    return next_matching_entry(name);
}

SearchResult next_match(const char** name) {
    if (open_search == nullptr) return SearchResult::none;
    return next_matching_entry(name);
}

}  // namespace platform
