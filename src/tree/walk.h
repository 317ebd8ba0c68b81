// The walk of lowren-tree: each PATH's tree depth first, through the open
// folders of the platform layer, every entry renamed by the name rules
// after the entries inside it, but for those the options leave out.
#pragma once

#include "report.h"
#include "tree/options.h"

enum class WalkEnd {
    finished,  // every PATH was walked to its end
    stopped,   // out of memory or past the descriptor limit; a message said what was not done
};

// The exit status after a walk that stopped.
inline constexpr int stopped_status = 1;

// Walks `paths[0..count)` in order, PATHs within another PATH given only
// with it; the verdict of each entry goes into `tally`.
WalkEnd walk_paths(char** paths, int count, const TreeOptions& options, Tally* tally);

// Takes each entry that the list `file` ("-": standard input) holds, in
// turn, alone: renamed by the rules, a folder too, but not walked. A list
// that cannot be opened or read, an empty name in it, or out of memory
// stops the run with a message that says where.
WalkEnd walk_list(const char* file, const TreeOptions& options, Tally* tally);
