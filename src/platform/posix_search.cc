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

// The open search: from first_match until it yields no further match or
// the next search starts. lowren's calls name no search, so there is one.
struct Search {
    DIR* stream = nullptr;
    // The final part of its pattern with its runs of "*" collapsed: in
    // short_pattern when it fits, else in long_pattern, a block of its own.
    char short_pattern[PATH_MAX] = {};
    char* long_pattern = nullptr;
    const char* pattern = nullptr;
};
Search search;

void close_search() {
    if (search.stream != nullptr) closedir(search.stream);
    std::free(search.long_pattern);
    search.stream = nullptr;
    search.long_pattern = nullptr;
    search.pattern = nullptr;
}

SearchResult next_matching_entry(const char** name) {
    while (const dirent* entry = readdir(search.stream)) {
        if (wildcard_match(search.pattern, entry->d_name)) {
            *name = entry->d_name;
            return SearchResult::found;
        }
    }
    close_search();
    return SearchResult::none;
}

// Collapses `part` into the search's short pattern or a new block; false
// when memory ran out for the block.
bool keep_pattern(const char* part) {
    std::size_t length = std::strlen(part);
    char* room = search.short_pattern;
    if (length >= sizeof search.short_pattern) {
        search.long_pattern = static_cast<char*>(std::malloc(length + 1));
        if (search.long_pattern == nullptr) return false;
        room = search.long_pattern;
    }
    collapse_stars(part, room);
    search.pattern = room;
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
    search.stream = opendir(directory_length != 0 ? directory : ".");
    if (search.stream == nullptr) {
        bool out_of_memory = errno == ENOMEM;
        close_search();
        return out_of_memory ? SearchResult::out_of_memory : SearchResult::none;
    }
    return next_matching_entry(name);
}

SearchResult next_match(const char** name) {
    if (search.stream == nullptr) return SearchResult::none;
    return next_matching_entry(name);
}

}  // namespace platform
