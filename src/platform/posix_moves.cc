// The moves that never replace (posix_moves.h). Where the system cannot
// refuse to replace in one call, a file gets a second link under the new
// name before its old one goes, and a directory is renamed onto an empty
// directory of its own. Nothing here allocates memory.
//
// On an SMB share the server renames with replace whatever the client
// asks: the cifs client's exclusive rename checks only its own cache of the
// directory, so an entry another client or the server itself made after
// the client's lookup was replaced. A link onto a taken name is refused by
// the server, and a rename onto a directory of the program's own fails
// there once another party has put a file or a directory with entries in
// its place (both measured against Samba, from the server's own folder and
// from a second client). So on a share every move goes the second-link or
// own-directory way, and every check of what a name holds is asked of the
// server.
#include "platform/posix_moves.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(LOWREN_LINUX)
#include <sys/sysmacros.h>  // makedev, for the device statx reports
#endif

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace platform {
namespace {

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

// Holds back every signal that can be held while a rename takes more than
// one step, so that no signal can end the program, or stop it, halfway: the
// held ones are delivered once the steps are done. That is every signal but
// SIGKILL and SIGSTOP, which no program can hold, and the ones the C library
// keeps for its threads, which its pthread_sigmask leaves out of any set. A
// signal the program itself causes (SIGSEGV, SIGBUS) still ends it at once.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t held;
        sigfillset(&held);
        pthread_sigmask(SIG_BLOCK, &held, &previous_);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t previous_;
};

// What tells one entry from every other: its device and inode number. On a
// share, neither the inode number nor the creation time does: the cifs
// client numbers inodes itself once it has met two spellings of one
// directory, and then gives two links of one file two numbers, and Samba
// reported two creation times for them. There the size and the
// modification time, which every link of one file shares, stand in: only a
// file of another party's with both equal to the nanosecond passes for
// the entry.
struct Identity {
    std::uint64_t device = 0;
    std::uint64_t number = 0;  // the inode, or the modification time in nanoseconds
    std::uint64_t size = 0;    // on a share only
    bool directory = false;
};

bool same_entry(const Identity& a, const Identity& b) {
    return a.device == b.device && a.number == b.number && a.size == b.size;
}

Identity identity_of(const struct stat& status) {
    Identity identity;
    identity.device = static_cast<std::uint64_t>(status.st_dev);
    identity.number = static_cast<std::uint64_t>(status.st_ino);
    identity.directory = S_ISDIR(status.st_mode);
    return identity;
}

#if defined(LOWREN_LINUX)
// Where `when` is now, as the server has it, not as the client's cache last
// saw it; else as the client last saw it.
enum class Asked { now, as_last_seen };

bool identify_on_share(int dir, const char* name, int flags, Asked when, Identity* identity) {
    constexpr unsigned wanted = STATX_TYPE | STATX_MTIME | STATX_SIZE;
    struct statx now;
    if (when == Asked::now) flags |= AT_STATX_FORCE_SYNC;
    if (statx(dir, name, flags, wanted, &now) != 0 || (now.stx_mask & wanted) != wanted) {
        return false;
    }
    identity->device = makedev(now.stx_dev_major, now.stx_dev_minor);
    identity->number =
        static_cast<std::uint64_t>(now.stx_mtime.tv_sec) * 1000000000U + now.stx_mtime.tv_nsec;
    identity->size = now.stx_size;
    identity->directory = S_ISDIR(now.stx_mode);
    return true;
}
#endif

// The entry `name` in `dir`, a link not followed.
bool identify(int dir, const char* name, NoReplaceMove how, Identity* identity) {
#if defined(LOWREN_LINUX)
    if (how == NoReplaceMove::link_checked_on_server) {
        return identify_on_share(dir, name, AT_SYMLINK_NOFOLLOW, Asked::now, identity);
    }
#else
    static_cast<void>(how);
#endif
    struct stat status;
    if (fstatat(dir, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return false;
    *identity = identity_of(status);
    return true;
}

// The entry `name` in `dir` as the cifs client last saw it on a share,
// which asks the server nothing; elsewhere as identify. That serves twice:
//
// For the entry about to be moved. It decides the kind of move and, should
// the old name hold another entry once the new link is made, whether that
// link is the program's own to remove again; neither guards against a
// replace, so on a share the client's view serves, which the status query
// of the entry has just brought up to date without a round trip. A view
// that has gone stale can only leave such a link in place.
//
// For either name of an entry just linked. Right after a link the client
// holds nothing fresh of either: it forgets the new name, so that a lookup
// of it asks the server, and marks what it knew of the linked entry out of
// date, so that the next look at the old name asks the server too. Asking
// with AT_STATX_FORCE_SYNC would ask a second time. The old name is asked
// first, as the lookup of the new one brings the entry up to date again.
bool identify_as_last_seen(int dir, const char* name, NoReplaceMove how, Identity* identity) {
#if defined(LOWREN_LINUX)
    if (how == NoReplaceMove::link_checked_on_server) {
        return identify_on_share(dir, name, AT_SYMLINK_NOFOLLOW, Asked::as_last_seen, identity);
    }
#endif
    return identify(dir, name, how, identity);
}

// The file open as `fd`.
bool identify_open(int fd, NoReplaceMove how, Identity* identity) {
#if defined(LOWREN_LINUX)
    if (how == NoReplaceMove::link_checked_on_server) {
        return identify_on_share(fd, "", AT_EMPTY_PATH, Asked::now, identity);
    }
#else
    static_cast<void>(how);
#endif
    struct stat status;
    if (fstat(fd, &status) != 0) return false;
    *identity = identity_of(status);
    return true;
}

bool holds_entry(int dir, const char* name, const Identity& entry, NoReplaceMove how) {
    Identity now;
    return identify(dir, name, how, &now) && same_entry(now, entry);
}

// Without hard links: an empty file of its own under `to`, onto which `from`
// is renamed once `to` is seen to still be that file. Only a process that
// removes it and puts an entry of its own there between that check and the
// rename has that entry replaced.
Move move_onto_own_file(int dir, const char* from, const char* to, NoReplaceMove how) {
    int own =
        openat(dir, to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (own < 0) return errno == EEXIST ? Move::taken : Move::failed;
    Identity made;
    bool known = identify_open(own, how, &made);
    close(own);
    if (known && holds_entry(dir, to, made, how) && renameat(dir, from, dir, to) == 0) {
        return Move::done;
    }
    if (known && holds_entry(dir, to, made, how)) unlinkat(dir, to, 0);
    return Move::failed;
}

// A file, or a symbolic link, that was `entry` just before: a second link under `to`,
// then the old name removed once it is seen to still hold the linked entry,
// which `moved` then names. Else the new link goes again, but only while it
// is seen to be the program's own: a link of the same entry as the old name
// or of `entry`.
Move move_by_link(int dir, const char* from, const char* to, const Identity& entry,
                  NoReplaceMove how, Identity* moved) {
    if (linkat(dir, from, dir, to, 0) != 0) {
        int error = errno;
        if (error == EEXIST) return Move::taken;
        // No hard links on this file system, none for this kind of entry,
        // or none more for this file.
        if (error == EPERM || error == EOPNOTSUPP || error == EMLINK || error == ENOSYS) {
            return move_onto_own_file(dir, from, to, how);
        }
        return Move::failed;
    }
    Identity held;
    Identity linked;
    const bool held_known = identify_as_last_seen(dir, from, how, &held);
    const bool linked_known = identify_as_last_seen(dir, to, how, &linked);
    const bool still_held = held_known && linked_known && same_entry(held, linked);
    if (still_held && unlinkat(dir, from, 0) == 0) {
        *moved = linked;
        return Move::done;
    }
    if (linked_known && (still_held || same_entry(linked, entry))) unlinkat(dir, to, 0);
    return Move::failed;
}

// A directory: renamed onto an empty directory of its own under `to`. A
// rename never replaces a directory that is not empty, so nothing but an
// empty directory could ever take that one's place.
Move move_onto_own_directory(int dir, const char* from, const char* to, NoReplaceMove how) {
    if (mkdirat(dir, to, S_IRWXU) != 0) return errno == EEXIST ? Move::taken : Move::failed;
    Identity made;
    bool known = identify(dir, to, how, &made);
    if (renameat(dir, from, dir, to) == 0) return Move::done;
    if (known && holds_entry(dir, to, made, how)) unlinkat(dir, to, AT_REMOVEDIR);
    return Move::failed;
}

// The move of `entry`, known to be what `from` holds, where the exclusive
// rename is not the way; `moved` is then what `to` holds.
Move move_known_entry(int dir, const char* from, const char* to, const Identity& entry,
                      NoReplaceMove how, Identity* moved) {
    SignalsHeld held;
    *moved = entry;
    return entry.directory ? move_onto_own_directory(dir, from, to, how)
                           : move_by_link(dir, from, to, entry, how, moved);
}

}  // namespace

Move move_no_replace(int dir, const char* from, const char* to, NoReplaceMove how) {
    if (how == NoReplaceMove::exclusive_rename) {
        if (rename_exclusive(dir, from, to) == 0) return Move::done;
        if (errno == EEXIST) return Move::taken;
        if (errno != EINVAL && errno != ENOSYS) return Move::failed;
    }
    Identity entry;
    if (!identify_as_last_seen(dir, from, how, &entry)) return Move::failed;
    Identity moved;
    return move_known_entry(dir, from, to, entry, how, &moved);
}

// On a share the count is asked of the server: the cifs client gives each
// link of a file a number of its own and keeps, for a while, the count it
// saw before the other link was made (measured: a link left by a killed
// run looked single to the undo's lstat right after the kill).
bool has_other_links(int dir, const char* name, NoReplaceMove how) {
#if defined(LOWREN_LINUX)
    if (how == NoReplaceMove::link_checked_on_server) {
        constexpr unsigned wanted = STATX_TYPE | STATX_NLINK;
        struct statx now;
        return statx(dir, name, AT_SYMLINK_NOFOLLOW | AT_STATX_FORCE_SYNC, wanted, &now) == 0 &&
               (now.stx_mask & wanted) == wanted && !S_ISDIR(now.stx_mode) && now.stx_nlink > 1;
    }
#else
    static_cast<void>(how);
#endif
    struct stat left;
    return fstatat(dir, name, &left, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(left.st_mode) &&
           left.st_nlink > 1;
}

bool remove_second_link(int dir, const char* leftover, const char* holder, NoReplaceMove how) {
    Identity linked;
    Identity entry;
    return identify(dir, leftover, how, &linked) && identify(dir, holder, how, &entry) &&
           same_entry(linked, entry) && unlinkat(dir, leftover, 0) == 0;
}

// The temporary names are short names that FAT stores as they are, never
// made from the entry's own name, so an entry whose name is at the length
// limit can take one too.
void make_temporary_name(int number, TemporaryName* name) {
    char* text = name->text;
    std::memcpy(text, "lowren~.", 8);
    text[8] = static_cast<char>('0' + number / 100);
    text[9] = static_cast<char>('0' + number / 10 % 10);
    text[10] = static_cast<char>('0' + number % 10);
    text[11] = '\0';
}

namespace {

// The cifs client keeps the new spelling as a name of the entry after the
// failed link or mkdir onto it that led to the two steps, and keeps it
// fresh while the first step looks the entry up: the second step would find
// it taken. Asked of the server, the name is found missing, and one more
// lookup then drops what the client kept.
void drop_cached_name(int dir, const char* name) {
    struct stat ignored;
#if defined(LOWREN_LINUX)
    struct statx also_ignored;
    statx(dir, name, AT_SYMLINK_NOFOLLOW | AT_STATX_FORCE_SYNC, STATX_TYPE, &also_ignored);
#endif
    fstatat(dir, name, &ignored, AT_SYMLINK_NOFOLLOW);
}

// The entry a change of case in two steps moves. Where the exclusive
// rename is not the way, what a step saw of it serves the next step, which
// then need not ask for it again.
struct Moving {
    int dir;
    NoReplaceMove how;
    bool known;
    Identity entry;
};

Move move_step(Moving* moving, const char* from, const char* to) {
    if (moving->how == NoReplaceMove::exclusive_rename) {
        return move_no_replace(moving->dir, from, to, moving->how);
    }
    if (!moving->known && !identify_as_last_seen(moving->dir, from, moving->how, &moving->entry)) {
        return Move::failed;
    }
    moving->known = true;
    Identity moved;
    const Move result = move_known_entry(moving->dir, from, to, moving->entry, moving->how, &moved);
    if (result == Move::done) moving->entry = moved;
    return result;
}

// The second step, onto the new spelling. On a share, after a first try
// onto it the client keeps that spelling as a name of the entry, so it is
// dropped first. Without one, the client holds it only where another
// program looked it up before, and keeps it only at times: it is dropped,
// and the step made once more, only when the step finds it taken.
Move move_onward(Moving* moving, const char* from, const char* to, FirstTry first) {
    const bool on_share = moving->how == NoReplaceMove::link_checked_on_server;
    if (on_share && first == FirstTry::made) drop_cached_name(moving->dir, to);
    const Move onward = move_step(moving, from, to);
    if (onward != Move::taken || !on_share || first == FirstTry::made) return onward;
    drop_cached_name(moving->dir, to);
    return move_step(moving, from, to);
}

}  // namespace

Move move_onto_spelling(int dir, const char* from, const char* to, NoReplaceMove how) {
    Moving moving{dir, how, false, {}};
    return move_onward(&moving, from, to, FirstTry::skipped);
}

// Kernel file systems that ignore case skip a rename between two names of
// one entry, so the case changes by way of the first free temporary name.
// Should the second step fail, the entry goes back to its old name; should
// that fail as well, it stays under the temporary name. On a medium that
// ignores case the new name and the old are one: once another entry has
// taken it between the steps, neither step can be made.
RenameResult rename_by_way_of_temporary(int dir, const char* from, const char* to,
                                        NoReplaceMove how, FirstTry first,
                                        const TemporaryWatch* watch, TemporaryName* left_as) {
    SignalsHeld held;
    Moving moving{dir, how, false, {}};
    TemporaryName temporary;
    Move away = Move::taken;
    for (int number = 0; away == Move::taken && number < temporary_name_count; ++number) {
        make_temporary_name(number, &temporary);
        if (watch != nullptr && !watch->before_move(watch->context, temporary)) break;
        away = move_step(&moving, from, temporary.text);
    }
    if (away != Move::done) return RenameResult::failed;
    const Move onward = move_onward(&moving, temporary.text, to, first);
    if (onward == Move::done) return RenameResult::done;
    const Move back = move_step(&moving, temporary.text, from);
    if (back == Move::done) {
        return onward == Move::taken ? RenameResult::target_exists : RenameResult::failed;
    }
    *left_as = temporary;
    return onward == Move::taken || back == Move::taken
               ? RenameResult::left_under_temporary_taken
               : RenameResult::left_under_temporary_refused;
}

}  // namespace platform
