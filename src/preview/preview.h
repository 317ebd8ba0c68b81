// lowren-preview: lowren's own main flow (option scan, usage text, rename
// pass) with a planning step in place of the rename. For each name the
// rename pass looks at, in its order, one line on standard output says
// what lowren would do with it; nothing is renamed and nothing created.
#pragma once

// Runs the pass over the final argument vector (`count` `arguments`) and
// writes its lines. Returns the exit status: 1 after the usage text, else
// companion_exit_status (report.h) of what the lines say. Ends the process
// with status 255 and a message of its own when memory runs out while it
// plans (the arguments are built by then).
int run_preview(int count, char** arguments);
