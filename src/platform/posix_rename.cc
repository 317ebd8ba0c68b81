// The POSIX status query and rename. Every fact about a name comes through
// one descriptor of the directory it lies in, opened from the directory part
// as written: the entry's status, whether the directory ignores letter case,
// whether the name is an entry's short alias, and the rename itself. Each
// fact is then a fact of the directory the rename acts in, also while other
// processes swap links or mounts under that path.
//
// A rename never replaces an entry that has the new name. Where the system
// cannot refuse to replace in one call, a file gets a second link under the
// new name before its old one goes, and a directory is renamed onto an empty
// directory of its own. Nothing here allocates memory but the stream that
// reads a listing, and without that stream the name is passed over.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "names.h"
#include "platform/platform.h"
#include "platform/posix_case.h"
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

// Renames `from` to `to` within `dir` in one call that fails with
// EEXIST when `to` is taken; EINVAL or ENOSYS where the system or the file
// system has no such call.
int rename_exclusive(int dir, const char* from, const char* to) {
#if defined(LOWREN_LINUX)
    return renameat2(dir, from, dir, to, RENAME_NOREPLACE);
#elif defined(LOWREN_HAVE_RENAMEATX_NP)
    return renameatx_np(dir, from, dir, to, RENAME_EXCL);
#else
    (void)dir;
    (void)from;
    (void)to;
    errno = ENOSYS;
    return -1;
#endif
}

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

// The latest name whose status was queried, where its final name starts,
// and whether it is a regular file: the only kind of entry whose rename
// cannot change what a directory part names.
struct Queried {
    const char* name;
    std::size_t final_start;
    bool regular_file;
};
Queried queried = {nullptr, 0, false};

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

// Holds SIGINT, SIGTERM and SIGHUP back while a rename takes more than one
// step, so that an interrupt cannot leave it half done.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        sigaddset(&held, SIGINT);
        sigaddset(&held, SIGTERM);
        sigaddset(&held, SIGHUP);
        sigprocmask(SIG_BLOCK, &held, &previous_);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t previous_;
};

enum class Move {
    done,
    taken,   // an entry has the new name; nothing changed
    failed,  // refused or undone: the entry keeps its old name
};

