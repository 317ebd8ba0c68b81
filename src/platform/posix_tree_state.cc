// What lowren-tree keeps of its runs on POSIX (tree_state.h).
//
// Who an entry is, by medium, as measured: on ext4 a deleted file's inode
// number goes at once to the next file made, often with the same birth time
// to the nanosecond, but never with the same generation; on FAT, exFAT and
// SMB shares the numbers change with each mount (exfat-fuse numbers each
// spelling apart, cifs switches to numbers of its own), and FUSE devices
// change with each mount. So where numbers last: the number, the birth time,
// and the generation of any entry born so recently that an entry made after
// the rename could share its birth time (an entry made later is born later,
// by the same coarse clock); where they change: the birth time where the
// medium keeps one, and for a file its size and modification time too.
//
// The journal is a shared mapping of its file, grown in steps whose blocks
// are reserved first (or written with zeros where the file system cannot
// reserve them), so that a record copied into it is in the system's hands
// at once, and a full medium is told by that call rather than by a fault
// on the mapped page.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#if defined(LOWREN_LINUX)
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#endif

#if defined(LOWREN_LINUX)
#include <sys/sysmacros.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "args/memory.h"
#include "platform/posix_folder.h"
#include "platform/posix_moves.h"
#include "platform/tree_state.h"

