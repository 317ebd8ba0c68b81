#include "tree/undo.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>

#include "args/memory.h"
#include "names.h"
#include "platform/platform.h"
#include "platform/threads.h"
#include "platform/tree_state.h"
#include "tree/journal.h"
#include "tree/messages.h"
#include "tree/undo_order.h"
#include "tree/walk.h"

namespace {

// The first record of a journal lies within this many bytes.
constexpr std::size_t header_limit = 4096;
constexpr std::size_t whole_file = SIZE_MAX - 1;

void say_refused(const char* journal, const char* why) {
    write_message(platform::OutputStream::standard_error, "lowren-tree: ");
    write_reason_line(platform::OutputStream::standard_error, journal, why);
}

const char* parse_refusal(JournalParse parse) {
    switch (parse) {
        case JournalParse::read: return "";
        case JournalParse::not_a_journal: return "not a journal of lowren-tree: nothing renamed";
        case JournalParse::damaged:
            return "damaged before its end (not as lowren-tree wrote it): nothing renamed";
        case JournalParse::newer_version:
            return "written by a newer lowren-tree, which can undo it: nothing renamed";
        case JournalParse::out_of_memory: return "out of memory: nothing renamed";
    }
    return "";
}

const char* read_refusal(platform::JournalRead read) {
    switch (read) {
        case platform::JournalRead::read: return "";
        case platform::JournalRead::missing: return "no such journal";
        case platform::JournalRead::in_use:
            return "still being written by a running lowren-tree: nothing renamed";
        case platform::JournalRead::unreadable: return "cannot be read: nothing renamed";
        case platform::JournalRead::out_of_memory: return "out of memory: nothing renamed";
    }
    return "";
}

// ---- Which run to undo ----

struct Candidate {
    char* name;
    bool in_use;
    bool readable;
    bool is_run;   // a run of its own, not an undo
    char* undoes;  // the journal an undo undoes
    bool undone;
};

struct Candidates {
    Candidate* list;
    std::size_t count;
    std::size_t room;
    bool short_of_memory;
};

char* copy_text(const char* text) {
    const std::size_t length = std::strlen(text);
    char* copy = static_cast<char*>(allocate_block(length + 1));
    if (copy != nullptr) std::memcpy(copy, text, length + 1);
    return copy;
}

bool take_candidate(void* context, const char* name) {
    auto* candidates = static_cast<Candidates*>(context);
    if (!grow_block(&candidates->list, &candidates->room, candidates->count + 1, 32)) return false;
    Candidate& candidate = candidates->list[candidates->count];
    candidate = Candidate{};
    candidate.name = copy_text(name);
    if (candidate.name == nullptr) return false;
    ++candidates->count;
    return true;
}

void release_candidates(Candidates* candidates) {
    for (std::size_t i = 0; i < candidates->count; ++i) {
        release_block(candidates->list[i].name);
        release_block(candidates->list[i].undoes);
    }
    release_block(candidates->list);
    *candidates = Candidates{};
}

// Newest first: the names sort as their runs began.
void sort_newest_first(Candidates* candidates) {
    for (std::size_t i = 1; i < candidates->count; ++i) {
        const Candidate moved = candidates->list[i];
        std::size_t at = i;
        while (at > 0 && std::strcmp(candidates->list[at - 1].name, moved.name) < 0) {
            candidates->list[at] = candidates->list[at - 1];
            --at;
        }
        candidates->list[at] = moved;
    }
}

enum class Header { read, refused, out_of_memory };

Header read_candidate(Candidate* candidate) {
    char* bytes = nullptr;
    std::size_t size = 0;
    const platform::JournalRead read =
        platform::read_journal(candidate->name, true, header_limit, &bytes, &size);
    if (read == platform::JournalRead::in_use) {
        candidate->in_use = true;
        candidate->is_run = true;
        return Header::read;
    }
    if (read == platform::JournalRead::out_of_memory) return Header::out_of_memory;
    if (read != platform::JournalRead::read) return Header::refused;
    // Empty: its run was ended before the journal was given room, and
    // renamed nothing, so it is no run to undo.
    if (size == 0) {
        release_block(bytes);
        return Header::read;
    }
    JournalContents contents;
    const JournalParse parse = parse_journal(bytes, size, true, &contents);
    Header header = Header::read;
    if (parse == JournalParse::read) {
        candidate->readable = true;
        // Version 0: a journal its run was ended in before the first
        // record, with nothing to undo.
        candidate->is_run = contents.version != 0 && contents.undoes[0] == '\0';
        candidate->undoes = copy_text(contents.undoes);
        if (candidate->undoes == nullptr) header = Header::out_of_memory;
    } else {
        header = parse == JournalParse::out_of_memory ? Header::out_of_memory : Header::refused;
    }
    release_journal_contents(&contents);
    release_block(bytes);
    return header;
}

// Marks each journal undone by a newer undo that is not undone itself.
void mark_undone(Candidates* candidates) {
    for (std::size_t i = 0; i < candidates->count; ++i) {
        Candidate& journal = candidates->list[i];
        for (std::size_t k = 0; k < i && !journal.undone; ++k) {
            const Candidate& newer = candidates->list[k];
            journal.undone = newer.readable && !newer.undone && newer.undoes != nullptr &&
                             std::strcmp(newer.undoes, journal.name) == 0;
        }
    }
}

enum class Choice { chosen, refused };

// The newest run of the state folder that is not undone, its name copied
// into `*chosen`.
Choice choose_run(char** chosen) {
    Candidates candidates = {};
    const platform::JournalListing listing =
        platform::list_journals(platform::JournalFiles::complete, take_candidate, &candidates);
    if (listing == platform::JournalListing::out_of_memory ||
        listing == platform::JournalListing::unreadable) {
        say_refused(platform::state_folder(),
                    listing == platform::JournalListing::unreadable
                        ? "the journals' folder cannot be read: nothing renamed"
                        : "out of memory: nothing renamed");
        release_candidates(&candidates);
        return Choice::refused;
    }
    sort_newest_first(&candidates);
    for (std::size_t i = 0; i < candidates.count; ++i) {
        switch (read_candidate(&candidates.list[i])) {
            case Header::read: break;
            case Header::refused:
                // Which run is newest cannot be told past a journal that
                // cannot be read: the user names the one meant.
                write_message(platform::OutputStream::standard_error, "lowren-tree: ");
                write_message(platform::OutputStream::standard_error, platform::state_folder());
                write_message(platform::OutputStream::standard_error, "/");
                write_reason_line(platform::OutputStream::standard_error,
                                  candidates.list[i].name,
                                  "not a journal that can be read: nothing renamed (name the "
                                  "one to undo with --undo=JOURNAL, or remove this one)");
                release_candidates(&candidates);
                return Choice::refused;
            case Header::out_of_memory:
                say_refused(platform::state_folder(), "out of memory: nothing renamed");
                release_candidates(&candidates);
                return Choice::refused;
        }
    }
    mark_undone(&candidates);
    Choice choice = Choice::refused;
    std::size_t i = 0;
    while (i < candidates.count && (!candidates.list[i].is_run || candidates.list[i].undone)) ++i;
    if (i == candidates.count) {
        write_message(platform::OutputStream::standard_error,
                      "lowren-tree: no run to undo: every run journaled in ");
        write_message(
            platform::OutputStream::standard_error,
            platform::state_folder()[0] != '\0' ? platform::state_folder() : "the state folder");
        write_message(platform::OutputStream::standard_error, " is undone\n");
    } else if (candidates.list[i].in_use) {
        say_refused(candidates.list[i].name, read_refusal(platform::JournalRead::in_use));
    } else {
        *chosen = candidates.list[i].name;
        candidates.list[i].name = nullptr;
        choice = Choice::chosen;
    }
    release_candidates(&candidates);
    return choice;
}

// ---- Putting names back ----

// A folder of the journal that the undo holds open, or knows it could not
// open. The renames of a run with several workers come in no folder's
// order, so the undo keeps the folders it used last at hand.
struct HeldFolder {
    std::size_t index;          // in contents->folders
    platform::Folder* folder;   // nullptr: it could not be opened
    JournalFolderMark journal;  // its record in the undo's own journal
    std::uint64_t used;         // when it served last
};

constexpr std::size_t held_folders = 32;

// The folders held open at most: a quarter of the descriptors the process
// may hold, so that those an entry's identity and the journals need are
// left, and at most held_folders.
std::size_t folders_to_hold() {
    const std::size_t quarter = platform::descriptor_limit() / 4;
    if (quarter == 0) return platform::descriptor_limit() == 0 ? held_folders : 1;
    return quarter < held_folders ? quarter : held_folders;
}

// What the workers of an undo share: with -n, the folders the undo would
// move back, from the path each has now to its old one, in the order
// planned, for the entries inside them.
struct PlannedMoves {
    platform::Mutex lock;
    char** moves = nullptr;  // from, to, from, to...
    std::size_t count = 0;
    std::size_t room = 0;
};

// The lines one worker wrote for the renames it undid, each rename's in
// one run of pieces, held until its window of renames is written.
struct HeldPiece {
    platform::OutputStream stream;
    std::size_t offset;  // in WorkerLines::bytes
    std::size_t size;
};

struct WorkerLines {
    platform::Mutex* output_lock;  // taken to write a line that cannot be held
    char* bytes;
    std::size_t byte_count;
    std::size_t byte_room;
    HeldPiece* pieces;
    std::size_t piece_count;
    std::size_t piece_room;
};

// One worker of an undo: the folders it holds open, its lines and what its
// renames came to.
struct Undo {
    const TreeOptions* options;
    const JournalContents* contents;
    PlannedMoves* planned;
    Tally tally;
    HeldFolder held[held_folders];
    std::size_t held_count;
    std::size_t held_room;  // its share of folders_to_hold()
    std::uint64_t clock;    // counts the folders asked for
    HeldFolder* current;    // the folder of the rename being undone
    char* path;             // an entry's path as the lines spell it
    std::size_t path_room;
    char* other_path;
    std::size_t other_room;
    char* moved_path;
    WorkerLines lines;
};

bool plan_folder_move(Undo* undo) {
    PlannedMoves* planned = undo->planned;
    platform::Locked held(planned->lock);
    if (!grow_block(&planned->moves, &planned->room, planned->count + 2, 32)) return false;
    char* from = copy_text(undo->path);
    char* to = copy_text(undo->other_path);
    if (from == nullptr || to == nullptr) {
        release_block(from);
        release_block(to);
        return false;
    }
    planned->moves[planned->count++] = from;
    planned->moves[planned->count++] = to;
    return true;
}

// Where the folder `path` is now, the planned moves not made: each one,
// latest first, takes the path from its old place back to where it is.
const char* where_now(Undo* undo, const char* path) {
    release_block(undo->moved_path);
    undo->moved_path = copy_text(path);
    PlannedMoves* planned = undo->planned;
    platform::Locked held(planned->lock);
    for (std::size_t k = planned->count; k >= 2 && undo->moved_path != nullptr; k -= 2) {
        const char* from = planned->moves[k - 2];
        const char* to = planned->moves[k - 1];
        const std::size_t length = std::strlen(to);
        char* current = undo->moved_path;
        if (std::strncmp(current, to, length) != 0 ||
            (current[length] != '\0' && !is_separator(current[length]))) {
            continue;
        }
        const std::size_t from_length = std::strlen(from);
        const std::size_t rest = std::strlen(current + length);
        char* moved = static_cast<char*>(allocate_block(from_length + rest + 1));
        if (moved != nullptr) {
            std::memcpy(moved, from, from_length + 1);
            std::memcpy(moved + from_length, current + length, rest + 1);
        }
        release_block(current);
        undo->moved_path = moved;
    }
    return undo->moved_path != nullptr ? undo->moved_path : path;
}

// An entry's path as the lines spell it: `folder` (`folder_length` bytes)
// and `name`, into `*path`.
bool spell(char** path, std::size_t* room, const char* folder, std::size_t folder_length,
           const char* name) {
    const std::size_t name_length = std::strlen(name);
    const std::size_t length = folder_length + 1 + name_length + 1;
    if (length > *room || *path == nullptr) {
        void* grown = resize_block(*path, length);
        if (grown == nullptr) return false;
        *path = static_cast<char*>(grown);
        *room = length;
    }
    std::memcpy(*path, folder, folder_length + 1);
    std::size_t at = folder_length;
    if (at > 0 && !ends_in_separator(*path, at)) (*path)[at++] = separator_bytes[0];
    std::memcpy(*path + at, name, name_length + 1);
    return true;
}

void left_alone(Undo* undo, const char* path, const char* why) {
    write_reason_line(platform::OutputStream::standard_error, path, why);
    count_verdict(&undo->tally, Verdict::left_alone);
}

enum class Opened { open, missing, stop };

HeldFolder* held_folder(Undo* undo, std::size_t index) {
    for (std::size_t i = 0; i < undo->held_count; ++i) {
        if (undo->held[i].index == index) return &undo->held[i];
    }
    // The same folder under another record, where it is open.
    const char* path = undo->contents->folders[index].path;
    for (std::size_t i = 0; i < undo->held_count; ++i) {
        HeldFolder* held = &undo->held[i];
        if (held->folder != nullptr &&
            std::strcmp(undo->contents->folders[held->index].path, path) == 0) {
            held->index = index;
            return held;
        }
    }
    return nullptr;
}

void release_held(HeldFolder* held) {
    if (held->folder != nullptr) platform::close_folder(held->folder);
    held->folder = nullptr;
}

// Room for one more folder: a new place, or the one that served longest ago.
HeldFolder* free_place(Undo* undo) {
    if (undo->held_count < undo->held_room) return &undo->held[undo->held_count++];
    HeldFolder* oldest = &undo->held[0];
    for (std::size_t i = 1; i < undo->held_count; ++i) {
        if (undo->held[i].used < oldest->used) oldest = &undo->held[i];
    }
    release_held(oldest);
    return oldest;
}

// Closes and forgets every folder held but `kept`, at the descriptor
// limit; answers where `kept` is held now.
HeldFolder* release_others(Undo* undo, HeldFolder* kept) {
    for (std::size_t i = 0; i < undo->held_count; ++i) {
        if (&undo->held[i] != kept) release_held(&undo->held[i]);
    }
    undo->held[0] = *kept;
    undo->held_count = 1;
    return &undo->held[0];
}

Opened open_record_folder(Undo* undo, std::size_t index) {
    HeldFolder* held = held_folder(undo, index);
    if (held == nullptr) {
        held = free_place(undo);
        *held = HeldFolder{};
        held->index = index;
        const char* path = undo->contents->folders[index].path;
        const char* now = undo->options->dry_run ? where_now(undo, path) : path;
        platform::FolderOpening opening = platform::open_folder(now, &held->folder);
        if (opening == platform::FolderOpening::too_many_open) {
            held = release_others(undo, held);
            opening = platform::open_folder(now, &held->folder);
        }
        if (opening != platform::FolderOpening::opened) held->folder = nullptr;
        if (opening == platform::FolderOpening::out_of_memory ||
            opening == platform::FolderOpening::too_many_open) {
            say_stopped(undo->path,
                        opening == platform::FolderOpening::out_of_memory ? Stop::out_of_memory
                                                                          : Stop::too_many_open,
                        Unfinished::undo);
            return Opened::stop;
        }
    }
    held->used = ++undo->clock;
    undo->current = held;
    return held->folder != nullptr ? Opened::open : Opened::missing;
}

enum class Step { go_on, stop };

// Puts the entry that `from` holds back to `to`: a change of case, or with
// `from_temporary` a move from the temporary name of a change in two steps.
Step put_back(Undo* undo, const JournalRename& rename, const char* from, bool from_temporary,
              const platform::NameFacts& facts, const platform::EntryIdentity& now) {
    const JournalFolder& folder = undo->contents->folders[rename.folder];
    const char* folder_path = folder.path;
    const char* to = rename.old_name;
    if (!spell(&undo->other_path, &undo->other_room, folder_path, folder.path_length, to)) {
        say_stopped(undo->path, Stop::out_of_memory, Unfinished::undo);
        return Step::stop;
    }
    platform::EntryRename result = platform::EntryRename::done;
    platform::TemporaryName left_as;
    if (undo->options->dry_run) {
        if (!from_temporary) {
            result = platform::forecast_rename_in_folder(
                undo->current->folder, from, to, facts, platform::PlannedTarget::as_found);
        }
    } else {
        // The undo's own journal: what it gave the name of the run's new
        // name, so that undoing it gives the run back.
        JournalTicket ticket;
        if (journal_rename(undo->current->folder,
                           folder_path,
                           folder.path_length,
                           &undo->current->journal,
                           now,
                           rename.new_name,
                           rename.old_name,
                           &ticket) == JournalStep::failed) {
            say_journal_failed(undo->path, false, Unfinished::undo);
            return Step::stop;
        }
        result =
            from_temporary
                ? platform::move_in_folder(undo->current->folder, from, to)
                : platform::rename_in_folder(
                      undo->current->folder, from, to, facts, journal_watch(&ticket), &left_as);
        if (journal_outcome(ticket, outcome_of(result)) == JournalStep::failed) {
            say_journal_failed(undo->path, result == platform::EntryRename::done, Unfinished::undo);
            return Step::stop;
        }
    }
    if (result == platform::EntryRename::done) {
        count_renamed();
        if (undo->options->dry_run && facts.status == platform::NameStatus::directory &&
            !plan_folder_move(undo)) {
            say_stopped(undo->path, Stop::out_of_memory, Unfinished::undo);
            return Step::stop;
        }
        if (undo->options->dry_run || undo->options->verbose) {
            say_renamed(undo->path, undo->other_path);
        }
        return Step::go_on;
    }
    count_verdict(&undo->tally, say_not_renamed(undo->path, to, left_as.text, result));
    return Step::go_on;
}

const char* holder_reason(platform::Holder holder) {
    switch (holder) {
        case platform::Holder::other:
            return "now another entry (replaced since the run): left alone";
        case platform::Holder::untold: return "cannot be told from another entry now: left alone";
        case platform::Holder::entry:
        case platform::Holder::nothing: break;
    }
    return "no longer there (renamed, moved or deleted since the run): left alone";
}

// A run ended between the calls of a move through the temporary name can
// have left there, beside the entry, a second link of it or the empty
// directory it was to be renamed onto: it goes, as the move would have
// removed it.
void clear_temporary(Undo* undo, const JournalRename& rename) {
    if (rename.temporary == nullptr || undo->options->dry_run) return;
    platform::remove_move_leftover(undo->current->folder, rename.temporary, rename.old_name);
    platform::remove_move_leftover(undo->current->folder, rename.temporary, rename.new_name);
}

// Whether the entry, a directory whose rename the run was ended within, is
// under its old or its temporary name: where a directory is told by
// nothing but being one (on a share), what the new name holds may then be
// the empty directory the run made to rename it onto.
bool found_beside_the_new_name(Undo* undo, const JournalRename& rename) {
    platform::NameFacts facts;
    platform::EntryIdentity now;
    const auto holds = [&](const char* name) {
        return name != nullptr &&
               platform::holder_of(undo->current->folder, name, rename.entry, &facts, &now) ==
                   platform::Holder::entry;
    };
    return holds(rename.old_name) || holds(rename.temporary);
}

enum class AtTemporary { put_back, stop, not_there };

// Puts the entry back from the temporary name of its change in two steps,
// where that name holds it.
AtTemporary undo_from_temporary(Undo* undo, const JournalRename& rename, bool ended_midway) {
    platform::NameFacts facts;
    platform::EntryIdentity now;
    if (rename.temporary == nullptr ||
        platform::holder_of(undo->current->folder, rename.temporary, rename.entry, &facts, &now) !=
            platform::Holder::entry) {
        return AtTemporary::not_there;
    }
    const JournalFolder& folder = undo->contents->folders[rename.folder];
    if (!spell(&undo->path, &undo->path_room, folder.path, folder.path_length, rename.temporary)) {
        say_stopped(folder.path, Stop::out_of_memory, Unfinished::undo);
        return AtTemporary::stop;
    }
    // Ended within the second step, after the empty directory to rename
    // the entry onto was made under the new name: where the folder
    // ignores case, that directory holds the old name too, and goes.
    if (ended_midway && !undo->options->dry_run &&
        facts.status == platform::NameStatus::directory) {
        platform::remove_made_directory(undo->current->folder, rename.new_name, rename.temporary);
    }
    return put_back(undo, rename, rename.temporary, true, facts, now) == Step::stop
               ? AtTemporary::stop
               : AtTemporary::put_back;
}

Step undo_rename(Undo* undo, const JournalRename& rename) {
    // A rename left as it was is nothing to undo, unless its change in two
    // steps had begun: a share can make a first step that its client
    // answered as failed, and the entry then stands under the temporary
    // name, where nothing else would take it back.
    const bool left_as_it_was = rename.outcome == Outcome::not_renamed;
    if (left_as_it_was && rename.temporary == nullptr) return Step::go_on;
    const JournalFolder& folder = undo->contents->folders[rename.folder];
    const char* folder_path = folder.path;
    if (!spell(&undo->path, &undo->path_room, folder_path, folder.path_length, rename.new_name)) {
        say_stopped(folder_path, Stop::out_of_memory, Unfinished::undo);
        return Step::stop;
    }
    count_seen();
    switch (open_record_folder(undo, rename.folder)) {
        case Opened::open: break;
        case Opened::stop: return Step::stop;
        case Opened::missing:
            // Never renamed: nothing to put back, whatever became of its folder.
            if (rename.outcome == Outcome::unknown || left_as_it_was) return Step::go_on;
            left_alone(undo, undo->path, "its folder is no longer there: left alone");
            return Step::go_on;
    }
    if (left_as_it_was) {
        return undo_from_temporary(undo, rename, false) == AtTemporary::stop ? Step::stop
                                                                             : Step::go_on;
    }
    platform::NameFacts facts;
    platform::EntryIdentity now;
    const platform::Holder at_new =
        platform::holder_of(undo->current->folder, rename.new_name, rename.entry, &facts, &now);
    // Ended between the link of a file under the new name and the removal
    // of the old: the new link goes, and the entry has its old name.
    const bool ended_midway = rename.outcome == Outcome::unknown;
    if (at_new == platform::Holder::entry && ended_midway &&
        facts.status != platform::NameStatus::directory &&
        platform::remove_move_leftover(undo->current->folder, rename.new_name, rename.old_name)) {
        clear_temporary(undo, rename);
        return Step::go_on;
    }
    if (at_new == platform::Holder::entry &&
        !(ended_midway && facts.status == platform::NameStatus::directory &&
          found_beside_the_new_name(undo, rename))) {
        const Step step = put_back(undo, rename, rename.new_name, false, facts, now);
        clear_temporary(undo, rename);
        return step;
    }
    if (platform::holder_of(undo->current->folder, rename.old_name, rename.entry, &facts, &now) ==
        platform::Holder::entry) {
        // Ended between making an empty directory under the new name and
        // renaming the directory onto it: that directory goes.
        if (ended_midway)
            platform::remove_made_directory(
                undo->current->folder, rename.new_name, rename.old_name);
        clear_temporary(undo, rename);
        return Step::go_on;  // it has its old name: never renamed, or put back already
    }
    switch (undo_from_temporary(undo, rename, ended_midway)) {
        case AtTemporary::put_back: return Step::go_on;
        case AtTemporary::stop: return Step::stop;
        case AtTemporary::not_there: break;
    }
    // A run that ended before this rename was made left nothing to put back.
    if (rename.outcome == Outcome::unknown && at_new == platform::Holder::nothing) {
        return Step::go_on;
    }
    left_alone(undo, undo->path, holder_reason(at_new));
    return Step::go_on;
}

// ---- Workers ----

void take_line(void* context, platform::OutputStream stream, const char* bytes, std::size_t size) {
    auto* lines = static_cast<WorkerLines*>(context);
    if (!grow_block(&lines->bytes, &lines->byte_room, lines->byte_count + size, 4096) ||
        !grow_block(&lines->pieces, &lines->piece_room, lines->piece_count + 1, 64)) {
        // Out of memory: the line is written now, out of its place, rather
        // than lost.
        platform::Locked held(*lines->output_lock);
        end_progress_line();
        write_held(stream, bytes, size);
        return;
    }
    std::memcpy(lines->bytes + lines->byte_count, bytes, size);
    lines->pieces[lines->piece_count++] = HeldPiece{stream, lines->byte_count, size};
    lines->byte_count += size;
}

// The pieces of lines a node's rename wrote: on which worker, from where.
struct NodeLines {
    std::uint32_t worker;
    std::uint32_t first;
    std::uint32_t count;
};

struct UndoPool;

// What a worker's thread begins with.
struct WorkerStart {
    UndoPool* pool;
    unsigned index;
};

// The workers of an undo, taking the renames of one window at a time in
// the order UndoOrder allows. The thread that runs the undo is worker 0.
struct UndoPool {
    UndoOrder order;
    platform::Mutex lock;        // ready, running, done and closing
    platform::Condition change;  // a node is ready, a window began or ended, the pool closes
    std::uint32_t* ready = nullptr;
    std::size_t ready_count = 0;
    std::size_t running = 0;  // workers undoing a node
    std::size_t done = 0;     // nodes of the window undone
    bool closing = false;
    std::atomic<bool> stopped{false};
    NodeLines* lines = nullptr;  // per node of the window
    Undo* workers = nullptr;
    unsigned worker_count = 0;
    WorkerStart* starts = nullptr;  // of the threads, from worker 1 on
    platform::Thread* threads = nullptr;
    platform::Mutex output_lock;  // the streams, against the progress line
};

void release_pool(UndoPool* pool) {
    release_block(pool->ready);
    release_block(pool->lines);
    release_block(pool->workers);
    release_block(pool->starts);
    release_block(pool->threads);
}

struct Freed {
    UndoPool* pool;
    std::uint32_t next;  // the node this worker undoes next
};

void take_freed(void* context, std::size_t node) {
    auto* freed = static_cast<Freed*>(context);
    if (freed->next == UINT32_MAX) {
        freed->next = static_cast<std::uint32_t>(node);
        return;
    }
    UndoPool* pool = freed->pool;
    platform::Locked held(pool->lock);
    pool->ready[pool->ready_count++] = static_cast<std::uint32_t>(node);
    pool->change.wake_one();
}

bool window_ended(const UndoPool* pool) {
    return pool->running == 0 && (pool->done == pool->order.window_size() ||
                                  pool->stopped.load(std::memory_order_relaxed));
}

// Undoes a ready node, and then each next node that its end frees, until
// none is freed or the undo stops; called and left with the pool's lock.
void undo_nodes(UndoPool* pool, unsigned index) {
    Undo* undo = &pool->workers[index];
    std::uint32_t node = pool->ready[--pool->ready_count];
    ++pool->running;
    pool->lock.unlock();
    std::size_t done = 0;
    while (!pool->stopped.load(std::memory_order_relaxed)) {
        const std::size_t first = undo->lines.piece_count;
        const Step step = undo_rename(undo, undo->contents->renames[pool->order.rename_of(node)]);
        // Written only where there are lines: the nodes of different
        // folders lie side by side.
        if (undo->lines.piece_count > first) {
            pool->lines[node] =
                NodeLines{index,
                          static_cast<std::uint32_t>(first),
                          static_cast<std::uint32_t>(undo->lines.piece_count - first)};
        }
        ++done;
        if (step == Step::stop) {
            pool->stopped.store(true, std::memory_order_relaxed);
            break;
        }
        Freed freed = {pool, UINT32_MAX};
        pool->order.finish(node, take_freed, &freed);
        if (freed.next == UINT32_MAX) break;
        node = freed.next;
    }
    pool->lock.lock();
    --pool->running;
    pool->done += done;
    if (window_ended(pool)) pool->change.wake_all();
}

void work(void* context) {
    const WorkerStart* start = static_cast<const WorkerStart*>(context);
    UndoPool* pool = start->pool;
    const LineTaker taker = {take_line, &pool->workers[start->index].lines};
    hold_lines(&taker);
    pool->lock.lock();
    while (!pool->closing) {
        if (pool->ready_count > 0 && !pool->stopped.load(std::memory_order_relaxed)) {
            undo_nodes(pool, start->index);
        } else {
            pool->change.wait(pool->lock);
        }
    }
    pool->lock.unlock();
    hold_lines(nullptr);
}

// Writes the lines of the window's nodes in their order, and lets go of them.
void write_window_lines(UndoPool* pool) {
    platform::Locked held(pool->output_lock);
    for (std::size_t node = 0; node < pool->order.window_size(); ++node) {
        const NodeLines& lines = pool->lines[node];
        const WorkerLines& worker = pool->workers[lines.worker].lines;
        for (std::uint32_t p = lines.first; p < lines.first + lines.count; ++p) {
            const HeldPiece& piece = worker.pieces[p];
            end_progress_line();
            write_held(piece.stream, worker.bytes + piece.offset, piece.size);
        }
    }
    for (unsigned w = 0; w < pool->worker_count; ++w) {
        pool->workers[w].lines.byte_count = 0;
        pool->workers[w].lines.piece_count = 0;
    }
}

enum class WindowEnd { undone, stopped, out_of_memory };

// Undoes the renames of the window from `begin` on, the calling thread
// among the workers.
WindowEnd undo_window(UndoPool* pool, std::size_t begin) {
    if (!pool->order.open_window(begin)) return WindowEnd::out_of_memory;
    pool->lock.lock();
    const std::size_t size = pool->order.window_size();
    pool->ready_count = 0;
    for (std::size_t node = size; node > 0; --node) {
        pool->lines[node - 1] = NodeLines{};
        if (pool->order.ready(node - 1)) {
            pool->ready[pool->ready_count++] = static_cast<std::uint32_t>(node - 1);
        }
    }
    pool->done = 0;
    pool->change.wake_all();
    while (!window_ended(pool)) {
        if (pool->ready_count > 0 && !pool->stopped.load(std::memory_order_relaxed)) {
            undo_nodes(pool, 0);
        } else {
            pool->change.wait(pool->lock);
        }
    }
    pool->lock.unlock();
    write_window_lines(pool);
    return pool->stopped.load(std::memory_order_relaxed) ? WindowEnd::stopped : WindowEnd::undone;
}

// The renames a window holds: where every rename writes a line (-v, -n),
// few enough that the lines held stay within a few megabytes; else enough
// that workers seldom wait for one another at a window's end (measured:
// with windows of 8192 renames, the undo of 200 folders of 1000 files on
// tmpfs took 16 % longer than with one window for all, with 65536, 3 %).
std::size_t window_room(const TreeOptions& options) {
    constexpr std::size_t with_lines = 8192;
    constexpr std::size_t without_lines = 65536;
    return options.verbose || options.dry_run ? with_lines : without_lines;
}

// How many workers an undo of `renames` renames in `folders` folders takes:
// one for each few hundred renames, up to -j, and no more than folders.
unsigned undo_workers(const TreeOptions& options, std::size_t renames, std::size_t folders) {
    constexpr std::size_t renames_per_worker = 256;
    std::size_t wanted = 1 + renames / renames_per_worker;
    if (wanted > folders) wanted = folders > 0 ? folders : 1;
    return wanted < options.jobs ? static_cast<unsigned>(wanted) : options.jobs;
}

void release_worker(Undo* undo) {
    for (std::size_t i = 0; i < undo->held_count; ++i) release_held(&undo->held[i]);
    release_block(undo->path);
    release_block(undo->other_path);
    release_block(undo->moved_path);
    release_block(undo->lines.bytes);
    release_block(undo->lines.pieces);
}

int undo_contents(const TreeOptions& options, Tally* tally, const JournalContents& contents,
                  const char* name) {
    UndoPool pool;
    PlannedMoves planned;
    if (!pool.order.plan(contents, window_room(options))) {
        say_stopped(name, Stop::out_of_memory, Unfinished::undo);
        return stopped_status;
    }
    const unsigned workers = undo_workers(options, contents.rename_count, pool.order.group_count());
    const std::size_t room = pool.order.window_room();
    pool.ready = static_cast<std::uint32_t*>(allocate_block(room * sizeof *pool.ready));
    pool.lines = static_cast<NodeLines*>(allocate_block(room * sizeof *pool.lines));
    pool.workers = static_cast<Undo*>(allocate_block(workers * sizeof *pool.workers));
    pool.threads = static_cast<platform::Thread*>(allocate_block(workers * sizeof *pool.threads));
    pool.starts = static_cast<WorkerStart*>(allocate_block(workers * sizeof *pool.starts));
    if (pool.ready == nullptr || pool.lines == nullptr || pool.workers == nullptr ||
        pool.threads == nullptr || pool.starts == nullptr) {
        say_stopped(name, Stop::out_of_memory, Unfinished::undo);
        release_pool(&pool);
        return stopped_status;
    }
    const std::size_t held_room = folders_to_hold() / workers;
    for (unsigned w = 0; w < workers; ++w) {
        Undo& undo = *new (&pool.workers[w]) Undo{};
        undo.options = &options;
        undo.contents = &contents;
        undo.planned = &planned;
        undo.held_room = held_room > 0 ? held_room : 1;
        undo.lines.output_lock = &pool.output_lock;
    }
    pool.worker_count = workers;
    start_progress(options.dry_run, &pool.output_lock);
    start_journal(!options.dry_run && !options.no_journal, name);
    unsigned started = 1;
    while (started < workers) {
        pool.starts[started] = WorkerStart{&pool, started};
        if (!platform::start_thread(&pool.threads[started], work, &pool.starts[started])) break;
        ++started;
    }
    const LineTaker taker = {take_line, &pool.workers[0].lines};
    hold_lines(&taker);
    WindowEnd end = WindowEnd::undone;
    for (std::size_t begin = 0; begin < contents.rename_count && end == WindowEnd::undone;
         begin += room) {
        end = undo_window(&pool, begin);
    }
    hold_lines(nullptr);
    if (end == WindowEnd::out_of_memory) say_stopped(name, Stop::out_of_memory, Unfinished::undo);
    Step step = end == WindowEnd::undone ? Step::go_on : Step::stop;
    pool.lock.lock();
    pool.closing = true;
    pool.change.wake_all();
    pool.lock.unlock();
    for (unsigned w = 1; w < started; ++w) platform::join_thread(&pool.threads[w]);
    if (step == Step::go_on && journal_begun() == JournalStep::failed) {
        say_journal_failed(name, false, Unfinished::undo);
        step = Step::stop;
    }
    end_progress();
    end_journal(step == Step::go_on);
    for (unsigned w = 0; w < workers; ++w) {
        Undo& undo = pool.workers[w];
        if (undo.tally.left_alone) count_verdict(tally, Verdict::left_alone);
        if (undo.tally.unknowable) count_verdict(tally, Verdict::unknowable);
        release_worker(&undo);
    }
    for (std::size_t i = 0; i < planned.count; ++i) release_block(planned.moves[i]);
    release_block(planned.moves);
    release_pool(&pool);
    return step == Step::stop ? stopped_status : companion_exit_status(*tally);
}

// ---- What an undo ended midway left ----

struct UnfinishedUndos {
    char** names;
    std::size_t count;
    std::size_t room;
};

bool take_unfinished(void* context, const char* name) {
    auto* undos = static_cast<UnfinishedUndos*>(context);
    if (!grow_block(&undos->names, &undos->room, undos->count + 1, 8)) return false;
    undos->names[undos->count] = copy_text(name);
    return undos->names[undos->count++] != nullptr;
}

enum class Cleared { cleared, out_of_memory };

// Clears what the renames of an undo ended midway left beside their entries
// where the entry still has the name that undo began from: the empty
// directory or second link of a move in two calls, and the temporary
// name's, as that undo would have; what else the names hold stays.
Cleared clear_unfinished_renames(const JournalContents& undo) {
    for (std::size_t i = 0; i < undo.rename_count; ++i) {
        const JournalRename& rename = undo.renames[i];
        if (rename.outcome != Outcome::unknown) continue;
        platform::Folder* folder = nullptr;
        const platform::FolderOpening opening =
            platform::open_folder(undo.folders[rename.folder].path, &folder);
        if (opening == platform::FolderOpening::out_of_memory) return Cleared::out_of_memory;
        if (opening != platform::FolderOpening::opened) continue;
        platform::NameFacts facts;
        platform::EntryIdentity now;
        if (platform::holder_of(folder, rename.old_name, rename.entry, &facts, &now) ==
            platform::Holder::entry) {
            platform::remove_move_leftover(folder, rename.new_name, rename.old_name);
            if (rename.temporary != nullptr) {
                platform::remove_move_leftover(folder, rename.temporary, rename.old_name);
            }
        }
        platform::close_folder(folder);
    }
    return Cleared::cleared;
}

// An undo of the journal `name` that was ended midway (killed) has left
// its own journal unlisted: what its last renames left is cleared before
// the journal is undone again.
Cleared clear_unfinished_undos(const char* name) {
    UnfinishedUndos undos = {};
    Cleared cleared = Cleared::cleared;
    if (platform::list_journals(platform::JournalFiles::unfinished_undos,
                                take_unfinished,
                                &undos) == platform::JournalListing::out_of_memory) {
        cleared = Cleared::out_of_memory;
    }
    for (std::size_t k = 0; k < undos.count; ++k) {
        char* bytes = nullptr;
        std::size_t size = 0;
        const platform::JournalRead read =
            cleared == Cleared::cleared && undos.names[k] != nullptr
                ? platform::read_journal(undos.names[k], true, whole_file, &bytes, &size)
                : platform::JournalRead::unreadable;
        if (read == platform::JournalRead::out_of_memory) cleared = Cleared::out_of_memory;
        if (read == platform::JournalRead::read) {
            JournalContents contents;
            const JournalParse parse = parse_journal(bytes, size, false, &contents);
            if (parse == JournalParse::out_of_memory) cleared = Cleared::out_of_memory;
            if (parse == JournalParse::read && std::strcmp(contents.undoes, name) == 0) {
                cleared = clear_unfinished_renames(contents);
            }
            release_journal_contents(&contents);
        }
        release_block(bytes);
        release_block(undos.names[k]);
    }
    release_block(undos.names);
    return cleared;
}

}  // namespace

