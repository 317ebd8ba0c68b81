// The walk keeps one level per folder it is in, from the folder that holds
// the PATH (or the PATH's own folder) down to the deepest one: the folder
// held open, its names read once and put in the order lowren gives a
// pattern's matches, and the entry it is at. An entry that is a folder of
// its own is entered before it is renamed, so that its entries are renamed
// first, through its own descriptor. Memory holds the names of the folders
// on the way down, no more: it grows with the depth and the largest folder;
// with several workers, also those of the folders parked until the
// subtrees their renames wait for have ended.
#include "tree/walk.h"

#include <cstdint>
#include <cstring>

#include "args/argument_list.h"
#include "args/match_order.h"
#include "args/memory.h"
#include "names.h"
#include "platform/forecast/planned_renames.h"
#include "platform/platform.h"
#include "platform/threads.h"
#include "platform/tree_state.h"
#include "tree/journal.h"
#include "tree/left_out.h"
#include "tree/list.h"
#include "tree/messages.h"
#include "tree/ordered_output.h"
#include "tree/paths.h"
#include "tree/workers.h"

namespace {

constexpr std::size_t nobody = SIZE_MAX;

// ---- A folder's names ----

struct Names {
    char* bytes;  // the names one after the other, each with its NUL
    std::size_t used;
    std::size_t room;
    std::size_t count;
    std::size_t longest;
    char** order;  // the names in the order they are visited
};

void release_names(Names* names) {
    release_block(names->bytes);
    release_block(names->order);
    *names = Names{};
}

bool add_name(Names* names, const char* name, std::size_t length) {
    if (!grow_block(&names->bytes, &names->room, names->used + length + 1, 4096)) return false;
    std::memcpy(names->bytes + names->used, name, length);
    names->bytes[names->used + length] = '\0';
    names->used += length + 1;
    ++names->count;
    if (length > names->longest) names->longest = length;
    return true;
}

// Puts the names in the order lowren's expansion sorts a pattern's matches,
// from the order the system listed them in; false when memory ran out.
bool order_names(Names* names) {
    if (names->count == 0) return true;
    names->order = static_cast<char**>(allocate_block(names->count * sizeof(char*)));
    if (names->order == nullptr) return false;
    char* name = names->bytes;
    for (std::size_t i = 0; i < names->count; ++i) {
        names->order[i] = name;
        name += std::strlen(name) + 1;
    }
    return order_matches(names->order, names->count);
}

// ---- What a dry run has planned in one folder ----
// New names differ from the old ones only in letter case, so a rename can
// only meet the names of its own tie class (names equal without regard to
// case), which stand side by side in the order of visits; and every member
// of a class aims at one of two names, the lower-case one or, for a
// capitalised directory, that with its first byte raised.

struct TieClass {
    std::size_t end;  // one past its last entry; 0 before the first class
    bool capital_differs;
    std::size_t holder[2];  // the entry planned to have each name, or nobody
    bool listed[2];         // whether an entry was listed with that name
};

enum Aim { lower_name = 0, capital_name = 1 };

// Enters the tie class of entry `index` when it begins there.
void enter_tie_class(TieClass* tie, const Names& names, std::size_t index, char* scratch) {
    if (index < tie->end) return;
    std::size_t end = index + 1;
    while (end < names.count && compare_names(names.order[end], names.order[index]) == 0) ++end;
    *tie = TieClass{};
    tie->end = end;
    tie->holder[lower_name] = tie->holder[capital_name] = nobody;
    lower_final_name(names.order[index], scratch);
    const char first = scratch[0];
    const char raised = upper_byte(first);
    tie->capital_differs = raised != first;
    for (std::size_t i = index; i < end; ++i) {
        const char* name = names.order[i];
        // Every member folds to `scratch`: it is the lower-case name when
        // it holds no capital, the capital one when only its first byte is.
        lower_final_name(name, scratch);
        if (std::strcmp(scratch, name) == 0) {
            tie->holder[lower_name] = i;
            tie->listed[lower_name] = true;
        } else if (tie->capital_differs && name[0] == raised &&
                   std::strcmp(scratch + 1, name + 1) == 0) {
            tie->holder[capital_name] = i;
            tie->listed[capital_name] = true;
        }
    }
}

Aim aim_of(const TieClass& tie, const char* new_name) {
    return tie.capital_differs && new_name[0] != lower_byte(new_name[0]) ? capital_name
                                                                         : lower_name;
}

platform::PlannedTarget planned_target(const TieClass& tie, std::size_t index,
                                       const char* new_name) {
    const Aim aim = aim_of(tie, new_name);
    const std::size_t holder = tie.holder[aim];
    if (holder != nobody && holder != index) return platform::PlannedTarget::held_by_another;
    if (holder == nobody && tie.listed[aim]) return platform::PlannedTarget::freed;
    return platform::PlannedTarget::as_found;
}

void plan_rename(TieClass* tie, std::size_t index, const char* new_name) {
    for (std::size_t& holder : tie->holder) {
        if (holder == index) holder = nobody;
    }
    tie->holder[aim_of(*tie, new_name)] = index;
}

// ---- The PATHs a dry run planned to rename ----
// The run renames a PATH's own entry before it walks the next PATH, so a
// PATH given again names nothing there where the folder tells case apart.
// The dry run keeps each such rename it planned, by the folder's identity
// and the entry's old name, to say so as the run does.

struct PlannedPaths {
    Names names;                 // the old names, in the order planned
    platform::EntryId* folders;  // the folder of each
    std::size_t room;
};

bool plan_path(PlannedPaths* planned, const platform::EntryId& folder, const char* name) {
    if (!grow_block(&planned->folders, &planned->room, planned->names.count + 1, 16)) return false;
    planned->folders[planned->names.count] = folder;
    return add_name(&planned->names, name, std::strlen(name));
}

bool planned_away(const PlannedPaths& planned, const platform::EntryId& folder, const char* name,
                  std::size_t length) {
    const char* old = planned.names.bytes;
    for (std::size_t i = 0; i < planned.names.count; ++i) {
        const std::size_t old_length = std::strlen(old);
        if (planned.folders[i] == folder && old_length == length &&
            std::memcmp(old, name, length) == 0) {
            return true;
        }
        old += old_length + 1;
    }
    return false;
}

void release_planned_paths(PlannedPaths* planned) {
    release_names(&planned->names);
    release_block(planned->folders);
    *planned = PlannedPaths{};
}

// ---- The walk ----

struct Subtree;

// The run's renames that may change what a path names, each entered from
// its new name to its old one: a link is judged by its target as it was
// before the run renamed anything. Such a rename and its record are made
// under the shared side of `renaming`, so that the renames of different
// workers overlap, the record entered under `entering`; a link is looked
// up under the exclusive side, when no such rename is half made, so that
// no worker sees the one without the other.
struct MadeRenames {
    platform::PlannedRenames plan;
    platform::SharedMutex renaming;
    platform::Mutex entering;
};

struct Waits;

// What a folder's rename waits for: the end of its subtree on another
// worker, or of a folder whose own renames wait in turn. Under the
// workers' lock.
struct Awaited {
    bool done;
    WalkEnd end;
    Tally tally;    // the verdicts below
    Waits* waiter;  // the renames that wait for it; nullptr: a walk's top
    // What holds it, let go of after it by whoever takes its end: a subtree,
    // a parked folder, or neither.
    Subtree* subtree;
    Waits* parked;
};

// An entry whose rename waits for an entry before it in its folder, whose
// subtree another worker walks: the folder's renames keep their order.
struct Deferred {
    std::size_t index;
    platform::NameFacts facts;
    platform::EntryIdentity identity;
    Awaited* awaited;   // what this entry's own rename waits for, or nullptr
    bool settles;       // false for a mount point, which is not renamed
    OutputPart* lines;  // where the lines of its rename go
};

struct Level {
    platform::Folder* folder;
    Names names;
    std::size_t next;         // the entry visited next
    std::size_t path_length;  // the folder's path as the lines spell it
    // The PATH as given, where the level's one entry is the PATH's own last
    // component; else nullptr.
    const char* given;
    // The folder as an entry of the level above.
    platform::NameFacts facts;
    platform::EntryIdentity identity;
    bool renames_itself;  // false for a mount point
    TieClass tie;
    JournalFolderMark journal;  // the folder's record in the journal
    Waits* waits;               // with several workers, from the first rename that waits
};

// The renames of one folder that wait, [first, count) of them. While the
// walk that reads the folder holds it, that walk renames them; once it has
// visited every entry it parks the folder here, and whoever ends what the
// first of them waits for renames them (the one that takes `settling`).
struct Waits {
    Deferred* deferred;
    std::size_t first;
    std::size_t count;
    std::size_t room;
    bool parked;              // under the workers' lock
    bool settling;            // under the workers' lock
    std::atomic<bool>* news;  // the holding walk's: one of them may be ready
    // Once parked: the folder, its path as the lines spell it, the verdicts
    // and end of its renames, and what its end finishes.
    Level level;
    char* path;
    Tally tally;
    WalkEnd end;
    Awaited* finishes;
    Awaited own;  // what the folder above awaits, for a folder it holds
};

struct Walk {
    const TreeOptions* options;
    Tally* tally;
    Level* levels;
    std::size_t depth;
    std::size_t room;
    // The path of the deepest folder as the lines spell it, with room after
    // it for an entry's path and the same with the entry's new name; and a
    // second such buffer, for the renames of a folder above.
    char* path;
    std::size_t path_room;
    char* spare;
    std::size_t spare_room;
    // The PATH as given, and whether the first level is the folder that
    // holds its last component, the one entry that level visits.
    const char* given;
    bool starts_at_entry;
    std::uint64_t device;  // the file system of the PATH's own folder
    bool journal;          // each rename is recorded in the journal first
    // Each PATH taken alone, a folder renamed but not entered (the entries
    // of a list).
    bool alone;
    PlannedPaths planned_paths;  // a dry run's renames of the PATHs' own entries
    PlannedPaths* planned;       // where they are kept: the first walk's
    MadeRenames* made;           // every worker's
    bool out_of_memory;          // the record of a rename could not be kept
    // With several workers: who takes subtrees, where the lines go, and for
    // a subtree's walk the folders above it, which it must not enter again.
    Workers* workers;
    OrderedOutput* output;
    HeldLines* lines;
    const platform::EntryId* above;
    std::size_t above_count;
    // What the end of the walk's first folder finishes, once the walk has
    // parked that folder (`top_parked`) rather than closed it.
    Awaited* finishes;
    bool top_parked;
};

// Set where a rename that waits in one of this thread's walk's folders may
// have come to its turn.
thread_local std::atomic<bool> news{false};

thread_local char new_name[platform::max_name_length + 1];
thread_local char scratch[platform::max_name_length + 1];

bool ensure_path_room(Walk* walk, std::size_t room) {
    return grow_block(&walk->path, &walk->path_room, room, 1024);
}

// An entry's path as the lines spell it, in walk->path: the path of its
// folder and its name, or for the PATH's own last component the PATH as
// given. The name stands at [name_start, name_end).
struct Spelled {
    const char* text;
    std::size_t length;
    std::size_t name_start;
    std::size_t name_end;
};

Spelled spell_entry(Walk* walk, const Level& level, const char* name) {
    Spelled spelled = {};
    const std::size_t length = std::strlen(name);
    char* path = walk->path;
    if (level.given != nullptr) {
        spelled.length = std::strlen(level.given);
        std::memcpy(path, level.given, spelled.length + 1);
        spelled.name_start = final_name_start(level.given);
        spelled.name_end = spelled.name_start + length;
    } else {
        std::size_t at = level.path_length;
        if (at > 0 && !ends_in_separator(path, at)) path[at++] = separator_bytes[0];
        std::memcpy(path + at, name, length + 1);
        spelled.name_start = at;
        spelled.name_end = at + length;
        spelled.length = at + length;
    }
    spelled.text = path;
    return spelled;
}

// The same path with the entry's new name, after the one `old` spells.
const char* spell_new_name(Walk* walk, const Spelled& old, const char* name) {
    char* text = walk->path + old.length + 1;
    std::memcpy(text, old.text, old.name_start);
    char* end = text + old.name_start;
    for (const char* byte = name; *byte != '\0'; ++byte) *end++ = *byte;
    std::memcpy(end, old.text + old.name_end, old.length - old.name_end + 1);
    return text;
}

void left_alone(Walk* walk, const char* name, LeftAlone why) {
    say_left_alone(name, why);
    count_verdict(walk->tally, Verdict::left_alone);
}

// Whether the walk goes on after an entry.
enum class Settled { go_on, stop };

// Says where the walk stops and what it leaves as it is.
void stopped(const Walk& walk, const char* name, Stop why) {
    say_stopped(name, why, walk.alone ? Unfinished::list : Unfinished::walk);
}

// Keeps the rename the run just made of `name` (not a regular file) to
// new_name in the level's folder, where a path through it now names
// something else: where the folder tells case apart.
bool remember_rename(Walk* walk, const Level& level, const char* name,
                     const platform::NameFacts& facts) {
    if (!platform::tells_case_apart(level.folder)) return true;
    platform::PlannedRename made;
    made.directory = platform::folder_id(level.folder);
    made.entry = facts.entry;
    made.name_now = new_name;
    made.planned_name = name;
    made.changes_paths = true;
    platform::Locked entering(walk->made->entering);
    return platform::plan_rename(&walk->made->plan, made);
}

// The status of the entry `name` of the level: for a dry run the one its
// forecast asks too; for the run with links judged as they were before it
// renamed anything.
// Where a journal is kept, `identity` is who the entry is, from the same
// query; a link (identity kind 3) is then judged as found, as without one.
platform::NameFacts status_of(Walk* walk, Level* level, const char* name,
                              platform::EntryIdentity* identity) {
    if (walk->options->dry_run) return platform::forecast_entry_status(level->folder, name);
    platform::NameFacts facts =
        walk->journal ? platform::entry_status_and_identity(level->folder, name, identity)
                      : platform::entry_status(level->folder, name);
    if (!facts.link) return facts;
    platform::ExclusivelyLocked held(walk->made->renaming);
    if (walk->made->plan.path_changes == 0) {
        return walk->journal ? platform::entry_status_and_identity(level->folder, name, identity)
                             : platform::entry_status(level->folder, name);
    }
    return platform::entry_status_as_found(level->folder, name, walk->made->plan);
}

enum class Recorded { done, stop };

// The run's rename of the entry `name` of `level`, recorded in the journal
// first and its outcome after, where one is kept; a rename that may change
// what a path names is kept (`*kept` false when memory ran out for it).
// Each rename's records stand alone, so a regular file is renamed outside
// any lock; any other entry is renamed and kept under the shared side of
// the lock that a link is looked up under.
Recorded rename_entry_of(Walk* walk, Level* level, const Spelled& old, const char* name,
                         const platform::NameFacts& facts, const platform::EntryIdentity& identity,
                         platform::TemporaryName* left_as, bool* kept,
                         platform::EntryRename* result) {
    *kept = true;
    const Unfinished rest = walk->alone ? Unfinished::list : Unfinished::walk;
    JournalTicket ticket;
    if (walk->journal && journal_rename(level->folder,
                                        old.text,
                                        old.name_start,
                                        &level->journal,
                                        identity,
                                        name,
                                        new_name,
                                        &ticket) == JournalStep::failed) {
        say_journal_failed(old.text, false, rest);
        return Recorded::stop;
    }
    if (facts.regular_file) {
        *result = platform::rename_in_folder(
            level->folder, name, new_name, facts, journal_watch(&ticket), left_as);
    } else {
        platform::SharedLocked held(walk->made->renaming);
        *result = platform::rename_in_folder(
            level->folder, name, new_name, facts, journal_watch(&ticket), left_as);
        if (*result == platform::EntryRename::done) {
            *kept = remember_rename(walk, *level, name, facts);
        }
    }
    if (journal_outcome(ticket, outcome_of(*result)) == JournalStep::failed) {
        say_journal_failed(old.text, *result == platform::EntryRename::done, rest);
        return Recorded::stop;
    }
    return Recorded::done;
}

// Renames the entry `index` of `level` by the rules, or with -n
// says what its rename would do; each rename recorded in the journal first
// and its outcome after. `identity` is who the entry is, where a journal is
// kept.
Settled settle_entry(Walk* walk, Level* level, std::size_t index, const platform::NameFacts& facts,
                     const platform::EntryIdentity& identity) {
    const char* name = level->names.order[index];
    const bool is_directory = facts.status == platform::NameStatus::directory;
    const NameRule rule = apply_name_rules(name, is_directory, walk->options->rules, new_name);
    if (std::strcmp(new_name, name) == 0) return Settled::go_on;
    const Spelled old = spell_entry(walk, *level, name);
    if (rule != NameRule::rename) {
        if (walk->options->verbose) {
            say_passed_over(old.text,
                            rule == NameRule::protected_name ? PassedOver::protected_name
                                                             : PassedOver::directory_not_asked);
        }
        return Settled::go_on;
    }
    platform::EntryRename result;
    platform::TemporaryName left_as;
    bool kept = true;
    if (walk->options->dry_run) {
        enter_tie_class(&level->tie, level->names, index, scratch);
        result = platform::forecast_rename_in_folder(
            level->folder, name, new_name, facts, planned_target(level->tie, index, new_name));
        if (result == platform::EntryRename::done) plan_rename(&level->tie, index, new_name);
        if (result == platform::EntryRename::done && level->given != nullptr &&
            !plan_path(walk->planned, platform::folder_id(level->folder), name)) {
            result = platform::EntryRename::out_of_memory;
        }
    } else {
        if (rename_entry_of(walk, level, old, name, facts, identity, &left_as, &kept, &result) ==
            Recorded::stop) {
            return Settled::stop;
        }
    }
    if (result == platform::EntryRename::done) {
        count_renamed();
        const char* renamed = spell_new_name(walk, old, new_name);
        if (walk->options->dry_run || walk->options->verbose) say_renamed(old.text, renamed);
        if (!kept) {
            // The entry stays renamed; the walk stops after it.
            walk->out_of_memory = true;
            stopped(*walk, renamed, Stop::out_of_memory);
        }
        return Settled::go_on;
    }
    count_verdict(walk->tally, say_not_renamed(old.text, new_name, left_as.text, result));
    return Settled::go_on;
}

bool take_name(void* context, const char* name, std::size_t length, platform::ListedName kind);

enum class Entering {
    entered,    // a level more: its entries come first
    settle_it,  // not entered: rename it by the rules now
    leave_it,   // not entered, and not to be renamed either
    stop,       // the walk cannot go on
};

Entering stop_at(const Walk& walk, const char* name, Stop why) {
    stopped(walk, name, why);
    return Entering::stop;
}

// Makes `folder` the deepest level, with its names read and ordered;
// `spelled` is its path as the lines spell it.
Entering push_folder(Walk* walk, platform::Folder* folder, const Spelled& spelled,
                     const platform::NameFacts& facts, const platform::EntryIdentity& identity,
                     bool renames_itself) {
    if (!grow_block(&walk->levels, &walk->room, walk->depth + 1, 16)) {
        platform::close_folder(folder);
        return stop_at(*walk, spelled.text, Stop::out_of_memory);
    }
    Level* level = &walk->levels[walk->depth++];
    *level = Level{};
    count_open_folder(1);
    level->folder = folder;
    level->facts = facts;
    level->identity = identity;
    level->renames_itself = renames_itself;
    level->path_length = spelled.length;
    switch (platform::list_folder(folder, take_name, walk)) {
        case platform::Listing::complete: break;
        case platform::Listing::unreadable:
            // A listing read in part leaves every entry alone.
            release_names(&level->names);
            left_alone(walk, walk->path, LeftAlone::unreadable);
            return Entering::entered;
        case platform::Listing::too_many_open:
            return stop_at(*walk, walk->path, Stop::too_many_open);
        case platform::Listing::out_of_memory:
            return stop_at(*walk, walk->path, Stop::out_of_memory);
    }
    // Room for the longest entry's path, twice: with its old and new name.
    const std::size_t entry_path = level->path_length + 1 + level->names.longest + 1;
    if (!order_names(&level->names) || !ensure_path_room(walk, 2 * entry_path)) {
        return stop_at(*walk, walk->path, Stop::out_of_memory);
    }
    return Entering::entered;
}

// Takes one listed name into the deepest level's names.
bool take_name(void* context, const char* name, std::size_t length, platform::ListedName kind) {
    auto* walk = static_cast<Walk*>(context);
    Level* level = &walk->levels[walk->depth - 1];
    if (kind == platform::ListedName::usable && length <= platform::max_name_length) {
        return add_name(&level->names, name, length);
    }
    if (!ensure_path_room(walk, level->path_length + length + 2)) return false;
    const Spelled spelled = spell_entry(walk, *level, name);
    left_alone(walk,
               spelled.text,
               kind == platform::ListedName::no_exact_form ? LeftAlone::no_exact_form
                                                           : LeftAlone::too_long);
    walk->path[level->path_length] = '\0';
    return true;
}

bool is_ancestor(const Walk& walk, const platform::EntryId& id) {
    for (std::size_t k = 0; k < walk.above_count; ++k) {
        if (walk.above[k] == id) return true;
    }
    for (std::size_t k = 0; k < walk.depth; ++k) {
        if (platform::folder_id(walk.levels[k].folder) == id) return true;
    }
    return false;
}

enum class HandOff {
    handed_off,     // another worker walks it
    walk_it,        // nobody idle, or no room: this worker walks it
    out_of_memory,  // the walk stops
};
HandOff hand_off_subtree(Walk* walk, platform::Folder* folder, const Spelled& spelled,
                         const platform::NameFacts& facts, const platform::EntryIdentity& identity,
                         bool renames_itself);

// Enters the entry `name` of the deepest level, a directory, where it is a
// folder of its own.
Entering enter_folder(Walk* walk, const char* name, const platform::NameFacts& facts,
                      const platform::EntryIdentity& identity) {
    Level* parent = &walk->levels[walk->depth - 1];
    const Spelled spelled = spell_entry(walk, *parent, name);
    platform::Folder* folder = nullptr;
    switch (platform::open_subfolder(parent->folder, name, &folder)) {
        case platform::FolderOpening::opened: break;
        // A link to a directory is renamed by the rule for directories, and
        // never followed.
        case platform::FolderOpening::not_a_folder: return Entering::settle_it;
        case platform::FolderOpening::missing:
            left_alone(walk, spelled.text, LeftAlone::vanished);
            return Entering::leave_it;
        case platform::FolderOpening::refused:
            left_alone(walk, spelled.text, LeftAlone::not_entered);
            return Entering::settle_it;
        case platform::FolderOpening::too_long:
            left_alone(walk, spelled.text, LeftAlone::too_long);
            return Entering::settle_it;
        case platform::FolderOpening::too_many_open:
            return stop_at(*walk, spelled.text, Stop::too_many_open);
        case platform::FolderOpening::out_of_memory:
            return stop_at(*walk, spelled.text, Stop::out_of_memory);
    }
    const bool is_path_folder = walk->depth == 1 && walk->starts_at_entry;
    if (!is_path_folder && !walk->options->all && is_version_control(name, folder)) {
        platform::close_folder(folder);
        if (walk->options->verbose) say_passed_over(spelled.text, PassedOver::version_control);
        return Entering::leave_it;
    }
    const platform::EntryId id = platform::folder_id(folder);
    // The root of another file system: walked (unless -x), never renamed.
    const bool mount_point = id.device != platform::folder_id(parent->folder).device;
    if (is_path_folder) walk->device = id.device;
    if (walk->alone) {
        platform::close_folder(folder);
        if (!mount_point) return Entering::settle_it;
        if (walk->options->verbose) say_passed_over(spelled.text, PassedOver::mount_point);
        return Entering::leave_it;
    }
    if (walk->options->one_file_system && id.device != walk->device) {
        platform::close_folder(folder);
        if (walk->options->verbose) say_passed_over(spelled.text, PassedOver::other_file_system);
        return Entering::leave_it;
    }
    if (is_ancestor(*walk, id)) {
        platform::close_folder(folder);
        left_alone(walk, spelled.text, LeftAlone::loop);
        return Entering::leave_it;
    }
    if (mount_point && walk->options->verbose) {
        say_passed_over(spelled.text, PassedOver::mount_point);
    }
    switch (hand_off_subtree(walk, folder, spelled, facts, identity, !mount_point)) {
        case HandOff::handed_off: return Entering::leave_it;
        case HandOff::walk_it: break;
        case HandOff::out_of_memory:
            platform::close_folder(folder);
            return stop_at(*walk, spelled.text, Stop::out_of_memory);
    }
    return push_folder(walk, folder, spelled, facts, identity, !mount_point);
}

// Whether the options leave the entry `name` of `level` out, neither
// renamed nor entered, by its name: with -v, a line says so. A PATH's own
// entry is hidden from no one.
bool leaves_out(Walk* walk, const Level& level, const char* name, bool is_path) {
    PassedOver why = PassedOver::excluded;
    if (!is_path && !walk->options->all && is_hidden(name)) {
        why = PassedOver::hidden;
    } else if (!is_excluded(name, *walk->options)) {
        return false;
    }
    if (walk->options->verbose) say_passed_over(spell_entry(walk, level, name).text, why);
    return true;
}

void release_waits(Waits* waits);

// Closes a level whose renames are all made.
void close_level(Level* level) {
    release_waits(level->waits);
    level->waits = nullptr;
    platform::close_folder(level->folder);
    count_open_folder(-1);
    release_names(&level->names);
}

// ---- Renames in their turn ----
// With several workers a folder's entry can wait for its subtree on another
// worker; the entries after it then wait for it in turn, each with a part
// of the lines kept for it. A folder whose entries are all visited while
// some still wait is parked: its walk goes on, and whoever ends the subtree
// the first of them waits for renames them, and the folder itself after.

Waits* new_waits() {
    auto* waits = static_cast<Waits*>(allocate_block(sizeof(Waits)));
    if (waits == nullptr) return nullptr;
    *waits = Waits{};
    waits->news = &news;
    return waits;
}

void release_waits(Waits* waits) {
    if (waits == nullptr) return;
    release_block(waits->deferred);
    release_block(waits->path);
    release_block(waits);
}

bool waits(const Level& level) {
    return level.waits != nullptr && level.waits->first < level.waits->count;
}

// Keeps `deferred` at the end of the level's renames that wait, with a part
// of the lines of its own; false when memory ran out, and nothing kept.
bool defer_rename(Walk* walk, Level* level, const Deferred& deferred) {
    if (level->waits == nullptr) level->waits = new_waits();
    Waits* waits = level->waits;
    if (waits == nullptr) return false;
    if (!grow_block(&waits->deferred, &waits->room, waits->count + 1, 16)) return false;
    OutputPart* lines = walk->output->add_part(walk->lines->part(), walk->lines);
    if (lines == nullptr) return false;
    Deferred* kept = &waits->deferred[waits->count++];
    *kept = deferred;
    kept->lines = lines;
    return true;
}

void release_subtree(Subtree* subtree);

// After what an entry waited for has ended: its verdicts count as the
// walk's own, and what held it is let go of.
WalkEnd take_awaited(Walk* walk, Awaited* awaited) {
    if (awaited->tally.left_alone) count_verdict(walk->tally, Verdict::left_alone);
    if (awaited->tally.unknowable) count_verdict(walk->tally, Verdict::unknowable);
    const WalkEnd end = awaited->end;
    // Each holds `awaited` itself.
    Subtree* subtree = awaited->subtree;
    Waits* parked = awaited->parked;
    if (subtree != nullptr) release_subtree(subtree);
    if (parked != nullptr) release_waits(parked);
    return end;
}

// Whether the first rename that waits may be made now. Where not, the one
// that renames a parked folder's entries lets go of them, under the same
// lock as the end it waits for is told under.
bool turn_has_come(Walk* walk, Waits* waits) {
    const Awaited* awaited = waits->deferred[waits->first].awaited;
    if (awaited == nullptr) return true;
    platform::Locked held(walk->workers->lock());
    if (awaited->done) return true;
    if (waits->parked) waits->settling = false;
    return false;
}

// Renames the entries of `level` that wait, in order, as long as their turn
// has come; `*all` tells whether none waits any more (for a parked folder,
// where some do, another may take them over at once). Only a walk with
// workers, whose lines are held, defers a rename.
WalkEnd settle_waiting(Walk* walk, Level* level, bool* all) {
    Waits* waits = level->waits;
    WalkEnd end = WalkEnd::finished;
    *all = true;
    while (waits != nullptr && waits->first < waits->count) {
        if (!turn_has_come(walk, waits)) {
            *all = false;
            break;
        }
        Deferred* deferred = &waits->deferred[waits->first];
        if (deferred->awaited != nullptr) {
            if (take_awaited(walk, deferred->awaited) == WalkEnd::stopped) end = WalkEnd::stopped;
            deferred->awaited = nullptr;
        }
        ++waits->first;
        OutputPart* lines = walk->lines->part();
        walk->lines->move_to(deferred->lines);
        if (end == WalkEnd::finished && deferred->settles && !stop_requested()) {
            if (settle_entry(walk, level, deferred->index, deferred->facts, deferred->identity) ==
                    Settled::stop ||
                walk->out_of_memory) {
                end = WalkEnd::stopped;
            }
        }
        walk->lines->move_to(lines);
        walk->output->close(deferred->lines);
    }
    return end;
}

// The same for a folder that is not the deepest level: its path as the
// lines spell it is taken from `source`, into the walk's second buffer.
WalkEnd settle_aside(Walk* walk, Level* level, const char* source, bool* all) {
    std::size_t room = 2 * (level->path_length + level->names.longest + 2);
    if (level->given != nullptr) room += 2 * (std::strlen(level->given) + 2);
    char* path = walk->path;
    const std::size_t path_room = walk->path_room;
    walk->path = walk->spare;
    walk->path_room = walk->spare_room;
    WalkEnd end = WalkEnd::stopped;
    *all = false;
    if (ensure_path_room(walk, room)) {
        std::memcpy(walk->path, source, level->path_length);
        walk->path[level->path_length] = '\0';
        end = settle_waiting(walk, level, all);
    }
    walk->spare = walk->path;
    walk->spare_room = walk->path_room;
    walk->path = path;
    walk->path_room = path_room;
    return end;
}

// Renames whatever waits in the walk's folders and has come to its turn.
WalkEnd settle_ready_levels(Walk* walk) {
    for (std::size_t k = 0; k < walk->depth; ++k) {
        Level* level = &walk->levels[k];
        if (!waits(*level)) continue;
        bool all = false;
        const WalkEnd end = k + 1 == walk->depth ? settle_waiting(walk, level, &all)
                                                 : settle_aside(walk, level, walk->path, &all);
        if (end == WalkEnd::stopped) return end;
    }
    return WalkEnd::finished;
}

// Tells `awaited` its end, with the verdicts below it. Returns the parked
// folder whose renames the caller is now to make, if any; a folder that
// the walk holding it still reads is told by its news instead.
Waits* finish_awaited(Workers* workers, Awaited* awaited, const Tally& tally, WalkEnd end) {
    Waits* taken = nullptr;
    {
        platform::Locked held(workers->lock());
        awaited->tally.left_alone = awaited->tally.left_alone || tally.left_alone;
        awaited->tally.unknowable = awaited->tally.unknowable || tally.unknowable;
        if (end == WalkEnd::stopped) awaited->end = WalkEnd::stopped;
        awaited->done = true;
        Waits* waiter = awaited->waiter;
        if (waiter != nullptr && !waiter->parked) {
            waiter->news->store(true, std::memory_order_relaxed);
        } else if (waiter != nullptr && !waiter->settling) {
            const Awaited* first = waiter->deferred[waiter->first].awaited;
            if (first == nullptr || first->done) {
                waiter->settling = true;
                taken = waiter;
            }
        }
        workers->told_done(waiter == nullptr);
    }
    return taken;
}

// Makes the renames of parked folders, beginning with `waits`, whose
// renames the caller has taken: each as long as their turn comes, and where
// all are made, the folder's own end, which may hand the folder above to
// the caller in turn.
void settle_parked(Walk* walk, Waits* waits) {
    while (waits != nullptr) {
        Tally* tally = walk->tally;
        walk->tally = &waits->tally;
        bool all = false;
        const WalkEnd end = settle_aside(walk, &waits->level, waits->path, &all);
        walk->tally = tally;
        if (end == WalkEnd::stopped) request_stop(walk_stopped_itself);
        // Where some still wait, another may have them already.
        if (!all) return;
        if (end == WalkEnd::stopped) waits->end = end;
        Level* level = &waits->level;
        level->waits = nullptr;
        platform::close_folder(level->folder);
        count_open_folder(-1);
        release_names(&level->names);
        Awaited* finishes = waits->finishes;
        const Tally verdicts = waits->tally;
        const WalkEnd folder_end = waits->end;
        // What the folder above awaits lives in `waits`, which its taker
        // lets go of; otherwise nothing refers to it any more.
        if (finishes != &waits->own) release_waits(waits);
        waits = finish_awaited(walk->workers, finishes, verdicts, folder_end);
    }
}

Entering settle_in_turn(Walk* walk, Level* level, std::size_t index,
                        const platform::NameFacts& facts, const platform::EntryIdentity& identity);

// Parks the deepest level, whose entries are all visited and some of whose
// renames wait: the walk goes on above it, and its own rename waits in the
// level above, or its end finishes what the walk's first folder finishes.
// False when memory ran out for that.
bool park_level(Walk* walk) {
    Level* level = &walk->levels[walk->depth - 1];
    Waits* waits = level->waits;
    waits->path = static_cast<char*>(allocate_block(level->path_length + 1));
    if (waits->path == nullptr) return false;
    std::memcpy(waits->path, walk->path, level->path_length);
    waits->path[level->path_length] = '\0';
    waits->end = WalkEnd::finished;
    if (walk->depth == 1) {
        // The walk's verdicts go with its first folder's end.
        waits->tally = *walk->tally;
        waits->finishes = walk->finishes;
    } else {
        waits->finishes = &waits->own;
        waits->own = Awaited{false, WalkEnd::finished, Tally{}, nullptr, nullptr, waits};
        Level* above = &walk->levels[walk->depth - 2];
        if (!defer_rename(walk,
                          above,
                          Deferred{above->next - 1,
                                   level->facts,
                                   level->identity,
                                   &waits->own,
                                   level->renames_itself,
                                   nullptr})) {
            return false;
        }
        waits->own.waiter = above->waits;
    }
    waits->level = *level;
    for (std::size_t i = waits->first; i < waits->count; ++i) {
        walk->output->hand_over(waits->deferred[i].lines, nullptr);
    }
    --walk->depth;
    if (walk->depth == 0) walk->top_parked = true;
    bool taken = false;
    {
        platform::Locked held(walk->workers->lock());
        waits->parked = true;
        const Awaited* first = waits->deferred[waits->first].awaited;
        if (first == nullptr || first->done) {
            waits->settling = true;
            taken = true;
        }
    }
    if (taken) settle_parked(walk, waits);
    return true;
}

// Where a folder cannot be parked: after stopping every worker, waits for
// what its renames wait for, which ends without this worker.
void wait_out_level(Walk* walk, Level* level) {
    request_stop(walk_stopped_itself);
    Waits* waits = level->waits;
    for (std::size_t i = waits->first; i < waits->count; ++i) {
        const Awaited* awaited = waits->deferred[i].awaited;
        if (awaited != nullptr) walk->workers->wait_until(&awaited->done);
    }
    bool all = false;
    settle_waiting(walk, level, &all);
}

// Ends the deepest level, whose entries are all visited or, `stopping`,
// left: renames what waits there in turn, then the folder as an entry of
// the level above; or, where some of it still waits, parks it.
WalkEnd end_level(Walk* walk, bool stopping) {
    Level* level = &walk->levels[walk->depth - 1];
    bool all = true;
    WalkEnd end = settle_waiting(walk, level, &all);
    if (!all) {
        if (park_level(walk)) return end;
        stopped(*walk, walk->path, Stop::out_of_memory);
        wait_out_level(walk, level);
        end = WalkEnd::stopped;
    }
    const platform::NameFacts facts = level->facts;
    const platform::EntryIdentity identity = level->identity;
    const bool renames_itself = level->renames_itself;
    close_level(level);
    --walk->depth;
    if (!stopping && end == WalkEnd::finished && walk->depth > 0 && renames_itself) {
        Level* above = &walk->levels[walk->depth - 1];
        if (settle_in_turn(walk, above, above->next - 1, facts, identity) == Entering::stop) {
            end = WalkEnd::stopped;
        }
    }
    return end;
}

// Ends every level left where the walk stops; with several workers, once
// every worker is told to stop.
void release_levels(Walk* walk) {
    while (walk->depth > 0) end_level(walk, true);
}

// Renames the entry now, or where an entry before it waits, after it.
Entering settle_in_turn(Walk* walk, Level* level, std::size_t index,
                        const platform::NameFacts& facts, const platform::EntryIdentity& identity) {
    if (!waits(*level)) {
        return settle_entry(walk, level, index, facts, identity) == Settled::stop
                   ? Entering::stop
                   : Entering::leave_it;
    }
    if (!defer_rename(walk, level, Deferred{index, facts, identity, nullptr, true, nullptr})) {
        return stop_at(*walk, walk->path, Stop::out_of_memory);
    }
    return Entering::leave_it;
}

// Before the next entry, with several workers: the renames whose turn has
// come, and room for more lines.
WalkEnd between_entries(Walk* walk) {
    if (walk->lines == nullptr) return WalkEnd::finished;
    if (news.load(std::memory_order_relaxed)) {
        news.store(false, std::memory_order_relaxed);
        if (settle_ready_levels(walk) == WalkEnd::stopped) return WalkEnd::stopped;
    }
    if (walk->output->over_bound()) walk->output->wait_for_room(walk->lines);
    return WalkEnd::finished;
}

// Visits the deepest level's entries and everything below them.
WalkEnd walk_levels(Walk* walk) {
    while (walk->depth > 0) {
        if (walk->out_of_memory) return WalkEnd::stopped;
        Level* level = &walk->levels[walk->depth - 1];
        if (level->next == level->names.count) {
            // A folder's entries are done: it is renamed as an entry of the
            // level above, once its descriptor is closed.
            if (end_level(walk, false) == WalkEnd::stopped) return WalkEnd::stopped;
            continue;
        }
        if (stop_requested()) return WalkEnd::stopped;
        if (between_entries(walk) == WalkEnd::stopped) return WalkEnd::stopped;
        level = &walk->levels[walk->depth - 1];
        const std::size_t index = level->next++;
        const char* name = level->names.order[index];
        count_seen();
        const bool is_path = walk->depth == 1 && walk->starts_at_entry;
        if (leaves_out(walk, *level, name, is_path)) continue;
        platform::EntryIdentity identity;
        const platform::NameFacts facts = status_of(walk, level, name, &identity);
        if (facts.status == platform::NameStatus::missing) {
            left_alone(walk,
                       spell_entry(walk, *level, name).text,
                       is_path ? LeftAlone::missing : LeftAlone::vanished);
            continue;
        }
        if (facts.status == platform::NameStatus::directory) {
            switch (enter_folder(walk, name, facts, identity)) {
                case Entering::entered:
                case Entering::leave_it: continue;
                case Entering::stop: return WalkEnd::stopped;
                case Entering::settle_it: break;
            }
        }
        if (settle_in_turn(walk, level, index, facts, identity) == Entering::stop) {
            return WalkEnd::stopped;
        }
    }
    return WalkEnd::finished;
}

// ---- Subtrees on other workers ----

// A folder entered by one worker and walked by another, with its entries
// and everything below them; its own rename stays with the folder above.
struct Subtree {
    Job job;
    const TreeOptions* options;
    Workers* workers;
    OrderedOutput* output;
    OutputPart* lines;
    platform::Folder* folder;
    char* path;  // as the lines spell it
    std::size_t path_length;
    platform::NameFacts facts;
    platform::EntryIdentity identity;
    platform::EntryId* above;  // the folders that hold it, outermost first
    std::size_t above_count;
    std::uint64_t device;
    MadeRenames* made;
    PlannedPaths* planned;
    Awaited awaited;  // its end, with the verdicts below it
};

void run_subtree(void* context);

void release_subtree(Subtree* subtree) {
    release_block(subtree->path);
    release_block(subtree->above);
    release_block(subtree);
}

// A subtree set up for another worker, with the folders above it that it
// must not enter again; nullptr when memory ran out.
Subtree* new_subtree(Walk* walk, platform::Folder* folder, const Spelled& spelled,
                     const platform::NameFacts& facts, const platform::EntryIdentity& identity) {
    auto* subtree = static_cast<Subtree*>(allocate_block(sizeof(Subtree)));
    if (subtree == nullptr) return nullptr;
    *subtree = Subtree{};
    subtree->path = static_cast<char*>(allocate_block(spelled.length + 1));
    subtree->above_count = walk->above_count + walk->depth;
    subtree->above = static_cast<platform::EntryId*>(
        allocate_block(subtree->above_count * sizeof(platform::EntryId)));
    if (subtree->path == nullptr || subtree->above == nullptr) {
        release_subtree(subtree);
        return nullptr;
    }
    std::memcpy(subtree->path, spelled.text, spelled.length + 1);
    subtree->path_length = spelled.length;
    for (std::size_t k = 0; k < walk->above_count; ++k) subtree->above[k] = walk->above[k];
    for (std::size_t k = 0; k < walk->depth; ++k) {
        subtree->above[walk->above_count + k] = platform::folder_id(walk->levels[k].folder);
    }
    subtree->job = Job{run_subtree, subtree};
    subtree->options = walk->options;
    subtree->workers = walk->workers;
    subtree->output = walk->output;
    subtree->folder = folder;
    subtree->facts = facts;
    subtree->identity = identity;
    subtree->device = walk->device;
    subtree->made = walk->made;
    subtree->planned = walk->planned;
    subtree->awaited = Awaited{false, WalkEnd::finished, Tally{}, nullptr, subtree, nullptr};
    return subtree;
}

// Gives the folder just entered to an idle worker, where there is one and
// the descriptors leave room; its rename then waits for it in the level.
HandOff hand_off_subtree(Walk* walk, platform::Folder* folder, const Spelled& spelled,
                         const platform::NameFacts& facts, const platform::EntryIdentity& identity,
                         bool renames_itself) {
    if (walk->workers == nullptr || !room_for_another_worker() || !walk->workers->promise()) {
        return HandOff::walk_it;
    }
    Level* level = &walk->levels[walk->depth - 1];
    Subtree* subtree = new_subtree(walk, folder, spelled, facts, identity);
    if (subtree != nullptr) {
        subtree->lines = walk->output->add_part(walk->lines->part(), walk->lines);
    }
    if (subtree == nullptr || subtree->lines == nullptr ||
        !defer_rename(
            walk,
            level,
            Deferred{
                level->next - 1, facts, identity, &subtree->awaited, renames_itself, nullptr})) {
        walk->workers->take_back();
        if (subtree != nullptr && subtree->lines != nullptr) walk->output->close(subtree->lines);
        if (subtree != nullptr) release_subtree(subtree);
        return HandOff::out_of_memory;
    }
    subtree->awaited.waiter = level->waits;
    walk->workers->hand_off(&subtree->job);
    return HandOff::handed_off;
}

bool start_walk(Walk* walk, const TreeOptions& options, Tally* tally);
void end_walk(Walk* walk);

// The walk of a subtree on the worker that took it.
void run_subtree(void* context) {
    auto* subtree = static_cast<Subtree*>(context);
    Workers* workers = subtree->workers;
    OrderedOutput* output = subtree->output;
    OutputPart* part = subtree->lines;
    Tally tally;
    WalkEnd end = WalkEnd::stopped;
    HeldLines lines(output, part);
    Walk walk;
    const bool started = start_walk(&walk, *subtree->options, &tally);
    walk.workers = workers;
    walk.output = output;
    walk.lines = &lines;
    walk.above = subtree->above;
    walk.above_count = subtree->above_count;
    walk.device = subtree->device;
    walk.made = subtree->made;
    walk.planned = subtree->planned;
    walk.finishes = &subtree->awaited;
    if (started && ensure_path_room(&walk, 2 * (subtree->path_length + 2))) {
        std::memcpy(walk.path, subtree->path, subtree->path_length + 1);
        const Spelled spelled = {walk.path, subtree->path_length, 0, 0};
        if (push_folder(&walk, subtree->folder, spelled, subtree->facts, subtree->identity, true) !=
            Entering::stop) {
            end = walk_levels(&walk);
        }
    } else {
        platform::close_folder(subtree->folder);
        stopped(walk, subtree->path, Stop::out_of_memory);
    }
    // Where the subtree stopped, so does every other worker.
    if (end == WalkEnd::stopped) request_stop(walk_stopped_itself);
    release_levels(&walk);
    output->close(part);
    if (!walk.top_parked) settle_parked(&walk, finish_awaited(workers, walk.finishes, tally, end));
    end_walk(&walk);
}

// Walks the PATH's levels, and with several workers takes jobs once its
// first folder is parked, until everything below it has ended.
WalkEnd walk_to_the_end(Walk* walk) {
    Awaited top = {false, WalkEnd::finished, Tally{}, nullptr, nullptr, nullptr};
    walk->finishes = &top;
    WalkEnd end = walk_levels(walk);
    if (end == WalkEnd::stopped && walk->workers != nullptr) request_stop(walk_stopped_itself);
    release_levels(walk);
    // Only a walk with workers parks a folder.
    if (walk->top_parked && walk->workers != nullptr) {
        walk->workers->take_jobs_until(&top.done);
        walk->lines->resume();
        if (top.tally.left_alone) count_verdict(walk->tally, Verdict::left_alone);
        if (top.tally.unknowable) count_verdict(walk->tally, Verdict::unknowable);
        if (top.end == WalkEnd::stopped) end = WalkEnd::stopped;
        walk->top_parked = false;
    }
    walk->finishes = nullptr;
    return end;
}

// Walks one PATH: from the folder that holds its last component, or where
// it has none that names an entry of its own ("/", "DIR/.", ".."), from
// the folder it names.
WalkEnd walk_path(Walk* walk, const char* given) {
    walk->given = given;
    const std::size_t length = std::strlen(given);
    if (!ensure_path_room(walk, 2 * (length + 2)) || walk->path == nullptr) {
        stopped(*walk, given, Stop::out_of_memory);
        return WalkEnd::stopped;
    }
    if (length == 0) {
        left_alone(walk, given, LeftAlone::missing);
        return WalkEnd::finished;
    }
    const PathParts parts = split_path(given);
    const std::size_t start = parts.component_start;
    walk->starts_at_entry = parts.names_an_entry;
    // Taken alone, a folder that is not renamed ("DIR/.", "/") is nothing.
    if (walk->alone && !walk->starts_at_entry) return WalkEnd::finished;

    // The folder, opened from the path as written (the only path text the
    // walk opens), at the place of the PATH's own path for the lines.
    std::memcpy(walk->path, given, walk->starts_at_entry ? start : length);
    walk->path[walk->starts_at_entry ? start : length] = '\0';
    platform::Folder* folder = nullptr;
    switch (platform::open_folder(walk->path, &folder)) {
        case platform::FolderOpening::opened: break;
        case platform::FolderOpening::missing:
        case platform::FolderOpening::not_a_folder:
            left_alone(walk, given, LeftAlone::missing);
            return WalkEnd::finished;
        case platform::FolderOpening::refused:
            left_alone(walk, given, LeftAlone::not_entered);
            return WalkEnd::finished;
        case platform::FolderOpening::too_long:
            left_alone(walk, given, LeftAlone::too_long);
            return WalkEnd::finished;
        case platform::FolderOpening::too_many_open:
            stopped(*walk, given, Stop::too_many_open);
            return WalkEnd::stopped;
        case platform::FolderOpening::out_of_memory:
            stopped(*walk, given, Stop::out_of_memory);
            return WalkEnd::stopped;
    }
    walk->device = platform::folder_id(folder).device;
    if (walk->options->dry_run && walk->starts_at_entry &&
        planned_away(walk->planned_paths,
                     platform::folder_id(folder),
                     given + start,
                     parts.component_end - start) &&
        platform::tells_case_apart(folder)) {
        platform::close_folder(folder);
        left_alone(walk, given, LeftAlone::missing);
        return WalkEnd::finished;
    }
    if (walk->starts_at_entry) {
        // The one entry of the first level: the last component, without
        // the separators that may follow it.
        walk->levels[0] = Level{};
        walk->levels[0].folder = folder;
        walk->levels[0].given = given;
        walk->depth = 1;
        if (!add_name(&walk->levels[0].names, given + start, parts.component_end - start) ||
            !order_names(&walk->levels[0].names)) {
            stopped(*walk, given, Stop::out_of_memory);
            return WalkEnd::stopped;
        }
    } else {
        const Spelled spelled = {walk->path, length, 0, 0};
        if (push_folder(
                walk, folder, spelled, platform::NameFacts{}, platform::EntryIdentity{}, false) ==
            Entering::stop) {
            return WalkEnd::stopped;
        }
    }
    return walk_to_the_end(walk);
}

// Which PATHs another PATH's walk takes in (survey_paths), but for those it
// would leave out on its way: they are walked on their own, as given.
Survey survey_covers(char** paths, int count, const TreeOptions& options, Cover* covers) {
    const Survey survey = survey_paths(paths, count, options.one_file_system, covers);
    for (int i = 0; i < count && survey == Survey::done; ++i) {
        if (covers[i].covering != Covering::within) continue;
        switch (on_the_way(paths[i], covers[i].between, options)) {
            case OnTheWay::reached: break;
            case OnTheWay::left_out: covers[i] = Cover{}; break;
            case OnTheWay::out_of_memory: return Survey::out_of_memory;
        }
    }
    return survey;
}

// Sets up a walk; false when memory ran out.
bool start_walk(Walk* walk, const TreeOptions& options, Tally* tally) {
    *walk = Walk{};
    walk->options = &options;
    walk->tally = tally;
    walk->planned = &walk->planned_paths;
    walk->journal = !options.dry_run && !options.no_journal;
    walk->levels = static_cast<Level*>(allocate_block(16 * sizeof(Level)));
    if (walk->levels == nullptr) return false;
    walk->room = 16;
    return true;
}

void end_walk(Walk* walk) {
    release_planned_paths(&walk->planned_paths);
    release_block(walk->levels);
    release_block(walk->path);
    release_block(walk->spare);
}

// Walks each PATH in turn, but those another PATH's walk takes in.
WalkEnd walk_all_paths(char** paths, int count, const TreeOptions& options, const Cover* covers,
                       Tally* tally, Workers* workers = nullptr, OrderedOutput* output = nullptr,
                       HeldLines* lines = nullptr) {
    Walk walk;
    WalkEnd end = WalkEnd::finished;
    if (!start_walk(&walk, options, tally)) {
        say_stopped(paths[0], Stop::out_of_memory, Unfinished::walk);
        end = WalkEnd::stopped;
    }
    MadeRenames made;
    platform::start_plan(&made.plan);
    walk.made = &made;
    walk.workers = workers;
    walk.output = output;
    walk.lines = lines;
    for (int i = 0; i < count && end == WalkEnd::finished; ++i) {
        if (covers != nullptr && covers[i].covering != Covering::none) {
            if (options.verbose) say_passed_over(paths[i], PassedOver::inside_another_path);
            continue;
        }
        end = walk_path(&walk, paths[i]);
        if (end == WalkEnd::stopped && workers != nullptr) request_stop(walk_stopped_itself);
        release_levels(&walk);
    }
    end_walk(&walk);
    platform::end_plan(&made.plan);
    return end;
}

// The same with `jobs` workers, whose lines are written in the order one
// worker writes them.
WalkEnd walk_paths_on_workers(char** paths, int count, const TreeOptions& options,
                              const Cover* covers, Tally* tally, unsigned jobs) {
    OrderedOutput output;
    if (output.first() == nullptr) {
        say_stopped(paths[0], Stop::out_of_memory, Unfinished::walk);
        return WalkEnd::stopped;
    }
    start_progress(options.dry_run, &output.lock());
    WalkEnd end = WalkEnd::finished;
    {
        Workers workers;
        const bool started = workers.start(jobs);
        HeldLines lines(&output, output.first());
        if (started) {
            end = walk_all_paths(paths,
                                 count,
                                 options,
                                 covers,
                                 tally,
                                 workers.several() ? &workers : nullptr,
                                 &output,
                                 &lines);
        } else {
            say_stopped(paths[0], Stop::out_of_memory, Unfinished::walk);
            end = WalkEnd::stopped;
        }
    }
    output.write_everything();
    end_progress();
    return end;
}

ListStop list_stop(NextEntry next) {
    switch (next) {
        case NextEntry::empty: return ListStop::empty_name;
        case NextEntry::out_of_memory: return ListStop::out_of_memory;
        default: return ListStop::unreadable;
    }
}

}  // namespace