namespace platform {
namespace {

constexpr std::int64_t nanoseconds = 1000000000;

// How long before now an entry's birth must lie for no entry made after
// the rename to share it: five ticks of the coarse clock the file systems
// stamp times with (a jiffy, 10 ms at the lowest rate the kernel runs at).
constexpr std::int64_t recent_birth = nanoseconds / 20;

std::int64_t wall_clock() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * nanoseconds + now.tv_nsec;
}

// The birth after which an entry counts as recent: the clock read once per
// this many entries, so that it lags the clock by a few milliseconds at most,
// which only makes more entries count as recent. Each worker reads its own.
constexpr unsigned recent_stride = 32;

std::int64_t recent_cutoff() {
    thread_local std::int64_t cutoff = 0;
    thread_local unsigned asked = 0;
    if (asked++ % recent_stride == 0) cutoff = wall_clock() - recent_birth;
    return cutoff;
}

#if defined(LOWREN_LINUX)
Medium medium_of_descriptor(int fd) {
    struct statfs facts;
    if (fstatfs(fd, &facts) != 0) return Medium::changing_numbers;
    switch (static_cast<unsigned long>(facts.f_type)) {
        case 0x65735546UL:  // FUSE
        case 0x4d44UL:      // vfat, msdos
        case 0x2011BAB0UL:  // exfat
            return Medium::changing_numbers;
        case 0xFF534D42UL:  // cifs
        case 0xFE534D42UL:  // smb2
            return Medium::share;
        default: return Medium::lasting_numbers;
    }
}
#else
Medium medium_of_descriptor(int /*fd*/) { return Medium::lasting_numbers; }
#endif

Medium medium_of(Folder* folder) {
    if (folder->medium == Medium::unknown) {
        folder->medium = medium_of_descriptor(folder->directory.fd);
    }
    return folder->medium;
}

std::uint32_t kind_of(mode_t mode) {
    if (S_ISREG(mode)) return 1;
    if (S_ISDIR(mode)) return 2;
    return 3;
}

// What one status query tells of an entry: its stat for the NameFacts,
// and its birth time where the system reports one.
struct Queried {
    struct stat status;
    bool birth_known;
    std::int64_t birth;
};

// Whether a query may take what the system keeps of an entry, or asks
// where the entry is kept: on a share, the cifs client answers from what
// it saw last, for a while, even where another process has changed the
// entry since: an undo right after a killed run took a directory the run
// had moved onto an empty one of its own for that empty one, and left it
// under the temporary name.
enum class Asked { as_kept, at_its_medium };

// The status of the entry `name` of `folder`: one query, the one the walk
// makes anyway (on a share, where each is a round trip to the server, no
// more is asked).
bool query(Folder* folder, const char* name, Asked asked, Queried* queried) {
    *queried = Queried{};
    const int dir = folder->directory.fd;
#if defined(LOWREN_LINUX)
    constexpr unsigned wanted = STATX_BASIC_STATS | STATX_BTIME;
    struct statx found;
    const int flags =
        AT_SYMLINK_NOFOLLOW | (asked == Asked::at_its_medium ? AT_STATX_FORCE_SYNC : 0);
    if (statx(dir, name, flags, wanted, &found) != 0) return false;
    struct stat& status = queried->status;
    status.st_dev = makedev(found.stx_dev_major, found.stx_dev_minor);
    status.st_ino = found.stx_ino;
    status.st_mode = found.stx_mode;
    status.st_size = static_cast<off_t>(found.stx_size);
    status.st_mtim.tv_sec = found.stx_mtime.tv_sec;
    status.st_mtim.tv_nsec = found.stx_mtime.tv_nsec;
    queried->birth_known = (found.stx_mask & STATX_BTIME) != 0;
    queried->birth =
        static_cast<std::int64_t>(found.stx_btime.tv_sec) * nanoseconds + found.stx_btime.tv_nsec;
    return true;
#else
    static_cast<void>(asked);
    return fstatat(dir, name, &queried->status, AT_SYMLINK_NOFOLLOW) == 0;
#endif
}

// The inode generation of a file or a directory, which only an open
// descriptor of it gives; false where there is none to give.
bool generation_of(Folder* folder, const char* name, std::uint32_t kind,
                   std::uint64_t* generation) {
#if defined(LOWREN_LINUX)
    if (folder->generation_refused || kind == 3) return false;
    const int flags =
        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (kind == 2 ? O_DIRECTORY : 0);
    const int fd = openat(folder->directory.fd, name, flags);
    if (fd < 0) return false;
    int found = 0;
    const bool told = ioctl(fd, FS_IOC_GETVERSION, &found) == 0;
    if (!told && (errno == ENOTTY || errno == EINVAL || errno == EOPNOTSUPP)) {
        folder->generation_refused = true;
    }
    close(fd);
    *generation = static_cast<std::uint32_t>(found);
    return told;
#else
    static_cast<void>(folder);
    static_cast<void>(name);
    static_cast<void>(kind);
    static_cast<void>(generation);
    return false;
#endif
}

// Who the entry `name`, just queried, is, in every part that can be known
// now; the generation where it is wanted, or where the entry was born so
// recently that an entry made after the rename could share its birth time.
EntryIdentity identity_of(Folder* folder, const char* name, const Queried& queried,
                          bool generation_wanted) {
    EntryIdentity identity;
    const struct stat& status = queried.status;
    identity.kind = kind_of(status.st_mode);
    identity.parts = identity_number | identity_contents | identity_size;
    identity.number = static_cast<std::uint64_t>(status.st_ino);
    identity.size = static_cast<std::uint64_t>(status.st_size);
    identity.modified =
        static_cast<std::int64_t>(status.st_mtim.tv_sec) * nanoseconds + status.st_mtim.tv_nsec;
    if (queried.birth_known) {
        identity.parts |= identity_birth;
        identity.birth = queried.birth;
    }
    const bool recent = !queried.birth_known || queried.birth >= recent_cutoff();
    if (medium_of(folder) == Medium::lasting_numbers && (generation_wanted || recent) &&
        generation_of(folder, name, identity.kind, &identity.generation)) {
        identity.parts |= identity_generation;
    }
    return identity;
}

// The parts of `identity` a record keeps: those that tell on its medium,
// and a file's size and modification time where nothing better does. A
// directory's modification time changes as its entries are renamed, and on
// the kernel's exFAT its birth time too. On a share a file's modification
// time moves when the client writes back what it kept, as late as the
// rename, and a rename by a second link gives the entry the creation time
// of the new link (both measured against Samba): a file's size is all
// that stays. A directory keeps nothing: Samba, on a folder that keeps no
// creation times, answers the earliest of its times, which moves as its
// entries change, and the cifs client answers the birth it first met the
// directory with, until it meets it anew (measured: undos after killed
// runs found directories under the new name with births of neither kind).
EntryIdentity recorded_form(Folder* folder, EntryIdentity identity) {
    std::uint32_t kept = 0;
    const bool file = identity.kind == 1;
    switch (medium_of(folder)) {
        case Medium::unknown:
        case Medium::lasting_numbers: {
            kept = identity_number | identity_generation | identity_birth;
            const bool told = (identity.parts & kept & (identity_birth | identity_generation)) != 0;
            if (file && !told) kept |= identity_contents;
            break;
        }
        case Medium::changing_numbers:
            if (file) kept = identity_birth | identity_contents;
            break;
        case Medium::share:
            if (file) kept = identity_size;
            break;
    }
    identity.parts &= kept;
    if ((kept & identity_number) == 0) identity.number = 0;
    if ((kept & identity_contents) == 0) identity.modified = 0;
    if ((kept & (identity_contents | identity_size)) == 0) identity.size = 0;
    return identity;
}

// The times of media whose numbers change are told apart to 10 ms, what
// FAT and exFAT keep of a creation time: the kernel's exFAT keeps the
// nanoseconds only while the entry stays in its memory.
constexpr std::int64_t stored_time_step = nanoseconds / 100;

bool same_time(std::int64_t a, std::int64_t b, std::int64_t step) {
    return (a >= 0 ? a / step : -((-a + step - 1) / step)) ==
           (b >= 0 ? b / step : -((-b + step - 1) / step));
}

bool same_parts(Folder* folder, const EntryIdentity& now, const EntryIdentity& recorded) {
    const std::uint32_t parts = recorded.parts;
    const std::int64_t step = medium_of(folder) == Medium::lasting_numbers ? 1 : stored_time_step;
    return now.kind == recorded.kind &&
           ((parts & identity_number) == 0 || now.number == recorded.number) &&
           ((parts & identity_generation) == 0 || now.generation == recorded.generation) &&
           ((parts & identity_birth) == 0 || same_time(now.birth, recorded.birth, step)) &&
           ((parts & identity_contents) == 0 ||
            (now.size == recorded.size && same_time(now.modified, recorded.modified, step))) &&
           ((parts & identity_size) == 0 || now.size == recorded.size);
}

// Whether the folder lists `name` spelt exactly so: on a medium that ignores
// case a name finds its entry under any spelling.
bool listed_exactly(Folder* folder, const char* name) {
    if (case_rule_of(&folder->directory) == CaseRule::tells_case_apart) return true;
    const int fd = openat(folder->directory.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* stream = fd >= 0 ? fdopendir(fd) : nullptr;
    if (stream == nullptr) {
        if (fd >= 0) close(fd);
        return false;
    }
    bool found = false;
    while (const dirent* entry = readdir(stream)) {
        if (std::strcmp(entry->d_name, name) == 0) found = true;
    }
    closedir(stream);
    return found;
}

// ---- The state folder ----

char state_path[PATH_MAX];

// Makes the folder `path` unless it is there, private to the user.
bool make_folder(const char* path) { return mkdir(path, S_IRWXU) == 0 || errno == EEXIST; }

// `first` and then `second` into `path` (PATH_MAX bytes); false when they
// do not fit.
bool join(char* path, const char* first, const char* second) {
    const std::size_t length = std::strlen(first);
    const std::size_t more = std::strlen(second);
    if (length + more >= PATH_MAX) return false;
    std::memmove(path, first, length + 1);
    std::memcpy(path + length, second, more + 1);
    return true;
}

// Names the state folder and, with `make`, makes the folders on the way.
JournalOpening prepare_state_folder(bool make) {
    const char* base = std::getenv("XDG_STATE_HOME");
    char made[PATH_MAX];
    if (base != nullptr && base[0] == '/') {
        if (!join(made, base, "")) return JournalOpening::refused;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] != '/') return JournalOpening::no_home;
        if (!join(made, home, "/.local")) return JournalOpening::refused;
        if (make && !make_folder(made)) return JournalOpening::refused;
        if (!join(made, made, "/state")) return JournalOpening::refused;
    }
    if (make && !make_folder(made)) return JournalOpening::refused;
    if (!join(state_path, made, "/lowren")) return JournalOpening::refused;
    if (make && !make_folder(state_path)) return JournalOpening::refused;
    return JournalOpening::opened;
}

