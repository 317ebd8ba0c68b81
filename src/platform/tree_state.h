// What lowren-tree keeps of its runs so that they can be undone: who an
// entry is in the strongest terms its medium gives, the moves that put an
// entry back, and the journal files in the program's state folder
// (${XDG_STATE_HOME:-~/.local/state}/lowren on POSIX, %LOCALAPPDATA%\lowren
// on Windows). posix_tree_state.cc and win32_tree_state.cc answer it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace platform {

// The parts of an EntryIdentity that its medium keeps for the entry's
// whole life, whatever it is named, one bit each.
enum IdentityPart : std::uint32_t {
    identity_number = 1,      // the inode number (file index), where a mount keeps it
    identity_generation = 2,  // the inode generation, where the file system has one
    identity_birth = 4,       // the birth time
    identity_contents = 8,    // size and modification time (files, on media without better)
    identity_size = 16,       // the size alone (files on a share)
};

// Who an entry is. Only the parts named in `parts` are known; the others
// are zero.
struct EntryIdentity {
    std::uint32_t parts = 0;
    std::uint32_t kind = 0;  // 1 a file, 2 a directory, 3 anything else
    std::uint64_t number = 0;
    std::uint64_t generation = 0;
    std::int64_t birth = 0;  // nanoseconds since 1970
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // nanoseconds since 1970
};

// The status of the entry `name` of `folder`, as entry_status answers it,
// and who the entry is, from the same query where the system allows.
NameFacts entry_status_and_identity(Folder* folder, const char* name, EntryIdentity* identity);

enum class Holder {
    entry,    // the name, spelt exactly so, holds the entry
    other,    // it holds another entry
    untold,   // it holds an entry that cannot be told from another now
    nothing,  // no entry is listed under that spelling
};

// What the name `name` of `folder` holds, beside the entry `recorded`; with
// Holder::entry, `facts` and `now` are its status and who it is now, as
// entry_status_and_identity answers them.
Holder holder_of(Folder* folder, const char* name, const EntryIdentity& recorded, NameFacts* facts,
                 EntryIdentity* now);

// Moves the entry `from` of `folder` to `to`, any two names, never onto
// an existing entry.
EntryRename move_in_folder(Folder* folder, const char* from, const char* to);

// Removes what a run ended midway through a move left under `leftover`
// beside the entry that `holder` of `folder` now names: a second link of
// that entry, or, where a directory's identity tells it from another, the
// empty directory made to rename it onto. Anything else stays. True when
// it went.
bool remove_move_leftover(Folder* folder, const char* leftover, const char* holder);

// Removes the empty directory under `leftover` that a run ended midway
// through a move of the directory that `holder` of `folder` names made to
// rename it onto. A directory that is not empty stays. True when it went.
bool remove_made_directory(Folder* folder, const char* leftover, const char* holder);

// Reads the current folder that absolute_path joins relative paths to,
// before any worker starts: the program never changes its current folder,
// and workers then share what was read.
void read_current_folder();

// The absolute form of `path` (relative to the current folder), without
// resolving links: returns its length, and writes it with a NUL into
// `absolute` when `size` exceeds that; 0 when the current folder is unknown.
// Safe in several workers at once.
std::size_t absolute_path(const char* path, char* absolute, std::size_t size);

// What tells a run from another: the wall clock at its start, the process
// and the machine.
struct RunStamp {
    std::int64_t start = 0;  // nanoseconds since 1970
    std::uint32_t process = 0;
    char host[65] = {};
};
RunStamp run_stamp();

// ---- Journal files ----
struct JournalFile;  // one journal being written, held so that no other run reads it meanwhile

enum class JournalOpening {
    opened,
    no_home,   // no state folder can be named: neither its variable nor a home is set
    refused,   // the folder or the file cannot be made (read-only, no permission)
    no_space,  // the medium is full
    out_of_memory,
};

// Makes the journal file `name` (a final name) in the state folder, the
// folders on the way with the user's private permissions, the file itself
// new and private, held until close_journal.
JournalOpening create_journal(const char* name, JournalFile** file);

// Appends `size` bytes: when it answers true they are in the system's
// hands, there even if the process ends at once. False: the medium is full
// or failed; nothing more can be appended.
bool append_to_journal(JournalFile* file, const void* bytes, std::size_t size);

// Asks the system to write the journal to its medium now; false when that
// failed.
bool sync_journal(JournalFile* file);

// Syncs and closes the journal; false when the sync or the close failed.
bool close_journal(JournalFile* file);

// Gives the closed journal file `from` of the state folder the name `to`;
// false when that failed.
bool rename_journal(const char* from, const char* to);

// The state folder's path as messages name it; empty when none can be named.
const char* state_folder();

enum class JournalListing { complete, no_folder, unreadable, out_of_memory };

// Which journal files a listing hands over: those of runs and of undos
// that were complete, or those of undos that never were (a killed undo's,
// named as its journal will be, with ".partial" after it).
enum class JournalFiles { complete, unfinished_undos };

// Hands `take` the final name of each journal file of the state folder
// that `which` asks for, in no particular order; `take` answering false
// (out of memory) ends it.
JournalListing list_journals(JournalFiles which, bool (*take)(void* context, const char* name),
                             void* context);

enum class JournalRead {
    read,
    missing,     // no such file
    in_use,      // held by a run that is still writing it
    unreadable,  // not a file, or it cannot be read
    out_of_memory,
};

// Reads at most `limit` bytes of the journal file `path` (relative to the
// state folder when `in_state_folder`, else to the current folder) into a
// block of allocate_block, which the caller releases; `*size` bytes of it.
JournalRead read_journal(const char* path, bool in_state_folder, std::size_t limit, char** bytes,
                         std::size_t* size);

}  // namespace platform
