// The moves that never replace (posix_moves.h). Where the system cannot
// refuse to replace in one call, a file gets a second link under the new
// name before its old one goes, and a directory is renamed onto an empty
// directory of its own. Nothing here allocates memory.
#include "platform/posix_moves.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace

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

// The temporary names are short names that FAT stores as they are, never
// made from the entry's own name, so an entry whose name is at the length
// limit can take one too.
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

}  // namespace platform