JournalOpening creation_failure(int error) {
    switch (error) {
        case ENOSPC:
        case EDQUOT: return JournalOpening::no_space;
        case ENOMEM: return JournalOpening::out_of_memory;
        default: return JournalOpening::refused;
    }
}

// The journal's first room, in bytes: each step doubles it, reserved
// before use. A run of a few renames reserves no more than this.
constexpr std::size_t journal_step = std::size_t{1} << 16;

// The address space mapped for the journal at once, beyond its room, so
// that growing it seldom maps it again: pages past the room are never
// touched.
constexpr std::size_t journal_window =
    sizeof(void*) >= 8 ? std::size_t{1} << 30 : std::size_t{1} << 26;

}  // namespace

// The lock that tells a journal still being written is held on a
// descriptor of its own, which nothing maps: a killed process with several
// threads lets go of its mappings a moment after its parent has seen it end
// (measured: up to 0.1 s, at eight threads), and with them of any lock on
// the descriptor they map, so an undo right after the kill would find the
// journal held.
struct JournalFile {
    int fd;
    int lock;
    char* mapped;
    std::size_t window;  // the bytes mapped
    std::size_t room;    // the bytes of the file reserved
    std::size_t used;
    std::size_t populated;  // the bytes whose pages are mapped in already
};