int undo_run(const TreeOptions& options, Tally* tally) {
    char* chosen = nullptr;
    const bool named = options.undo_journal != nullptr;
    if (!named && choose_run(&chosen) == Choice::refused) return stopped_status;
    const char* path = named ? options.undo_journal : chosen;
    char* bytes = nullptr;
    std::size_t size = 0;
    const platform::JournalRead read =
        platform::read_journal(path, !named, whole_file, &bytes, &size);
    int status = stopped_status;
    if (read != platform::JournalRead::read) {
        say_refused(path, read_refusal(read));
    } else {
        JournalContents contents;
        const JournalParse parse = parse_journal(bytes, size, false, &contents);
        if (parse != JournalParse::read) {
            say_refused(path, parse_refusal(parse));
        } else {
            const char* name = path + final_name_start(path);
            if (!options.dry_run && clear_unfinished_undos(name) == Cleared::out_of_memory) {
                say_refused(path, "out of memory: nothing renamed");
            } else {
                status = undo_contents(options, tally, contents, name);
            }
        }
        release_journal_contents(&contents);
    }
    release_block(bytes);
    release_block(chosen);
    return status;
}

void write_undo_with_path() {
    write_message(platform::OutputStream::standard_error,
                  "lowren-tree: --undo takes no PATH: it puts back the names of a run\n"
                  "Try 'lowren-tree --help' for more information.\n");
}
