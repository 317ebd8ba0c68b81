// The PATHs of lowren-tree: what part of each names an entry of its own,
// and which PATHs lie within another PATH given, to be walked only with it.
#pragma once

#include <cstddef>

struct PathParts {
    // The last component, [component_start, component_end), without the
    // separators that may follow it.
    std::size_t component_start;
    std::size_t component_end;
    // False where there is no last component ("/", a drive), or it is "."
    // or "..": the PATH is walked, and its folder is not renamed.
    bool names_an_entry;
};

PathParts split_path(const char* path);

enum class Survey { done, out_of_memory, too_many_open };

enum class Covering {
    none,         // walked on its own
    within,       // it lies within the folder another PATH walks
    same_folder,  // it walks the same folder as another PATH
};

struct Cover {
    Covering covering = Covering::none;
    // Within: the number of folders between the other PATH's folder and
    // this PATH's entry.
    std::size_t between = 0;
};

// Sets covers[i] for each PATH that another PATH's walk takes in: one that
// lies within the folder another PATH walks (on that PATH's file system,
// with `one_file_system`), or that walks the same folder as another PATH
// which renames no less (its own name too, or neither does) and, where both
// do as much, comes first. Nothing is renamed here; every PATH is looked up
// as written.
Survey survey_paths(char** paths, int count, bool one_file_system, Cover* covers);
