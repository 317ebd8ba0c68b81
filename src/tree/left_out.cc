#include "tree/left_out.h"

#include <cstring>

#include "args/memory.h"
#include "names.h"
#include "tree/pattern.h"

namespace {

struct Marker {
    const char* folder;
    const char* entry;  // a pattern
};

constexpr Marker markers[] = {
    {"CVS", "Entries"},
    {"RCS", "*,v"},
    {"SCCS", "s.*"},
    {"_darcs", "format"},
};

// The marker of a version-control folder of the name `name`, or nullptr.
const Marker* marker_of(const char* name) {
    for (const Marker& marker : markers) {
        if (std::strcmp(marker.folder, name) == 0) return &marker;
    }
    return nullptr;
}

struct Search {
    const char* pattern;
    bool found;
};

bool look_at(void* context, const char* name, std::size_t /*length*/, platform::ListedName kind) {
    auto* search = static_cast<Search*>(context);
    if (kind == platform::ListedName::usable && pattern_matches(search->pattern, name)) {
        search->found = true;
    }
    return true;
}

}  // namespace

bool is_hidden(const char* name) { return name[0] == '.'; }

bool is_excluded(const char* name, const TreeOptions& options) {
    for (int i = 0; i < options.exclude_count; ++i) {
        if (pattern_matches(options.excludes[i], name)) return true;
    }
    return false;
}

bool is_version_control(const char* name, platform::Folder* folder) {
    const Marker* marker = marker_of(name);
    if (marker == nullptr) return false;
    Search search = {marker->entry, false};
    // Where the listing cannot be read to its end and showed no marker, the
    // walk goes on to say so, as of any other folder.
    platform::list_folder(folder, look_at, &search);
    return search.found;
}

namespace {

// Whether the options leave out the entry `name`, the last component of
// `path`, on a walk.
bool leaves_out(const char* path, const char* name, const TreeOptions& options) {
    if (is_excluded(name, options)) return true;
    if (options.all) return false;
    if (is_hidden(name)) return true;
    if (marker_of(name) == nullptr) return false;
    platform::Folder* folder = nullptr;
    if (platform::open_folder(path, &folder) != platform::FolderOpening::opened) return false;
    const bool kept = is_version_control(name, folder);
    platform::close_folder(folder);
    return kept;
}

}  // namespace

OnTheWay on_the_way(const char* path, std::size_t between, const TreeOptions& options) {
    const std::size_t length = std::strlen(path);
    auto* text = static_cast<char*>(allocate_block(length + 1));
    if (text == nullptr) return OnTheWay::out_of_memory;
    std::memcpy(text, path, length + 1);
    OnTheWay answer = OnTheWay::reached;
    // The components from the last one back: the PATH's own name, then the
    // folders between; "." names the folder it stands in.
    std::size_t names = 0;
    while (answer == OnTheWay::reached) {
        const std::size_t end = length_without_trailing_separators(text);
        text[end] = '\0';
        const std::size_t start = final_name_start(text);
        if (start == end) break;
        const char* name = text + start;
        if (std::strcmp(name, "..") == 0) break;
        if (std::strcmp(name, ".") != 0) {
            if (leaves_out(text, name, options)) answer = OnTheWay::left_out;
            if (names++ == between) break;
        }
        text[start] = '\0';
    }
    release_block(text);
    return answer;
}
