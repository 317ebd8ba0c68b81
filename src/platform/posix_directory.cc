// The facts and the rename of entries of one open directory (posix_directory.h).
#include "platform/posix_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "names.h"
#include "platform/posix_moves.h"
#include "platform/short_alias.h"

namespace platform {

#if defined(LOWREN_LINUX)
const int directory_open_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#elif defined(O_SEARCH)
const int directory_open_flags = O_SEARCH | O_DIRECTORY | O_CLOEXEC;
#else
const int directory_open_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

namespace {

ShortAliases short_aliases(OpenDirectory* directory) {
    if (!directory->aliases_known) {
        directory->aliases = directory_short_aliases(directory->fd);
        directory->aliases_known = true;
    }
    return directory->aliases;
}

enum class Seen {
    listed,      // the listing holds the name: it is an entry's own
    not_listed,  // it does not
    unreadable,  // the listing could not be read to its end
};

// Reads the listing of the directory, through a descriptor of its own
// opened from the one the rename uses, and looks for `name` (`length`
// bytes) in it. With `keep`, the directory keeps this listing.
Seen read_listing(OpenDirectory* directory, const char* name, std::size_t length, bool keep) {
    struct stat status;
    if (keep && fstat(directory->fd, &status) != 0) return Seen::unreadable;
    const int fd = openat(directory->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Seen::unreadable;
    DIR* stream = fdopendir(fd);
    if (stream == nullptr) {
        close(fd);
        return Seen::unreadable;
    }
    ListedShortNames* kept = keep ? &directory->listing : nullptr;
    if (kept != nullptr) {
        directory->listing_known = false;
        start_listing(kept);
    }
    bool found = false;
    // errno is cleared before each entry: a name that found no room sets it.
    errno = 0;
    while (const dirent* entry = readdir(stream)) {
        const std::size_t entry_length = std::strlen(entry->d_name);
        if (listed_name_matches(entry->d_name, entry_length, name, length)) found = true;
        if (kept != nullptr) add_listed_name(kept, entry->d_name, entry_length);
        errno = 0;
    }
    const bool whole = errno == 0;
    closedir(stream);
    if (!whole) return Seen::unreadable;
    if (kept != nullptr) {
        end_listing(kept);
        directory->listing_known = true;
        directory->listing_checked = true;
        directory->listing_device = status.st_dev;
        directory->listing_inode = status.st_ino;
    }
    return found ? Seen::listed : Seen::not_listed;
}

// Whether the listing kept is one of the directory open now: a listing
// kept from before the directory was opened again is checked once.
bool listing_is_the_directorys(OpenDirectory* directory) {
    if (directory->listing_known && !directory->listing_checked) {
        struct stat status;
        directory->listing_known = fstat(directory->fd, &status) == 0 &&
                                   status.st_dev == directory->listing_device &&
                                   status.st_ino == directory->listing_inode;
        directory->listing_checked = directory->listing_known;
    }
    return directory->listing_known;
}

// True when the final name `name` may have found its entry by the entry's
// short alias rather than by its own name: it has the form of an alias, the
// file system may look names up by alias, and the directory's listing does
// not hold it. Renaming it would put the lower-cased alias in the place of
// the entry's own name, so it is passed over, as the Windows build passes
// over a name that its search reports as the entry's alternate name.
//
// Only names of that form get this far, so every other name costs no call.
// One listing, kept by the open directory, answers for every name of the
// directory after it, also once the directory was closed and opened again
// (the same directory part after a rename that may change what it names).
// Other processes may change the directory after it was read, and that is
// safe: the listing can only hold a rename back. A name it lacks is passed
// over; a name it holds is renamed as without this check, never onto
// another entry. Only an entry that another process put in the place of a
// listed name with that name as its alias would lose its own name, as it
// would to any rename by that name.
}  // namespace

bool may_name_a_short_alias_in(OpenDirectory* directory, const char* name) {
    const std::size_t length = length_without_trailing_separators(name);
    if (!could_be_short_alias(name, length)) return false;
    if (short_aliases(directory) == ShortAliases::none) return false;
    Seen seen = Seen::unreadable;
    if (!listing_is_the_directorys(directory)) {
        seen = read_listing(directory, name, length, true);
    } else {
        switch (find_listed_name(directory->listing, name, length)) {
            case Listed::yes: seen = Seen::listed; break;
            case Listed::no: seen = Seen::not_listed; break;
            case Listed::unknown: seen = read_listing(directory, name, length, false); break;
        }
    }
    return seen != Seen::listed;
}

void adopt_directory(OpenDirectory* directory, int fd) {
    close_directory(directory);
    directory->fd = fd;
}

void close_directory(OpenDirectory* directory) {
    if (directory->fd >= 0) close(directory->fd);
    OpenDirectory closed;
    closed.listing_known = directory->listing_known;
    closed.listing_device = directory->listing_device;
    closed.listing_inode = directory->listing_inode;
    closed.listing = directory->listing;
    *directory = closed;
}

void release_directory(OpenDirectory* directory) {
    close_directory(directory);
    release_listing(&directory->listing);
    *directory = OpenDirectory{};
}

CaseRule case_rule_of(OpenDirectory* directory) {
    if (!directory->rule_known) {
        directory->rule = directory_case_rule(directory->fd);
        directory->rule_known = true;
    }
    return directory->rule;
}

NoReplaceMove no_replace_move_of(OpenDirectory* directory) {
    if (!directory->move_known) {
        directory->move = directory_no_replace_move(directory->fd);
        directory->move_known = true;
    }
    return directory->move;
}

NameFacts facts_of_entry(const struct stat& status, bool link_to_directory) {
    NameFacts facts;
    facts.regular_file = S_ISREG(status.st_mode);
    facts.link = S_ISLNK(status.st_mode);
    facts.entry = {static_cast<std::uint64_t>(status.st_dev),
                   static_cast<std::uint64_t>(status.st_ino)};
    // A link that resolves to a directory is one, as a search on a system
    // with directory attributes would report it; the link itself is renamed.
    const bool directory =
        S_ISDIR(status.st_mode) || (S_ISLNK(status.st_mode) && link_to_directory);
    facts.status = directory ? NameStatus::directory : NameStatus::file;
    return facts;
}

NameFacts status_in_directory(OpenDirectory* directory, const char* final_name) {
    struct stat status;
    if (fstatat(directory->fd, final_name, &status, AT_SYMLINK_NOFOLLOW) != 0) return NameFacts{};
    struct stat target;
    const bool link_to_directory = S_ISLNK(status.st_mode) &&
                                   fstatat(directory->fd, final_name, &target, 0) == 0 &&
                                   S_ISDIR(target.st_mode);
    return facts_of_entry(status, link_to_directory);
}

namespace {

bool same_inode(int dir, const char* a, const char* b) {
    struct stat first;
    struct stat second;
    return fstatat(dir, a, &first, AT_SYMLINK_NOFOLLOW) == 0 &&
           fstatat(dir, b, &second, AT_SYMLINK_NOFOLLOW) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// A share's client cannot know how its server compares names but by
// trying. Where the move onto the new spelling found it taken, the client
// has just looked both spellings up, and from its own cache, without
// another round trip, tells whether the server found the entry itself by
// the new spelling: the server ignores case in that directory, and for the
// entries after, the move that can only find it taken is not made. Where
// the server tells case apart, the spelling belongs to another entry with
// a number of its own, and nothing is learnt. Should another program put an
// entry of its own there later, the two steps meet it and the entry goes
// back, as after a first try.
void learn_spelling(OpenDirectory* directory, NoReplaceMove how, const char* from, const char* to) {
    if (how == NoReplaceMove::link_checked_on_server && same_inode(directory->fd, from, to)) {
        directory->spelling = SpellingSeen::the_entry_itself;
    }
}

bool skips_first_try(OpenDirectory* directory) {
    return directory->spelling == SpellingSeen::the_entry_itself &&
           case_rule_of(directory) == CaseRule::ignores_case_two_renames;
}

}  // namespace

RenameResult rename_in_directory(OpenDirectory* directory, const char* from, const char* to,
                                 const TemporaryWatch* watch, TemporaryName* left_as) {
    const NoReplaceMove how = no_replace_move_of(directory);
    if (how == NoReplaceMove::none_driver_damages_medium)
        return RenameResult::driver_damages_medium;
    if (may_name_a_short_alias_in(directory, from)) return RenameResult::failed;
    const int dir = directory->fd;
    if (skips_first_try(directory)) {
        return rename_by_way_of_temporary(dir, from, to, how, FirstTry::skipped, watch, left_as);
    }
    switch (move_no_replace(dir, from, to, how)) {
        case Move::done: return RenameResult::done;
        case Move::failed: return RenameResult::failed;
        case Move::taken: learn_spelling(directory, how, from, to); break;
    }
    // Taken by a different entry where the directory tells case apart, by
    // this entry itself where it ignores case.
    switch (case_rule_of(directory)) {
        case CaseRule::tells_case_apart: return RenameResult::target_exists;
        case CaseRule::ignores_case_one_rename:
            return renameat(dir, from, dir, to) == 0 ? RenameResult::done : RenameResult::failed;
        case CaseRule::ignores_case_two_renames:
            return rename_by_way_of_temporary(dir, from, to, how, FirstTry::made, watch, left_as);
    }
    return RenameResult::failed;
}

}  // namespace platform
