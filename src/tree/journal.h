// The journal of a run of lowren-tree: one file per run that renames, in
// the state folder, that records each rename before it is made and how it
// came out, so that --undo can put the names back after any interruption.
//
// The file begins with the bytes "lowren-j" and holds records one after
// the other, each [kind, 0, 0, 0] [payload length, 4 bytes] [payload]
// [checksum of all before it in the record, 4 bytes], numbers little-endian.
// A name is its length in 2 bytes, its bytes and a NUL; a path the same with
// a length of 4 bytes. Each record stands alone, so that several workers
// append to one journal, in whatever order their renames come. The kinds:
//   'H' the run: version, start (ns since 1970), process, host (name), and
//       the journal it undoes (name, empty for a run of its own)
//   'F' a folder renames are made in: device, inode, its absolute path;
//       folders are numbered by the count of 'F' records before them
//   'R' a rename about to be made: the number of its folder, who the entry
//       is (EntryIdentity, 48 bytes), its old name, its new name; renames
//       are numbered by the count of 'R' records before them
//   'T' the temporary name a change in two steps is about to use: the
//       rename's number, the name
//   'O' how the rename came out: its number, an Outcome byte
// Zero bytes after the last record are room the file was given to grow in.
// Version 1 wrote no folder number in 'R' (a rename was in the folder of
// the latest 'F') and no 'O' for a rename done (the next record told it).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "platform/tree_state.h"
#include "tree/messages.h"

inline constexpr std::uint32_t journal_version = 2;

enum class Outcome : std::uint8_t {
    unknown = 0,      // no record of it: the run ended before it was told
    not_renamed = 1,  // left as it was
    renamed = 2,      // the entry has its new name
    temporary = 3,    // left under the temporary name
};

// ---- Writing ----

enum class JournalStep {
    recorded,
    off,     // no journal is kept (--no-journal, -n)
    failed,  // the journal cannot be made or written: stop, renaming nothing more
};

// Keeps a journal from the first rename on (made then), unless `wanted` is
// false; called before any worker starts; `undoes` names the journal an undo puts back, else
// nullptr. An undo's journal bears a name that --undo does not list until the undo is complete, so
// that an undo stopped halfway leaves its run to be undone.
void start_journal(bool wanted, const char* undoes);

// The 'F' record that a caller's renames in one folder share: zero until
// the first of them, kept by the caller for as long as the folder is open.
struct JournalFolderMark {
    std::uint32_t record = 0;  // the folder's number + 1
};

// One rename as the journal knows it, from journal_rename to its outcome.
struct JournalTicket {
    bool recorded = false;
    std::uint32_t number = 0;
    platform::TemporaryWatch watch = {};
};

// Records that the entry `old_name` of `folder`, whose path as the lines
// spell it is `folder_path` (`folder_path_length` bytes, maybe empty: the
// current folder), is about to be renamed `new_name`. Safe to call from
// several workers at once, each with its own `mark` and `ticket`.
JournalStep journal_rename(platform::Folder* folder, const char* folder_path,
                           std::size_t folder_path_length, JournalFolderMark* mark,
                           const platform::EntryIdentity& entry, const char* old_name,
                           const char* new_name, JournalTicket* ticket);

// Makes the journal now, unless it was made or none is kept: an undo
// leaves one even where it renamed nothing, so that the next --undo goes
// to the run before.
JournalStep journal_begun();

// A watch for rename_in_folder that records each temporary name of the
// rename of `ticket`; nullptr where it was not recorded.
const platform::TemporaryWatch* journal_watch(JournalTicket* ticket);

// How a rename that answered `result` came out, as the journal records it.
Outcome outcome_of(platform::EntryRename result);

// Records how the rename of `ticket` came out.
JournalStep journal_outcome(const JournalTicket& ticket, Outcome outcome);

// Syncs and closes the journal, where one was made, an undo's under its
// listed name once `complete`; false, with a message, when that failed.
bool end_journal(bool complete);

// Says why the journal cannot be made or written, and what was not done:
// `name` the entry that was about to be renamed, or with `renamed` the
// entry renamed last; `rest` what else was not done.
void say_journal_failed(const char* name, bool renamed, Unfinished rest);

// ---- Reading ----

struct JournalFolder {
    std::uint64_t device;
    std::uint64_t number;
    const char* path;  // absolute
    std::size_t path_length;
};

struct JournalRename {
    std::size_t folder;  // its index in JournalContents::folders
    platform::EntryIdentity entry;
    const char* old_name;
    const char* new_name;
    const char* temporary;  // the latest one recorded, or nullptr
    Outcome outcome;
};

struct JournalContents {
    std::uint32_t version;
    std::int64_t start;
    std::uint32_t process;
    const char* host;
    const char* undoes;  // empty for a run of its own
    JournalFolder* folders;
    std::size_t folder_count;
    JournalRename* renames;
    std::size_t rename_count;
    bool cut_short;  // its last record was cut short, and left out
};

enum class JournalParse {
    read,
    not_a_journal,  // it does not begin as a journal does
    damaged,        // a record before its end is damaged
    newer_version,  // written by a version of lowren-tree this one cannot read
    out_of_memory,
};

// Reads the journal in `bytes` (`size` of them, with one byte more of room
// after them), whose names and paths the contents then point into; with
// `header_only` only its first record. The caller releases
// contents->folders and contents->renames (release_journal_contents).
JournalParse parse_journal(char* bytes, std::size_t size, bool header_only,
                           JournalContents* contents);
void release_journal_contents(JournalContents* contents);
