// lowren-tree --undo[=JOURNAL]: the renames of a run put back, newest
// first, each only where the name it gave still holds the entry it renamed,
// never onto another entry. Without JOURNAL, the newest run of the state
// folder that is not undone yet: a run is undone by an undo that is itself
// not undone, so a second --undo goes to the run before, and an undo of an
// undo gives the run back.
#pragma once

#include "report.h"
#include "tree/options.h"

// Undoes the run; each entry's verdict goes into `tally`. Returns the exit
// status: 1 where no journal could be taken or it was refused (nothing
// renamed), else that of the tally.
int undo_run(const TreeOptions& options, Tally* tally);

// The usage error of --undo given with PATHs.
void write_undo_with_path();
