#include "tree/left_out.h"

#include <cstring>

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
    for (const Marker& marker : markers) {
        if (std::strcmp(marker.folder, name) != 0) continue;
        Search search = {marker.entry, false};
        // Where the listing cannot be read to its end and showed no marker,
        // the walk goes on to say so, as of any other folder.
        platform::list_folder(folder, look_at, &search);
        return search.found;
    }
    return false;
}
