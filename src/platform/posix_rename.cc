// The POSIX status query and rename. Every fact about a name comes through
// one descriptor of the directory it lies in, opened from the directory part
// as written: the entry's status, whether the directory ignores letter case,
// whether the name is an entry's short alias, and the rename itself. Each
// fact is then a fact of the directory the rename acts in, also while other
// processes swap links or mounts under that path.
//
// This file keeps that directory, guards against renaming by a short alias
// and chooses how a case change is made; the moves themselves, which never
// replace an entry, are in posix_moves.cc. Nothing here allocates memory but
// the stream that reads a listing, and without that stream the name is
// passed over.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "names.h"
#include "platform/case_rule.h"
#include "platform/platform.h"
#include "platform/posix_moves.h"
#include "platform/short_alias.h"

namespace platform {
namespace {

// The directory descriptor: on Linux one that serves the *at calls and
// fstatfs without read permission on the directory; elsewhere one that
// fpathconf takes too.
#if defined(LOWREN_LINUX)
constexpr int directory_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#elif defined(O_SEARCH)
constexpr int directory_flags = O_SEARCH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int directory_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// The directory of the latest name, kept open for the names after it that
// have the same directory part (all the matches of one pattern share it).
struct Directory {
    char text[PATH_MAX];  // the directory part as written
    std::size_t length;
    int fd;
    bool rule_known;
    CaseRule rule;
    bool aliases_known;
    ShortAliases aliases;
    bool listing_is_its_own;  // `listing` was read from this directory
};
Directory directory = {
    {}, 0, -1, false, CaseRule::tells_case_apart, false, ShortAliases::none, false};

// The latest listing read for telling aliases apart, and the directory it
// was read from; renaming a directory may reopen the same directory part
// with a new descriptor, and its listing serves on.
struct Listing {
    bool known;
    dev_t device;
    ino_t inode;
    ListedShortNames names;
};
Listing listing;

void forget_directory() {
    if (directory.fd >= 0) close(directory.fd);
    directory.fd = -1;
    directory.rule_known = false;
    directory.aliases_known = false;
    directory.listing_is_its_own = false;
}

// Makes `directory` the one named by the first `length` bytes of `name`;
// false when it cannot be opened.
bool enter_directory(const char* name, std::size_t length) {
    if (directory.fd >= 0 && directory.length == length &&
        std::memcmp(directory.text, name, length) == 0) {
        return true;
    }
    forget_directory();
    if (length >= sizeof directory.text) return false;
    std::memcpy(directory.text, name, length);
    directory.text[length] = '\0';
    directory.length = length;
    directory.fd = open(length != 0 ? directory.text : ".", directory_flags);
    return directory.fd >= 0;
}

CaseRule case_rule() {
    if (!directory.rule_known) {
        directory.rule = directory_case_rule(directory.fd);
        directory.rule_known = true;
    }
    return directory.rule;
}

ShortAliases short_aliases() {
    if (!directory.aliases_known) {
        directory.aliases = directory_short_aliases(directory.fd);
        directory.aliases_known = true;
    }
    return directory.aliases;
}

enum class Seen {
    listed,      // the listing holds the name: it is an entry's own
    not_listed,  // it does not
    unreadable,  // the listing could not be read to its end
};

// Reads the listing of the directory, through a descriptor of its own
// opened from the one the rename uses, and looks for `name` (`length`
// bytes) in it. With `keep`, `listing` becomes this listing.
Seen read_listing(const char* name, std::size_t length, bool keep) {
    struct stat status;
    if (keep && fstat(directory.fd, &status) != 0) return Seen::unreadable;
    const int fd = openat(directory.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Seen::unreadable;
    DIR* stream = fdopendir(fd);
    if (stream == nullptr) {
        close(fd);
        return Seen::unreadable;
    }
    if (keep) {
        listing.known = false;
        start_listing(&listing.names);
    }
    bool found = false;
    errno = 0;
    while (const dirent* entry = readdir(stream)) {
        const std::size_t entry_length = std::strlen(entry->d_name);
        if (listed_name_matches(entry->d_name, entry_length, name, length)) found = true;
        if (keep) add_listed_name(&listing.names, entry->d_name, entry_length);
    }
    const bool whole = errno == 0;
    closedir(stream);
    if (!whole) return Seen::unreadable;
    if (keep) {
        end_listing(&listing.names);
        listing.known = true;
        listing.device = status.st_dev;
        listing.inode = status.st_ino;
        directory.listing_is_its_own = true;
    }
    return found ? Seen::listed : Seen::not_listed;
}

bool listing_is_the_directorys() {
    if (!directory.listing_is_its_own && listing.known) {
        struct stat status;
        directory.listing_is_its_own = fstat(directory.fd, &status) == 0 &&
                                       status.st_dev == listing.device &&
                                       status.st_ino == listing.inode;
    }
    return directory.listing_is_its_own;
}

// True when the final name `name` may have found its entry by the entry's
// short alias rather than by its own name: it has the form of an alias, the
// file system may look names up by alias, and the directory's listing does
// not hold it. Renaming it would put the lower-cased alias in the place of
// the entry's own name, so it is passed over, as the Windows build passes
// over a name that its search reports as the entry's alternate name.
//
// Only names of that form get this far, so every other name costs no call.
// One listing, kept, answers for every name of the directory after it.
// Other processes may change the directory after it was read, and that is
// safe: the listing can only hold a rename back. A name it lacks is passed
// over; a name it holds is renamed as without this check, never onto
// another entry. Only an entry that another process put in the place of a
// listed name with that name as its alias would lose its own name, as it
// would to any rename by that name.
bool may_name_a_short_alias(const char* name) {
    std::size_t length = std::strlen(name);
    while (length > 0 && is_separator(name[length - 1])) --length;
    if (!could_be_short_alias(name, length)) return false;
    if (short_aliases() == ShortAliases::none) return false;
    Seen seen = Seen::unreadable;
    if (!listing_is_the_directorys()) {
        seen = read_listing(name, length, true);
    } else {
        switch (find_listed_name(listing.names, name, length)) {
            case Listed::yes: seen = Seen::listed; break;
            case Listed::no: seen = Seen::not_listed; break;
            case Listed::unknown: seen = read_listing(name, length, false); break;
        }
    }
    return seen != Seen::listed;
}

enum class NewName {
    same,          // byte for byte
    case_changed,  // only the letter case of the final name differs
    other,         // another directory or another name
};

NewName compare_new_name(const char* from, const char* to, std::size_t final_start) {
    bool same = true;
    std::size_t i = 0;
    for (; from[i] != '\0'; ++i) {
        if (from[i] == to[i]) continue;
        if (i < final_start || lower_byte(from[i]) != lower_byte(to[i])) return NewName::other;
        same = false;
    }
    if (to[i] != '\0') return NewName::other;
    return same ? NewName::same : NewName::case_changed;
}

RenameResult rename_final_name(const char* from, const char* to) {
    int dir = directory.fd;
    switch (move_no_replace(dir, from, to)) {
        case Move::done: return RenameResult::done;
        case Move::failed: return RenameResult::failed;
        case Move::taken: break;
    }
    // Taken by a different entry where the directory tells case apart, by
    // this entry itself where it ignores case.
    switch (case_rule()) {
        case CaseRule::tells_case_apart: return RenameResult::target_exists;
        case CaseRule::ignores_case_one_rename:
            return renameat(dir, from, dir, to) == 0 ? RenameResult::done : RenameResult::failed;
        case CaseRule::ignores_case_two_renames: return rename_by_way_of_temporary(dir, from, to);
    }
    return RenameResult::failed;
}

}  // namespace

NameFacts name_status(const char* name) {
    NameFacts facts;
    if (*name == '\0') return facts;
    facts.final_start = final_name_start(name);
    // A name of separators alone has no final name: it is the root itself.
    const char* final_name = name[facts.final_start] != '\0' ? name + facts.final_start : ".";
    if (!enter_directory(name, facts.final_start)) return facts;
    struct stat status;
    if (fstatat(directory.fd, final_name, &status, AT_SYMLINK_NOFOLLOW) != 0) return facts;
    facts.regular_file = S_ISREG(status.st_mode);
    facts.entry = {static_cast<std::uint64_t>(status.st_dev),
                   static_cast<std::uint64_t>(status.st_ino)};
    facts.status = NameStatus::file;
    // A link that resolves to a directory is one, as a search on a system
    // with directory attributes would report it; the link itself is renamed.
    struct stat target;
    if (S_ISDIR(status.st_mode) ||
        (S_ISLNK(status.st_mode) && fstatat(directory.fd, final_name, &target, 0) == 0 &&
         S_ISDIR(target.st_mode))) {
        facts.status = NameStatus::directory;
    }
    return facts;
}

RenameResult rename_entry(const char* from, const char* to, const NameFacts& facts) {
    const std::size_t start = facts.final_start;
    switch (compare_new_name(from, to, start)) {
        case NewName::same: return RenameResult::done;
        case NewName::other: return RenameResult::failed;
        case NewName::case_changed: break;
    }
    if (!enter_directory(from, start)) return RenameResult::failed;
    if (may_name_a_short_alias(from + start)) return RenameResult::failed;
    RenameResult result = rename_final_name(from + start, to + start);
    // Renaming a directory or a link may change what the same directory part
    // names from now on: the next name opens its own again.
    if (!facts.regular_file) forget_directory();
    return result;
}

void end_run() {
    forget_directory();
    listing.known = false;
}

}  // namespace platform