namespace {

// Zeros written into the file where the system cannot reserve its blocks,
// so that a write to the mapping finds the blocks the file's own.
const char zeros[1 << 16] = {};

bool fill_with_zeros(int fd, std::size_t from, std::size_t to) {
    while (from < to) {
        const std::size_t part = to - from < sizeof zeros ? to - from : sizeof zeros;
        const ssize_t written = pwrite(fd, zeros, part, static_cast<off_t>(from));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        from += static_cast<std::size_t>(written);
    }
    return true;
}

// Makes [from, to) of the file its own before it is mapped, so that a full
// medium is told here rather than by a fault on a mapped page.
bool reserve_blocks(int fd, std::size_t from, std::size_t to) {
#if defined(LOWREN_LINUX)
    // One call where the file system allocates on request.
    if (fallocate(fd, 0, static_cast<off_t>(from), static_cast<off_t>(to - from)) == 0) return true;
    if (errno != EOPNOTSUPP) return false;
#endif
    return fill_with_zeros(fd, from, to);
}

// Maps `room` bytes of the file, with the window beyond where the address
// space allows.
bool map_journal(JournalFile* file, std::size_t room) {
    std::size_t window = room < journal_window ? journal_window : 2 * room;
    void* mapped = mmap(nullptr, window, PROT_READ | PROT_WRITE, MAP_SHARED, file->fd, 0);
    if (mapped == MAP_FAILED) {
        window = room;
        mapped = mmap(nullptr, window, PROT_READ | PROT_WRITE, MAP_SHARED, file->fd, 0);
        if (mapped == MAP_FAILED) return false;
    }
    if (file->mapped != nullptr) munmap(file->mapped, file->window);
    file->mapped = static_cast<char*>(mapped);
    file->window = window;
    return true;
}

bool grow_journal(JournalFile* file, std::size_t wanted) {
    std::size_t room = file->room == 0 ? journal_step : file->room;
    while (room < wanted) room *= 2;
    if (!reserve_blocks(file->fd, file->room, room)) return false;
    if (room > file->window && !map_journal(file, room)) return false;
    file->room = room;
    return true;
}

// The pages of the room mapped in ahead of the records, this many bytes at
// a time: small enough that the pages are still in the processor's cache
// when the records reach them. Mapping in a whole doubled room at once
// (megabytes) evicted them first: a run of 100,000 renames on tmpfs took
// 3 to 5 % longer so (measured).
constexpr std::size_t populate_step = std::size_t{1} << 18;

// Maps in the pages up to `wanted` at least, in one call rather than by a
// fault each; where the system cannot, the faults do it.
void populate(JournalFile* file, std::size_t wanted) {
    std::size_t to = file->populated;
    while (to < wanted) to += populate_step;
    if (to > file->room) to = file->room;
#if defined(MADV_POPULATE_WRITE)
    madvise(file->mapped + file->populated, to - file->populated, MADV_POPULATE_WRITE);
#endif
    file->populated = to;
}

}  // namespace

