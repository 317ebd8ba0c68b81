// The renames planned so far by a program that plans instead of renaming
// (lowren-preview), as the forecasts of forecast.h ask about them. Every
// rename the pass asks for changes only the letter case of an entry's name
// within its directory, so each entry has one record, found by the
// directory's identity and the entry's name there, folded to lower case:
// the name it has now and every name planned for it fold alike.
//
// The records live until end_plan; the memory comes from args/memory.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "args/text_pool.h"
#include "platform/platform.h"

namespace platform {

struct PlannedRename {
    EntryId directory;  // the directory that holds the entry
    EntryId entry;
    // The name the entry has now (the name the system finds it by there)
    // and the name planned for it, both without separators and of one
    // length.
    const char* name_now = nullptr;
    const char* planned_name = nullptr;
    // The directory looks names up without regard to letter case: every
    // spelling of the name finds the entry, and a rename changes only the
    // case the name is stored in.
    bool names_ignore_case = false;
    // A directory or a link: a path through it may name something else
    // once it is renamed.
    bool changes_paths = false;
};

struct PlannedRenames {
    struct Record;
    Record* records = nullptr;
    std::size_t count = 0;
    std::size_t capacity = 0;
    // Chains of record numbers + 1 (0 ends a chain) by name and by entry.
    std::uint32_t* by_name = nullptr;
    std::uint32_t* by_entry = nullptr;
    std::size_t buckets = 0;  // a power of two, or 0 before the first record
    // The directories that hold a planned rename, open addressing.
    EntryId* directories = nullptr;
    bool* directory_used = nullptr;
    std::size_t directory_count = 0;
    std::size_t directory_slots = 0;
    // The names are copied into blocks that never move.
    TextPool names{std::size_t{64} * 1024};
    // How many of the planned renames may change what a path names.
    std::size_t path_changes = 0;
    // What the latest query found.
    mutable PlannedRename answer;
};

// Makes `plan` empty; end_plan releases what it holds.
void start_plan(PlannedRenames* plan);
void end_plan(PlannedRenames* plan);

// Plans `rename`, whose two names have one length: the entry it names gets
// `planned_name` in place of what it had. An entry planned before (in a
// directory that tells case apart the same entry by the same name now, in
// one that ignores case the same name in any case) keeps its record and
// name_now. False when memory ran out; the plan is then as it was.
// Invalidates the records returned before.
bool plan_rename(PlannedRenames* plan, const PlannedRename& rename);

// True when some rename in `directory` is planned.
//
// The three queries after this one answer with the plan's one
// PlannedRename, valid until the next query; the names it points at stay
// until end_plan.
bool holds_renames_in(const PlannedRenames& plan, const EntryId& directory);

// The planned entry of `directory` that `name` (`length` bytes) finds once
// the renames are made: the one whose planned name is `name`, byte for
// byte where the directory tells case apart, folded where it ignores case.
// nullptr when none.
const PlannedRename* planned_bearer(const PlannedRenames& plan, const EntryId& directory,
                                    const char* name, std::size_t length);

// The planned entry of a directory that tells case apart whose name now is
// `name`, byte for byte: once the renames are made `name` finds nothing
// there, unless planned_bearer finds another entry. nullptr when none.
const PlannedRename* planned_away(const PlannedRenames& plan, const EntryId& directory,
                                  const char* name, std::size_t length);

// The record of `entry`, whichever directory holds it, or nullptr. For
// systems whose entry identity holds for every spelling of a name.
const PlannedRename* planned_entry(const PlannedRenames& plan, const EntryId& entry);

}  // namespace platform