bool same_entry(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool holds_entry(int dir, const char* name, const struct stat& entry) {
    struct stat now;
    return fstatat(dir, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && same_entry(now, entry);
}

// Without hard links: an empty file of its own under `to`, onto which `from`
// is renamed once `to` is seen to still be that file. Only a process that
// removes it and puts an entry of its own there between that check and the
// rename has that entry replaced.
Move move_onto_own_file(int dir, const char* from, const char* to) {
    int own =
        openat(dir, to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (own < 0) return errno == EEXIST ? Move::taken : Move::failed;
    struct stat made;
    bool known = fstat(own, &made) == 0;
    close(own);
    if (known && holds_entry(dir, to, made) && renameat(dir, from, dir, to) == 0) {
        return Move::done;
    }
    if (known && holds_entry(dir, to, made)) unlinkat(dir, to, 0);
    return Move::failed;
}

// A file, or a symbolic link, that was `entry` just before: a second link under `to`,
// then the old name removed once it is seen to still hold the linked entry.
// Else the new link goes again, but only while it is seen to be the
// program's own: a link of the same entry as the old name or of `entry`.
Move move_by_link(int dir, const char* from, const char* to, const struct stat& entry) {
    if (linkat(dir, from, dir, to, 0) != 0) {
        int error = errno;
        if (error == EEXIST) return Move::taken;
        // No hard links on this file system, none for this kind of entry,
        // or none more for this file.
        if (error == EPERM || error == EOPNOTSUPP || error == EMLINK || error == ENOSYS) {
            return move_onto_own_file(dir, from, to);
        }
        return Move::failed;
    }
    struct stat linked;
    bool linked_known = fstatat(dir, to, &linked, AT_SYMLINK_NOFOLLOW) == 0;
    bool still_held = linked_known && holds_entry(dir, from, linked);
    if (still_held && unlinkat(dir, from, 0) == 0) return Move::done;
    if (linked_known && (still_held || same_entry(linked, entry))) unlinkat(dir, to, 0);
    return Move::failed;
}

// A directory: renamed onto an empty directory of its own under `to`. A
// rename never replaces a directory that is not empty, so nothing but an
// empty directory could ever take that one's place.
Move move_onto_own_directory(int dir, const char* from, const char* to) {
    if (mkdirat(dir, to, S_IRWXU) != 0) return errno == EEXIST ? Move::taken : Move::failed;
    struct stat made;
    bool known = fstatat(dir, to, &made, AT_SYMLINK_NOFOLLOW) == 0;
    if (renameat(dir, from, dir, to) == 0) return Move::done;
    if (known && holds_entry(dir, to, made)) unlinkat(dir, to, AT_REMOVEDIR);
    return Move::failed;
}

// Renames `from` to `to` within `dir` unless an entry has the name `to`.
Move move_no_replace(int dir, const char* from, const char* to) {
    if (rename_exclusive(dir, from, to) == 0) return Move::done;
    if (errno == EEXIST) return Move::taken;
    if (errno != EINVAL && errno != ENOSYS) return Move::failed;
    struct stat entry;
    if (fstatat(dir, from, &entry, AT_SYMLINK_NOFOLLOW) != 0) return Move::failed;
    SignalsHeld held;
    return S_ISDIR(entry.st_mode) ? move_onto_own_directory(dir, from, to)
                                  : move_by_link(dir, from, to, entry);
}

// The temporary names of a case change in two steps, "lowren~.000" up to
// "lowren~.999": short names that FAT stores as they are, never made from
// the entry's own name, so an entry whose name is at the length limit can
// take one too.
constexpr int temporary_name_count = 1000;
constexpr std::size_t temporary_name_size = sizeof "lowren~.000";

void make_temporary_name(int number, char (&name)[temporary_name_size]) {
    std::memcpy(name, "lowren~.", 8);
    name[8] = static_cast<char>('0' + number / 100);
    name[9] = static_cast<char>('0' + number / 10 % 10);
    name[10] = static_cast<char>('0' + number % 10);
    name[11] = '\0';
}

// Kernel file systems that ignore case skip a rename between two names of
// one entry, so the case changes by way of the first free temporary name.
// Should the second step fail, the entry goes back to its old name; should
// that fail as well, it stays under the temporary name.
RenameResult rename_by_way_of_temporary(int dir, const char* from, const char* to) {
    SignalsHeld held;
    char temporary[temporary_name_size];
    Move away = Move::taken;
    for (int number = 0; away == Move::taken && number < temporary_name_count; ++number) {
        make_temporary_name(number, temporary);
        away = move_no_replace(dir, from, temporary);
    }
    if (away != Move::done) return RenameResult::failed;
    Move onward = move_no_replace(dir, temporary, to);
    if (onward == Move::done) return RenameResult::done;
    bool back = move_no_replace(dir, temporary, from) == Move::done;
    return back && onward == Move::taken ? RenameResult::target_exists : RenameResult::failed;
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

NameStatus name_status(const char* name) {
    queried = {name, 0, false};
    if (*name == '\0') return NameStatus::missing;
    std::size_t start = final_name_start(name);
    queried.final_start = start;
    // A name of separators alone has no final name: it is the root itself.
    const char* final_name = name[start] != '\0' ? name + start : ".";
    if (!enter_directory(name, start)) return NameStatus::missing;
    struct stat status;
    if (fstatat(directory.fd, final_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return NameStatus::missing;
    }
    queried.regular_file = S_ISREG(status.st_mode);
    if (S_ISDIR(status.st_mode)) return NameStatus::directory;
    // A link that resolves to a directory is one, as a search on a system
    // with directory attributes would report it; the link itself is renamed.
    if (S_ISLNK(status.st_mode) && fstatat(directory.fd, final_name, &status, 0) == 0 &&
        S_ISDIR(status.st_mode)) {
        return NameStatus::directory;
    }
    return NameStatus::file;
}

RenameResult rename_entry(const char* from, const char* to) {
    bool was_queried = from == queried.name;
    std::size_t start = was_queried ? queried.final_start : final_name_start(from);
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
    if (!(was_queried && queried.regular_file)) forget_directory();
    return result;
}

}  // namespace platform