namespace {

NameFacts facts_of(Folder* folder, const char* name, const Queried& queried) {
    struct stat target;
    const bool link_to_directory = S_ISLNK(queried.status.st_mode) &&
                                   fstatat(folder->directory.fd, name, &target, 0) == 0 &&
                                   S_ISDIR(target.st_mode);
    return facts_of_entry(queried.status, link_to_directory);
}

}  // namespace

NameFacts entry_status_and_identity(Folder* folder, const char* name, EntryIdentity* identity) {
    Queried queried;
    if (!query(folder, name, Asked::as_kept, &queried)) {
        *identity = EntryIdentity{};
        return NameFacts{};
    }
    *identity = recorded_form(folder, identity_of(folder, name, queried, false));
    return facts_of(folder, name, queried);
}

Holder holder_of(Folder* folder, const char* name, const EntryIdentity& recorded, NameFacts* facts,
                 EntryIdentity* now) {
    Queried queried;
    // What the undo puts back is decided by who holds the name now.
    const Asked asked = medium_of(folder) == Medium::share ? Asked::at_its_medium : Asked::as_kept;
    if (!query(folder, name, asked, &queried)) return Holder::nothing;
    if (!listed_exactly(folder, name)) return Holder::nothing;
    const EntryIdentity found =
        identity_of(folder, name, queried, (recorded.parts & identity_generation) != 0);
    if ((found.parts & recorded.parts) != recorded.parts) {
        return found.kind == recorded.kind ? Holder::untold : Holder::other;
    }
    if (!same_parts(folder, found, recorded)) return Holder::other;
    *now = recorded_form(folder, found);
    *facts = facts_of(folder, name, queried);
    return Holder::entry;
}