WalkEnd walk_paths(char** paths, int count, const TreeOptions& options, Tally* tally) {
    Cover* covers = nullptr;
    if (count > 1) {
        covers =
            static_cast<Cover*>(allocate_block(static_cast<std::size_t>(count) * sizeof(Cover)));
        const Survey survey = covers == nullptr ? Survey::out_of_memory
                                                : survey_covers(paths, count, options, covers);
        if (survey != Survey::done) {
            say_stopped(paths[0],
                        survey == Survey::too_many_open ? Stop::too_many_open : Stop::out_of_memory,
                        Unfinished::walk);
            release_block(covers);
            return WalkEnd::stopped;
        }
    }
    const unsigned jobs = options.jobs;
    WalkEnd end = WalkEnd::finished;
    start_journal(!options.dry_run && !options.no_journal, nullptr);
    if (jobs <= 1) {
        start_progress(options.dry_run, nullptr);
        end = walk_all_paths(paths, count, options, covers, tally);
        end_progress();
    } else {
        end = walk_paths_on_workers(paths, count, options, covers, tally, jobs);
    }
    end_journal(end == WalkEnd::finished);
    release_block(covers);
    return end;
}

WalkEnd walk_list(const char* file, const TreeOptions& options, Tally* tally) {
    EntryList* list = nullptr;
    switch (open_list(file, &list)) {
        case platform::InputOpening::opened: break;
        case platform::InputOpening::missing:
            say_list_stopped(file, 0, ListStop::missing);
            return WalkEnd::stopped;
        case platform::InputOpening::refused:
            say_list_stopped(file, 0, ListStop::not_opened);
            return WalkEnd::stopped;
        case platform::InputOpening::out_of_memory:
            say_list_stopped(file, 0, ListStop::out_of_memory);
            return WalkEnd::stopped;
    }
    Walk walk;
    WalkEnd end = WalkEnd::finished;
    if (!start_walk(&walk, options, tally)) {
        say_list_stopped(file, 0, ListStop::out_of_memory);
        end = WalkEnd::stopped;
    }
    walk.alone = true;
    MadeRenames made;
    platform::start_plan(&made.plan);
    walk.made = &made;
    start_progress(options.dry_run, nullptr);
    start_journal(walk.journal, nullptr);
    while (end == WalkEnd::finished) {
        const char* entry = nullptr;
        const NextEntry next = next_entry(list, &entry);
        if (next == NextEntry::end) break;
        if (next != NextEntry::entry) {
            say_list_stopped(file, entry_number(list), list_stop(next));
            end = WalkEnd::stopped;
            break;
        }
        end = walk_path(&walk, entry);
        release_levels(&walk);
    }
    end_progress();
    end_walk(&walk);
    platform::end_plan(&made.plan);
    end_journal(end == WalkEnd::finished);
    close_list(list);
    return end;
}
