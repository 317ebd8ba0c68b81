// An in-memory tree that stands in for the folders of a walk (the section
// of platform/platform.h that lowren-tree's walk and its dry run use):
// folders opened one under another, listed in the order entries were added,
// asked for an entry's status, renamed, and forecast. It can ignore case
// (FAT-like: a change of case changes the stored name), refuse an opening,
// a listing or a rename of a chosen entry with a chosen answer, run out of
// descriptors past a chosen number of open folders, and logs every call so
// a test can check what was asked and in what order.
//
// Paths are "/"-separated and relative to the fake current folder, which
// is the tree's root; "." and ".." are understood, nothing else is special.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace fake_folders {

// Empties the tree, the log, the refusals and the limit. A tree that
// ignores case finds "FOO" under "foo" and keeps one of the two at most.
void reset(bool ignores_case = false);

void add_file(const std::string& path);
void add_directory(const std::string& path);
// A link whose target is `target`, path text relative to the link's folder
// ("DOC", "../DOC", "A/B"); it is never entered, and counts as a directory
// where the target is one.
void add_link(const std::string& path, const std::string& target);
// A directory that is the folder `same_as` once more (a bind mount): it is
// entered as that folder, with its identity.
void add_bind(const std::string& path, const std::string& same_as);
// The directory `path` is the root of another file system.
void mount(const std::string& path);

// From now on opening the directory `path` (from its parent or as path
// text) answers `opening`.
void refuse_opening(const std::string& path, platform::FolderOpening opening);
// Listing the folder `path` answers `listing` after handing over nothing.
void refuse_listing(const std::string& path, platform::Listing listing);
// Renaming the entry `path`, or forecasting its rename, answers `rename`.
void refuse_rename(const std::string& path, platform::EntryRename rename);
// At most `count` folders are open at once; opening one more answers
// too_many_open.
void limit_open_folders(std::size_t count);

// "path" for files, "path/" for directories, "path@" for links, in the
// order of a depth-first walk by the order entries were added.
std::vector<std::string> tree();

// Every call made, in order: "open P", "open P/N" (a subfolder),
// "parent P", "close P", "list P", "status P/N", "rename P/N -> NEW",
// "forecast P/N -> NEW", with P the folder's path by its names at the
// time ("." for the root).
const std::vector<std::string>& calls();
// The calls that begin with `kind` followed by a space, without it.
std::vector<std::string> calls_of(const std::string& kind);

// Folders opened and not closed.
std::size_t open_folders();

}  // namespace fake_folders
