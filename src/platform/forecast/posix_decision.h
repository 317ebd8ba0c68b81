// The one forecast of the POSIX layer: whether the rename of an entry of
// an open directory (posix_directory.h) would be made, would be refused
// (and for which fact), or cannot be known beforehand. lowren-preview's
// planning (posix_preview_forecast.cc) and lowren-tree's dry run
// (posix_folder.cc) both ask it, each handing in its own bookkeeping of the
// renames planned so far. It asks what the rename itself asks (the
// short-alias guard, the move that never replaces, the case rule) through
// the same descriptor, and what the kernel checks before it renames; the
// folder's facts once per folder, the entry's from one status call.
#pragma once

#include "platform/forecast/refusal_facts.h"
#include "platform/platform.h"
#include "platform/posix_directory.h"

namespace platform {

// What a folder shows of the refusals of a rename in it, learnt when a
// rename there is first forecast. The machine is taken to be quiet: nobody
// changes the folder's permissions during the run.
struct FolderFacts {
    bool known = false;
    dev_t device = 0;
    bool sticky = false;
    uid_t owner = 0;
    // Learnt in a sticky folder only: the process's effective user, and
    // whether it may act as any owner there.
    uid_t self = 0;
    bool acts_as_any_owner = false;
    bool read_only = false;
    // The kernel's answer to writing and searching the folder: 0, or its
    // errno.
    int write_error = 0;
    // EMFILE or ENFILE where no descriptor could be opened there: the case
    // rule's facts, which need descriptors of their own, were then not all
    // read.
    int descriptor_error = 0;
    FolderRefusals refusals;
};

// Whether a folder that ignores case stores a name byte for byte now.
enum class Stored { yes, no, unknown, out_of_memory };

// What the renames planned so far make of a final name of the folder.
enum class PlannedName {
    as_found,  // the folder answers, by `PlanAnswer::name`
    nothing,   // it finds nothing once the planned renames were made
    planned,   // it finds a planned entry, stored as `PlanAnswer::stored_as`
};

struct PlanAnswer {
    PlannedName kind = PlannedName::as_found;
    const char* name = nullptr;       // as_found: the name to ask the system for
    const char* stored_as = nullptr;  // planned: its planned name; nullptr for another entry
};

// A forecast's own bookkeeping of its plan, as the decision asks it.
struct PlanView {
    PlanAnswer (*lookup)(const void* context, const char* name);
    // For an entry found by its new name where case is ignored: whether
    // the folder stores that name so already.
    Stored (*stores)(const void* context, const char* name);
    const void* context;
};

// The entry whose rename is forecast.
struct ForecastEntry {
    const char* name;  // its final name as the rename is given it
    EntryFacts facts;
    bool link_as_folder;  // a link named with a trailing separator
};

// What the exclusive move would find at the new name.
enum class NewName {
    free,
    taken_by_another,
    taken_by_itself,  // the entry itself, where the folder ignores case
    stored_so,        // the entry itself, already stored under the new name
    out_of_memory,    // whether it is stored so could not be told
};

// Every fact the decision weighs, gathered from the system by
// decide_rename (or set by a test).
struct RenameFacts {
    bool driver_damages_medium = false;  // fusefat
    bool short_alias = false;            // the old name may be an 8.3 alias
    FolderFacts folder;
    NewName target = NewName::free;
    bool link_as_folder = false;
    EntryFacts entry;
    // The folder ignores case and changes it in two steps; whether a
    // temporary name is free there is asked only then.
    bool two_renames = false;
    bool temporary_name_free = true;
};

// The decision itself, from the facts alone: in the order the kernel
// checks a rename (posix_decision.cc says it).
EntryRename decide(const RenameFacts& facts);

// What rename_in_directory(directory, entry.name, to) would come to once
// the renames `plan` holds were made; `to` is the final new name, no
// separators. Gathers the facts, then decide().
EntryRename decide_rename(OpenDirectory* directory, FolderFacts* folder, const ForecastEntry& entry,
                          const char* to, const PlanView& plan);

// What a new name that the rename found taken comes to: another entry's,
// unless the case rule's facts could not be read for want of descriptors.
EntryRename clash_of(OpenDirectory* directory, FolderFacts* folder);

// The fact behind a refusal of the rename of `from` in the directory that
// the system answered with `error`.
EntryRename refusal_of(OpenDirectory* directory, FolderFacts* folder, const char* from, int error);

}  // namespace platform
