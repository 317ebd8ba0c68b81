// The moves that never replace an entry, within one directory open as `dir`:
// the exclusive rename, and where the system has none, or where the server
// of a share renames with replace (NoReplaceMove), a second link, an empty
// directory or an empty file of the program's own under the new name; and
// the change of case by way of a temporary name. They keep no state: every
// fact they use comes through `dir` at the moment of the call.
#pragma once

#include <cstddef>

#include "platform/case_rule.h"
#include "platform/platform.h"

namespace platform {

enum class Move {
    done,
    taken,   // an entry has the new name; nothing changed
    failed,  // refused or undone: the entry keeps its old name
};

// Renames `from` to `to` within `dir` unless an entry has the name `to`.
Move move_no_replace(int dir, const char* from, const char* to, NoReplaceMove how);

// Whether `name` in `dir` is a file, or a symbolic link, that has more than
// one link: what a move by a second link ended between its calls leaves.
bool has_other_links(int dir, const char* name, NoReplaceMove how);

// Removes `leftover`, found to have other links, where it is a link of the
// entry that `holder` names, as the move would have; anything else stays.
// True when it went.
bool remove_second_link(int dir, const char* leftover, const char* holder, NoReplaceMove how);

// The temporary names of a case change in two steps, number 0 to
// temporary_name_count - 1.
inline constexpr int temporary_name_count = 1000;
void make_temporary_name(int number, TemporaryName* name);

// Whether a move onto the new spelling was tried before the two steps and
// found it taken.
enum class FirstTry { made, skipped };

// Moves `from` to `to` within `dir` unless an entry has the name `to`, as
// the second step of a change of case moves an entry onto its new
// spelling: on a share, where the step finds `to` taken, the spelling the
// client may keep of an entry gone is dropped and the step made once more
// (measured: after an undo removed the empty directory a killed run had
// made under the new name, the client still took the old spelling, which
// the undo had looked up, for that directory).
Move move_onto_spelling(int dir, const char* from, const char* to, NoReplaceMove how);

// Changes the case of `from` to `to` where one rename between two names of
// one entry changes nothing: by way of the first free temporary name, and
// back should the second step fail, each step a move made `how`. Every
// signal that can be held waits until the entry has its new name or its
// old one again; where it can have neither, it keeps the temporary name,
// which `left_as` then holds. `watch`, unless null, is told each temporary
// name before the entry moves to it; its false leaves the entry as it is.
RenameResult rename_by_way_of_temporary(int dir, const char* from, const char* to,
                                        NoReplaceMove how, FirstTry first,
                                        const TemporaryWatch* watch, TemporaryName* left_as);

}  // namespace platform