bool remove_made_directory(Folder* folder, const char* leftover, const char* holder) {
    const int dir = folder->directory.fd;
    struct stat left;
    struct stat held;
    if (fstatat(dir, leftover, &left, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(left.st_mode) ||
        fstatat(dir, holder, &held, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(held.st_mode)) {
        return false;
    }
    if (!listed_exactly(folder, leftover) || !listed_exactly(folder, holder)) return false;
    // Only an empty directory can be removed.
    return unlinkat(dir, leftover, AT_REMOVEDIR) == 0;
}

bool remove_move_leftover(Folder* folder, const char* leftover, const char* holder) {
    struct stat left;
    if (fstatat(folder->directory.fd, leftover, &left, AT_SYMLINK_NOFOLLOW) != 0) return false;
    // An empty directory there was made to rename the directory onto; only
    // where a directory's identity tells it apart from another is the
    // holder surely the entry, and the empty one not the entry itself. On
    // a share, where nothing tells a directory either, the undo finds a
    // directory whose rename was ended midway under its old and temporary
    // names before it takes what the new name holds for it.
    if (S_ISDIR(left.st_mode)) {
        return medium_of(folder) != Medium::changing_numbers &&
               remove_made_directory(folder, leftover, holder);
    }
    const NoReplaceMove how = no_replace_move_of(&folder->directory);
    if (!has_other_links(folder->directory.fd, leftover, how)) return false;
    // Where the folder ignores case, two spellings of one name find one
    // entry: only names the folder lists apart are two.
    if (!listed_exactly(folder, leftover) || !listed_exactly(folder, holder)) return false;
    return remove_second_link(folder->directory.fd, leftover, holder, how);
}

namespace {

// The current folder, as read_current_folder found it; empty when it
// cannot be told.
char current_folder[PATH_MAX];

}  // namespace

void read_current_folder() {
    if (getcwd(current_folder, sizeof current_folder) == nullptr) current_folder[0] = '\0';
}

std::size_t absolute_path(const char* path, char* absolute, std::size_t size) {
    const std::size_t length = std::strlen(path);
    if (path[0] == '/') {
        if (length < size) std::memcpy(absolute, path, length + 1);
        return length;
    }
    const char* current = current_folder;
    if (current[0] == '\0') return 0;
    const std::size_t at = std::strlen(current);
    const bool separated = at > 0 && current[at - 1] == '/';
    const std::size_t total = at + (separated || length == 0 ? 0 : 1) + length;
    if (total < size) {
        std::memcpy(absolute, current, at + 1);
        std::size_t end = at;
        if (!separated && length > 0) absolute[end++] = '/';
        std::memcpy(absolute + end, path, length + 1);
    }
    return total;
}

RunStamp run_stamp() {
    RunStamp stamp;
    stamp.start = wall_clock();
    stamp.process = static_cast<std::uint32_t>(getpid());
    if (gethostname(stamp.host, sizeof stamp.host - 1) != 0) stamp.host[0] = '\0';
    stamp.host[sizeof stamp.host - 1] = '\0';
    return stamp;
}

JournalOpening create_journal(const char* name, JournalFile** file) {
    const JournalOpening prepared = prepare_state_folder(true);
    if (prepared != JournalOpening::opened) return prepared;
    const int folder = open(state_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return creation_failure(errno);
    const int fd =
        openat(folder, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    const int error = errno;
    if (fd < 0) {
        close(folder);
        return creation_failure(error);
    }
    auto* made = static_cast<JournalFile*>(allocate_block(sizeof(JournalFile)));
    if (made == nullptr) {
        close(fd);
        unlinkat(folder, name, 0);
        close(folder);
        return JournalOpening::out_of_memory;
    }
    *made = JournalFile{
        fd, openat(folder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC), nullptr, 0, 0, 0, 0};
    if (made->lock < 0 || flock(made->lock, LOCK_EX) != 0 || !grow_journal(made, journal_step)) {
        const int failure = errno;
        if (made->lock >= 0) close(made->lock);
        close(fd);
        unlinkat(folder, name, 0);
        close(folder);
        release_block(made);
        return creation_failure(failure);
    }
    // The journal's own syncs make its name last through a crash of the
    // system too, on the file systems a home lies on.
    close(folder);
    *file = made;
    return JournalOpening::opened;
}

namespace {

// The two cache lines after the records, where the next record goes,
// fetched into the cache while the rename is made: the copy of a record
// into lines not in the cache made the unlock after it, which waits for
// the copy, the dearest part of the journal's own code (measured on tmpfs:
// 12 ms of 100,000 renames; with this the run took 2 % less).
constexpr std::size_t cache_line = 64;

void prefetch_next_record(const JournalFile* file) {
    for (std::size_t ahead = 0; ahead < 2 * cache_line; ahead += cache_line) {
        if (file->used + ahead < file->populated) {
            __builtin_prefetch(file->mapped + file->used + ahead, 1);
        }
    }
}

}  // namespace

bool append_to_journal(JournalFile* file, const void* bytes, std::size_t size) {
    if (file->room - file->used < size && !grow_journal(file, file->used + size)) return false;
    if (file->used + size > file->populated) populate(file, file->used + size);
    std::memcpy(file->mapped + file->used, bytes, size);
    file->used += size;
    prefetch_next_record(file);
    return true;
}

namespace {

// The pages of the mapping that hold records, the room after them left
// out: its zeros are the file's until close_journal cuts them off.
bool sync_records(JournalFile* file) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t held = (file->used + page - 1) / page * page;
    return msync(file->mapped, held < file->room ? held : file->room, MS_SYNC) == 0;
}

}  // namespace

bool sync_journal(JournalFile* file) { return sync_records(file) && fdatasync(file->fd) == 0; }

bool close_journal(JournalFile* file) {
    // Cut first, so that the sync writes the records alone.
    bool written = ftruncate(file->fd, static_cast<off_t>(file->used)) == 0;
    written = sync_records(file) && written;
    munmap(file->mapped, file->window);
    written = fdatasync(file->fd) == 0 && written;
    written = close(file->fd) == 0 && written;
    close(file->lock);
    release_block(file);
    return written;
}

bool rename_journal(const char* from, const char* to) {
    const int folder = open(state_folder(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return false;
    const bool renamed = renameat(folder, from, folder, to) == 0 && fsync(folder) == 0;
    close(folder);
    return renamed;
}

const char* state_folder() {
    if (state_path[0] == '\0' && prepare_state_folder(false) != JournalOpening::opened) {
        return "";
    }
    return state_path;
}

JournalListing list_journals(JournalFiles which, bool (*take)(void* context, const char* name),
                             void* context) {
    const char* suffix = which == JournalFiles::complete ? ".journal" : ".journal.partial";
    const std::size_t suffix_length = std::strlen(suffix);
    if (state_folder()[0] == '\0') return JournalListing::no_folder;
    DIR* stream = opendir(state_path);
    if (stream == nullptr) {
        switch (errno) {
            case ENOENT: return JournalListing::no_folder;
            case ENOMEM: return JournalListing::out_of_memory;
            default: return JournalListing::unreadable;
        }
    }
    JournalListing result = JournalListing::complete;
    errno = 0;
    while (const dirent* entry = readdir(stream)) {
        const std::size_t length = std::strlen(entry->d_name);
        if (length <= suffix_length ||
            std::strcmp(entry->d_name + length - suffix_length, suffix) != 0) {
            continue;
        }
        if (!take(context, entry->d_name)) {
            result = JournalListing::out_of_memory;
            break;
        }
    }
    if (result == JournalListing::complete && errno != 0) {
        result = errno == ENOMEM ? JournalListing::out_of_memory : JournalListing::unreadable;
    }
    closedir(stream);
    return result;
}

JournalRead read_journal(const char* path, bool in_state_folder, std::size_t limit, char** bytes,
                         std::size_t* size) {
    int fd = -1;
    if (in_state_folder) {
        if (state_folder()[0] == '\0') return JournalRead::missing;
        const int folder = open(state_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0) return errno == ENOENT ? JournalRead::missing : JournalRead::unreadable;
        fd = openat(folder, path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        close(folder);
    } else {
        fd = open(path, O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0) return errno == ENOENT ? JournalRead::missing : JournalRead::unreadable;
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return JournalRead::unreadable;
    }
    if (flock(fd, LOCK_SH | LOCK_NB) != 0) {
        const int error = errno;
        close(fd);
        return error == EWOULDBLOCK ? JournalRead::in_use : JournalRead::unreadable;
    }
    const std::size_t length = static_cast<std::size_t>(status.st_size);
    const std::size_t wanted = length < limit ? length : limit;
    char* block = static_cast<char*>(allocate_block(wanted + 1));
    if (block == nullptr) {
        close(fd);
        return JournalRead::out_of_memory;
    }
    std::size_t got = 0;
    while (got < wanted) {
        const ssize_t part = read(fd, block + got, wanted - got);
        if (part < 0 && errno == EINTR) continue;
        if (part <= 0) break;
        got += static_cast<std::size_t>(part);
    }
    close(fd);
    *bytes = block;
    *size = got;
    return JournalRead::read;
}

}  // namespace platform
