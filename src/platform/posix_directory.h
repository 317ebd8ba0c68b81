// One open directory of the POSIX layer and what is asked of its entries:
// their status and their rename, which never replaces another entry. Every
// fact comes through the one descriptor, so each is a fact of the
// directory the rename acts in. The status query and rename of names
// (posix_rename.cc) hold one such directory for a directory part as
// written; a walk holds one per folder it is in.
#pragma once

#include <sys/stat.h>

#include "platform/case_rule.h"
#include "platform/platform.h"
#include "platform/short_alias.h"

namespace platform {

// The flags a directory is opened with: on Linux a descriptor that serves
// the *at calls and fstatfs without read permission on the directory;
// elsewhere one that fpathconf takes too.
extern const int directory_open_flags;

// What a share's server was seen to do with the new spelling of a name in
// a directory: the first move onto it shows it, for the entries after.
enum class SpellingSeen {
    not_yet,
    // It found the entry itself by it: the server ignores case there.
    the_entry_itself,
};

struct OpenDirectory {
    int fd = -1;  // serves the *at calls and fstatfs (O_PATH is enough on Linux)
    bool rule_known = false;
    CaseRule rule = CaseRule::tells_case_apart;
    bool move_known = false;
    NoReplaceMove move = NoReplaceMove::exclusive_rename;
    SpellingSeen spelling = SpellingSeen::not_yet;
    bool aliases_known = false;
    ShortAliases aliases = ShortAliases::none;
    // The names of its listing that could be aliases, read when a name of
    // that form is first asked about where aliases are possible, and the
    // directory they were read from. They serve every later name of that
    // directory; a directory closed and opened again keeps them for the
    // same directory, checked when next needed.
    bool listing_known = false;
    bool listing_checked = false;  // read from the directory open now
    dev_t listing_device = 0;
    ino_t listing_inode = 0;
    ListedShortNames listing;
};

// Makes `directory` the directory open as `fd`, which it then owns. A
// listing it kept from the directory it had open before serves on if `fd`
// names the same directory.
void adopt_directory(OpenDirectory* directory, int fd);

// Closes the directory; its facts are forgotten but for the listing, which
// waits for the directory to be opened again (adopt_directory).
void close_directory(OpenDirectory* directory);

// Closes the directory and gives back its listing.
void release_directory(OpenDirectory* directory);

// Whether the directory ignores letter case, decided once per directory.
CaseRule case_rule_of(OpenDirectory* directory);

// How a move there never replaces another entry, or that none is made
// there, decided once per directory.
NoReplaceMove no_replace_move_of(OpenDirectory* directory);

// The status of the entry `final_name` (no separator; "." for the
// directory itself); a link is not followed, but one that resolves to a
// directory counts as one. final_start is left 0.
NameFacts status_in_directory(OpenDirectory* directory, const char* final_name);

// The facts of an entry whose status, a link not followed, is `status`; a
// link counts as a directory when it resolves to one.
NameFacts facts_of_entry(const struct stat& status, bool link_to_directory);

// True when `final_name` may have found its entry by the entry's short
// alias rather than by its own name; such a name is never renamed.
bool may_name_a_short_alias_in(OpenDirectory* directory, const char* final_name);

// Renames the entry `from` to `to`, final names that differ only in letter
// case (trailing separators allowed), unless `from` may be a short alias or
// the driver would damage the medium. `watch`, unless null, is told each
// temporary name before the entry moves to it. Where the entry is left
// under a temporary name, `left_as` names it.
RenameResult rename_in_directory(OpenDirectory* directory, const char* from, const char* to,
                                 const TemporaryWatch* watch, TemporaryName* left_as);

}  // namespace platform
