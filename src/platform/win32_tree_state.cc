// What lowren-tree keeps of its runs on Win32 (tree_state.h). Who an entry
// is: on NTFS and ReFS its file index and creation time, which last as long
// as the entry; on FAT and exFAT, whose file indexes change, for a file its
// creation time, size and last write time, for a directory nothing more. The journal is
// written with WriteFile, one call per record, and held without sharing
// while it is written, so that no undo reads it meanwhile.
#include <windows.h>

#include <cstring>
#include <cwchar>

#include "args/memory.h"
#include "platform/tree_state.h"
#include "platform/win32_folder.h"

namespace platform {
namespace {

// 100-nanosecond intervals from 1601 to 1970.
constexpr std::int64_t epoch_difference = 116444736000000000LL;

// Shifts the 1601 count to the 1970 epoch before scaling, so a FILETIME equal to
// `epoch_difference` gives 0 and one that is 10000000 intervals later gives 1000000000. A time
// before 1970 comes out negative.
std::int64_t nanoseconds_of(const FILETIME& time) {
    const std::int64_t intervals = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
    return (intervals - epoch_difference) * 100;
}

// Whether the file indexes of the volume last as long as their entries.
bool lasting_indexes(HANDLE handle) {
    // Only the file system's name is asked for. A volume that does not answer counts as one whose
    // indexes change, so its entries get the weaker identity that does not rest on an index.
    wchar_t file_system[MAX_PATH + 1];
    if (!GetVolumeInformationByHandleW(
            handle, nullptr, 0, nullptr, nullptr, nullptr, file_system, MAX_PATH + 1)) {
        return false;
    }
    return std::wcscmp(file_system, L"NTFS") == 0 || std::wcscmp(file_system, L"ReFS") == 0;
}

// Who the entry `path` is, in every part that can be known, and whether its
// volume's indexes last.
bool identify(const char* path, EntryIdentity* identity, bool* lasting) {
    Utf16Unit units[MAX_PATH];
    if (!to_units(path, units)) return false;
    // Backup semantics let the call open a directory, and the reparse flag opens a link itself,
    // not its target. Reading attributes with full sharing leaves other programs free to use,
    // rename or delete the entry meanwhile.
    HANDLE handle = CreateFileW(units,
                                FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr,
                                OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION information;
    // The volume is asked through this same handle, so both queries come before CloseHandle.
    const bool known = GetFileInformationByHandle(handle, &information) != 0;
    *lasting = known && lasting_indexes(handle);
    CloseHandle(handle);
    if (!known) return false;
    *identity = EntryIdentity{};
    const DWORD attributes = information.dwFileAttributes;
    // The reparse bit is tested first because a junction carries the directory bit too: attributes
    // 0x410 give 3, 0x10 gives 2, and a plain file gives 1.
    identity->kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? 3
                     : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0   ? 2
                                                                      : 1;
    // All three parts are claimed here whatever the volume; recorded_form later strikes out those
    // that do not last.
    identity->parts = identity_number | identity_birth | identity_contents;
    identity->number =
        (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    identity->birth = nanoseconds_of(information.ftCreationTime);
    identity->size =
        (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    identity->modified = nanoseconds_of(information.ftLastWriteTime);
    return true;
}

// A directory on FAT keeps no time that lasts as its entries are renamed.
EntryIdentity recorded_form(EntryIdentity identity, bool lasting) {
    // With lasting indexes a file keeps number and birth, so editing it does not change who it is.
    // Without them a file (kind 1) keeps birth, size and write time, and any other kind keeps no
    // part, which leaves only its kind to compare.
    std::uint32_t kept = 0;
    if (lasting) {
        kept = identity_number | identity_birth;
    } else if (identity.kind == 1) {
        kept = identity_birth | identity_contents;
    }
    identity.parts &= kept;
    if ((kept & identity_number) == 0) identity.number = 0;
    if ((kept & identity_contents) == 0) identity.size = identity.modified = 0;
    return identity;
}

// The recorded side alone chooses what is compared, so `now` may know more. A record with no parts
// matches any entry of its kind, while one with number and birth ignores a changed size or write
// time.
bool same_parts(const EntryIdentity& now, const EntryIdentity& recorded) {
    const std::uint32_t parts = recorded.parts;
    return now.kind == recorded.kind &&
           ((parts & identity_number) == 0 || now.number == recorded.number) &&
           ((parts & identity_birth) == 0 || now.birth == recorded.birth) &&
           ((parts & identity_contents) == 0 ||
            (now.size == recorded.size && now.modified == recorded.modified));
}

// Whether the folder stores the name of the entry `path` finds spelt as
// `name` is: a search reports the stored spelling.
bool listed_exactly(const char* path, const char* name) {
    Utf16Unit units[MAX_PATH];
    Utf16Unit wanted[MAX_PATH];
    if (!to_units(path, units) || !to_units(name, wanted)) return false;
    // The search ignores case and also finds short aliases, but reports the stored long name.
    // Asking for "foo" where the folder stores "Foo" therefore succeeds in the search and fails in
    // the exact comparison below.
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(units, &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    return std::wcscmp(found.cFileName, wanted) == 0;
}

// ---- The state folder ----

char state_path[MAX_PATH];

// Joins two texts into `path`, which must have room for MAX_PATH bytes. `first` may be `path`
// itself, as callers use it to append, hence memmove; `second` must not overlap it. With MAX_PATH
// 260, a joined length of 259 fits and 260 is refused before anything is written.
bool join_text(char* path, const char* first, const char* second) {
    const std::size_t length = std::strlen(first);
    const std::size_t more = std::strlen(second);
    if (length + more >= MAX_PATH) return false;
    std::memmove(path, first, length);
    std::memcpy(path + length, second, more + 1);
    return true;
}

// Fills `state_path` and, when `make` is set, creates the folder. Without `make` the result
// `opened` says only that the path could be built, not that the folder exists.
JournalOpening prepare_state_folder(bool make) {
    char base[MAX_PATH];
    const DWORD length = GetEnvironmentVariableA("LOCALAPPDATA", base, sizeof base);
    // A length of 0 means the variable is unset or empty. When the buffer is too small the call
    // returns the size it needs, so a value not below the buffer's size means `base` holds no
    // usable path.
    if (length == 0 || length >= sizeof base) return JournalOpening::no_home;
    if (!join_text(state_path, base, "\\lowren")) return JournalOpening::refused;
    // A folder left by an earlier run is the usual case and counts as success.
    if (make && !CreateDirectoryA(state_path, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        return JournalOpening::refused;
    }
    return JournalOpening::opened;
}

// Calling state_folder first matters: it fills `state_path` if nothing has yet. The name is then
// appended in place, giving base, "\lowren", "\" and the name.
bool state_file(const char* name, char* path) {
    return state_folder()[0] != '\0' && join_text(path, state_path, "\\") &&
           join_text(path, path, name);
}

}  // namespace

// Lives in a block from allocate_block, so no constructor runs for it. create_journal makes it and
// close_journal ends it, handle and block together.
struct JournalFile {
    HANDLE handle;
};

// The status is returned even when the identity cannot be had; `*identity` is then the default
// one, so the caller finds no leftover of an earlier entry in it.
NameFacts entry_status_and_identity(Folder* folder, const char* name, EntryIdentity* identity) {
    const NameFacts facts = entry_status(folder, name);
    char path[MAX_PATH];
    EntryIdentity found;
    bool lasting = false;
    *identity = join(folder, name, path) && identify(path, &found, &lasting)
                    ? recorded_form(found, lasting)
                    : EntryIdentity{};
    return facts;
}

// Tells whether `name` in `folder` is still the recorded entry. `*now` and `*facts` are written
// only when the answer is `entry`; on the other answers they keep what they held.
Holder holder_of(Folder* folder, const char* name, const EntryIdentity& recorded, NameFacts* facts,
                 EntryIdentity* now) {
    char path[MAX_PATH];
    EntryIdentity found;
    bool lasting = false;
    // The exact spelling is required because opening by path ignores case: an entry now stored as
    // "README" does not count as holding "readme".
    if (!join(folder, name, path) || !identify(path, &found, &lasting) ||
        !listed_exactly(path, name)) {
        return Holder::nothing;
    }
    // A recorded part that cannot be read now leaves the question open if the kinds agree; a
    // different kind settles it as another entry.
    if ((found.parts & recorded.parts) != recorded.parts) {
        return found.kind == recorded.kind ? Holder::untold : Holder::other;
    }
    // The comparison uses `found` in full, before recorded_form drops parts that the record may
    // still hold.
    if (!same_parts(found, recorded)) return Holder::other;
    *now = recorded_form(found, lasting);
    *facts = entry_status(folder, name);
    return Holder::entry;
}

// The system keeps the current folder, and GetFullPathNameA reads it under
// its own lock.
void read_current_folder() {}

// Returns the path's length without its NUL, or 0 on failure. `absolute` is written only if the
// NUL fits too: a path of 10 bytes needs a `size` of 11, and with 10 the length comes back but
// nothing is copied.
std::size_t absolute_path(const char* path, char* absolute, std::size_t size) {
    const char* asked = path[0] != '\0' ? path : ".";
    char full[MAX_PATH];
    const DWORD length = GetFullPathNameA(asked, sizeof full, full, nullptr);
    if (length == 0 || length >= sizeof full) return 0;
    if (length < size) std::memcpy(absolute, full, length + 1);
    return length;
}

// The start time uses the same 1970 nanoseconds as the entries' times. A computer name that cannot
// be read becomes the empty text.
RunStamp run_stamp() {
    RunStamp stamp;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    stamp.start = nanoseconds_of(now);
    stamp.process = GetCurrentProcessId();
    DWORD size = sizeof stamp.host;
    if (!GetComputerNameA(stamp.host, &size)) stamp.host[0] = '\0';
    return stamp;
}

JournalOpening create_journal(const char* name, JournalFile** file) {
    const JournalOpening prepared = prepare_state_folder(true);
    if (prepared != JournalOpening::opened) return prepared;
    char path[MAX_PATH];
    if (!join_text(path, state_path, "\\") || !join_text(path, path, name)) {
        return JournalOpening::refused;
    }
    // CREATE_NEW refuses a name that exists, so an earlier journal is never overwritten. The
    // sharing mode 0 makes read_journal answer `in_use` until this handle is closed.
    HANDLE handle =
        CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL
                   ? JournalOpening::no_space
                   : JournalOpening::refused;
    }
    auto* made = static_cast<JournalFile*>(allocate_block(sizeof(JournalFile)));
    if (made == nullptr) {
        // The handle must be closed before the deletion, since a file opened without sharing
        // cannot be deleted. This way no empty journal stays behind.
        CloseHandle(handle);
        DeleteFileA(path);
        return JournalOpening::out_of_memory;
    }
    made->handle = handle;
    *file = made;
    return JournalOpening::opened;
}

// A write that stores fewer bytes than asked counts as failure, so true means the whole record was
// accepted. Getting it onto the disk is left to sync_journal or close_journal.
bool append_to_journal(JournalFile* file, const void* bytes, std::size_t size) {
    DWORD written = 0;
    return WriteFile(file->handle, bytes, static_cast<DWORD>(size), &written, nullptr) &&
           written == size;
}

bool sync_journal(JournalFile* file) { return FlushFileBuffers(file->handle) != 0; }

bool close_journal(JournalFile* file) {
    // The close and the release happen even when the flush fails, so `file` is gone whatever the
    // result. CloseHandle stands left of && so that a failed flush cannot skip it.
    bool written = FlushFileBuffers(file->handle) != 0;
    written = CloseHandle(file->handle) != 0 && written;
    release_block(file);
    return written;
}

// Without a replace flag the move fails if `to` exists. The journal must be closed first, as its
// unshared handle blocks renaming; write-through makes the call wait until the move is on disk.
bool rename_journal(const char* from, const char* to) {
    char old_path[MAX_PATH];
    char new_path[MAX_PATH];
    return state_file(from, old_path) && state_file(to, new_path) &&
           MoveFileExA(old_path, new_path, MOVEFILE_WRITE_THROUGH) != 0;
}

const char* state_folder() {
    // The path is worked out once and kept; a failure leaves it empty, so the next call tries
    // again. Nothing is created here.
    if (state_path[0] == '\0' && prepare_state_folder(false) != JournalOpening::opened) {
        state_path[0] = '\0';
    }
    return state_path;
}

JournalListing list_journals(JournalFiles which, bool (*take)(void* context, const char* name),
                             void* context) {
    const char* suffix = which == JournalFiles::complete ? ".journal" : ".journal.partial";
    const std::size_t suffix_length = std::strlen(suffix);
    char pattern[MAX_PATH];
    // Sized for the longer pattern, so either suffix fits after the "*".
    char wanted[sizeof "*.journal.partial"] = "*";
    std::strcat(wanted, suffix);
    if (!state_file(wanted, pattern)) return JournalListing::no_folder;
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA(pattern, &entry);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // A missing folder and a folder without matches are told apart: the latter is a complete
        // listing for which `take` is not called.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return error == ERROR_PATH_NOT_FOUND ? JournalListing::no_folder
                                                 : JournalListing::complete;
        }
        return JournalListing::unreadable;
    }
    JournalListing result = JournalListing::complete;
    do {
        // The pattern also finds names whose suffix only begins so.
        const std::size_t length = std::strlen(entry.cFileName);
        // For ".journal" (8 bytes), "a.journal" is compared from offset 1 and taken, while
        // "a.journals" is compared from offset 2 and skipped. A name that is nothing but the
        // suffix is skipped too. The `continue` still runs FindNextFileA, so the loop moves on.
        if (length <= suffix_length ||
            std::strcmp(entry.cFileName + length - suffix_length, suffix) != 0) {
            continue;
        }
        // The name lies in `entry`, which the next search step overwrites, so `take` must copy
        // what it keeps. Its false ends the listing as out of memory.
        if (!take(context, entry.cFileName)) {
            result = JournalListing::out_of_memory;
            break;
        }
    } while (FindNextFileA(search, &entry));
    FindClose(search);
    return result;
}

JournalRead read_journal(const char* path, bool in_state_folder, std::size_t limit, char** bytes,
                         std::size_t* size) {
    char joined[MAX_PATH];
    if (in_state_folder && !state_file(path, joined)) return JournalRead::missing;
    // Sharing is for reading only, so a journal still open for writing fails with a sharing
    // violation, reported as `in_use`.
    HANDLE handle = CreateFileA(in_state_folder ? joined : path,
                                GENERIC_READ,
                                FILE_SHARE_READ,
                                nullptr,
                                OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL,
                                nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        switch (GetLastError()) {
            case ERROR_FILE_NOT_FOUND:
            case ERROR_PATH_NOT_FOUND: return JournalRead::missing;
            case ERROR_SHARING_VIOLATION: return JournalRead::in_use;
            default: return JournalRead::unreadable;
        }
    }
    LARGE_INTEGER length;
    if (!GetFileSizeEx(handle, &length)) {
        CloseHandle(handle);
        return JournalRead::unreadable;
    }
    const auto whole = static_cast<std::size_t>(length.QuadPart);
    // At most `limit` bytes are read: a file of 10 with a limit of 4 gives 4, in a block of 5. The
    // spare byte keeps the request above zero for an empty file, and is not set here.
    const std::size_t wanted = whole < limit ? whole : limit;
    char* block = static_cast<char*>(allocate_block(wanted + 1));
    if (block == nullptr) {
        CloseHandle(handle);
        return JournalRead::out_of_memory;
    }
    std::size_t got = 0;
    // A read may deliver less than asked, so the loop goes on from `got` until it has `wanted`
    // bytes or a read brings none. `*size` reports what arrived, and the block passes to the
    // caller.
    while (got < wanted) {
        DWORD part = 0;
        if (!ReadFile(handle, block + got, static_cast<DWORD>(wanted - got), &part, nullptr) ||
            part == 0) {
            break;
        }
        got += part;
    }
    CloseHandle(handle);
    *bytes = block;
    *size = got;
    return JournalRead::read;
}

}  // namespace platform
