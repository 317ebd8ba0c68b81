// The entries a walk leaves out, neither renamed nor entered, because the
// options say so: hidden ones and the folders of version-control systems
// (unless -a), and those that match an --exclude pattern.
#pragma once

#include "platform/platform.h"
#include "tree/options.h"

// An entry whose name begins with ".": .git, .hg, .svn and the like too.
bool is_hidden(const char* name);

// Whether the entry's own name matches one of the --exclude patterns.
bool is_excluded(const char* name, const TreeOptions& options);

// Whether `folder`, open, is a version-control system's by its name and the
// marker it holds: CVS holding Entries, RCS holding a "*,v" file, SCCS
// holding an "s.*" file, _darcs holding format. Names alone are not enough,
// since upper-case folder names are common on FAT media.
bool is_version_control(const char* name, platform::Folder* folder);

enum class OnTheWay {
    reached,   // the other walk comes to it
    left_out,  // the other walk leaves out it or a folder between
    out_of_memory,
};

// Whether the walk of another PATH, which takes `path` in through
// `between` folders below its own, comes to it: the options leave out
// neither its own name nor the name of a folder between, as the text of
// `path` spells them. Where the text cannot tell (a ".." in it, or fewer
// components than the way holds folders) it is taken to be reached.
OnTheWay on_the_way(const char* path, std::size_t between, const TreeOptions& options);
