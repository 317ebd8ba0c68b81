// The folders of a walk on Win32 (platform.h). Each folder is held open by a
// handle of its own, opened without following a reparse point and without
// letting another process move or delete it while the walk is inside, so
// that its path keeps naming it; the path, in the ANSI code page as the A
// functions take it, serves the search of its entries and the status query
// and rename of lowren's own layer. Every search handle is closed before
// list_folder returns, and so before any entry is renamed.
#include <windows.h>

#include <cstring>
#include <cwchar>

#include "args/memory.h"
#include "names.h"
#include "platform/forecast/win32_decision.h"
#include "platform/platform.h"
#include "platform/tree_state.h"
#include "platform/win32_folder.h"
#include "platform/win32_status.h"

namespace platform {

namespace {

// The longest path the A functions take, without its NUL.
constexpr std::size_t longest_path = MAX_PATH - 1;

}  // namespace

bool to_units(const char* path, Utf16Unit* units) {
    if (*path != '\0') return to_units(path, std::strlen(path), units);
    units[0] = L'.';
    units[1] = L'\0';
    return true;
}

bool join(const Folder* folder, const char* name, char* joined) {
    const std::size_t length = std::strlen(name);
    std::size_t at = folder->length;
    const bool separated = at == 0 || ends_in_separator(folder->path, at);
    if (at + (separated ? 0 : 1) + length > longest_path) return false;
    std::memcpy(joined, folder->path, at);
    if (!separated) joined[at++] = '\\';
    std::memcpy(joined + at, name, length + 1);
    return true;
}

namespace {

FolderOpening opening_failure(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return FolderOpening::missing;
        case ERROR_DIRECTORY: return FolderOpening::not_a_folder;
        case ERROR_FILENAME_EXCED_RANGE: return FolderOpening::too_long;
        case ERROR_TOO_MANY_OPEN_FILES: return FolderOpening::too_many_open;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return FolderOpening::out_of_memory;
        default: return FolderOpening::refused;
    }
}

// Opens the folder `path`; unless `follow`, a reparse point (a junction or
// a link) is not a folder to enter.
FolderOpening open_path(const char* path, bool follow, Folder** folder) {
    if (std::strlen(path) > longest_path) return FolderOpening::too_long;
    Utf16Unit units[MAX_PATH];
    if (!to_units(path, units)) return FolderOpening::too_long;
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE handle = CreateFileW(units,
                                FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr,
                                OPEN_EXISTING,
                                flags,
                                nullptr);
    if (handle == INVALID_HANDLE_VALUE) return opening_failure(GetLastError());
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(handle, &information)) {
        CloseHandle(handle);
        return FolderOpening::refused;
    }
    const DWORD attributes = information.dwFileAttributes;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (!follow && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)) {
        CloseHandle(handle);
        return FolderOpening::not_a_folder;
    }
    auto* made = static_cast<Folder*>(allocate_block(sizeof(Folder)));
    if (made == nullptr) {
        CloseHandle(handle);
        return FolderOpening::out_of_memory;
    }
    made->handle = handle;
    made->id = {
        information.dwVolumeSerialNumber,
        (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
    made->length = std::strlen(path);
    std::memcpy(made->path, path, made->length + 1);
    *folder = made;
    return FolderOpening::opened;
}

bool is_dot_or_dot_dot(const Utf16Unit* name) {
    return std::wcscmp(name, L".") == 0 || std::wcscmp(name, L"..") == 0;
}

EntryRename refusal(DWORD error) {
    switch (error) {
        case ERROR_ALREADY_EXISTS:
        case ERROR_FILE_EXISTS: return EntryRename::target_exists;
        case ERROR_ACCESS_DENIED: return EntryRename::no_permission;
        case ERROR_WRITE_PROTECT: return EntryRename::read_only;
        case ERROR_SHARING_VIOLATION: return EntryRename::busy;
        default: return EntryRename::refused;
    }
}

}  // namespace

bool is_terminal(OutputStream stream) {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(stream == OutputStream::standard_output ? STD_OUTPUT_HANDLE
                                                                               : STD_ERROR_HANDLE),
                          &mode) != 0;
}

// GetTickCount wraps after 49 days, longer than any walk.
std::uint64_t milliseconds_now() { return GetTickCount(); }

FolderOpening open_folder(const char* path, Folder** folder) {
    return open_path(path, true, folder);
}

FolderOpening open_subfolder(Folder* parent, const char* name, Folder** folder) {
    char path[MAX_PATH];
    if (!join(parent, name, path)) return FolderOpening::too_long;
    return open_path(path, false, folder);
}

FolderOpening open_parent_folder(Folder* folder, Folder** parent) {
    char path[MAX_PATH];
    if (!join(folder, "..", path)) return FolderOpening::too_long;
    return open_path(path, true, parent);
}

void close_folder(Folder* folder) {
    CloseHandle(folder->handle);
    release_block(folder);
}

// Every folder of Windows looks names up without regard to case.
bool tells_case_apart(Folder* /*folder*/) { return false; }

EntryId folder_id(const Folder* folder) { return folder->id; }

Listing list_folder(Folder* folder,
                    bool (*take)(void* context, const char* name, std::size_t length,
                                 ListedName kind),
                    void* context) {
    char pattern[MAX_PATH];
    Utf16Unit units[MAX_PATH];
    if (!join(folder, "*", pattern) || !to_units(pattern, units)) return Listing::unreadable;
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW(units, &entry);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) return Listing::complete;
        if (error == ERROR_NOT_ENOUGH_MEMORY) return Listing::out_of_memory;
        if (error == ERROR_TOO_MANY_OPEN_FILES) return Listing::too_many_open;
        return Listing::unreadable;
    }
    Listing result = Listing::complete;
    // A found name of MAX_PATH units takes at most three bytes a unit in the
    // code page.
    char found_name[3 * MAX_PATH + 1];
    do {
        if (is_dot_or_dot_dot(entry.cFileName)) continue;
        bool exact = false;
        const std::size_t size =
            found_name_in_code_page(entry, found_name, sizeof found_name, &exact);
        ListedName kind = ListedName::usable;
        if (!exact) {
            kind = ListedName::no_exact_form;
        } else if (folder->length + 1 + size > longest_path) {
            kind = ListedName::too_long;
        }
        if (!take(context, found_name, size, kind)) {
            result = Listing::out_of_memory;
            break;
        }
    } while (FindNextFileW(search, &entry));
    if (result == Listing::complete && GetLastError() != ERROR_NO_MORE_FILES) {
        result = Listing::unreadable;
    }
    FindClose(search);
    return result;
}

NameFacts entry_status(Folder* folder, const char* name) {
    char path[MAX_PATH];
    if (!join(folder, name, path)) return NameFacts{};
    return name_status(path);
}

EntryRename rename_in_folder(Folder* folder, const char* from, const char* to,
                             const NameFacts& facts, const TemporaryWatch* /*watch*/,
                             TemporaryName* /*left_as*/) {
    char old_path[MAX_PATH];
    char new_path[MAX_PATH];
    if (!join(folder, from, old_path) || !join(folder, to, new_path)) return EntryRename::refused;
    if (rename_entry(old_path, new_path, facts) == RenameResult::done) return EntryRename::done;
    return refusal(GetLastError());
}

EntryRename move_in_folder(Folder* folder, const char* from, const char* to) {
    char old_path[MAX_PATH];
    char new_path[MAX_PATH];
    Utf16Unit old_units[MAX_PATH];
    Utf16Unit new_units[MAX_PATH];
    if (!join(folder, from, old_path) || !join(folder, to, new_path) ||
        !to_units(old_path, old_units) || !to_units(new_path, new_units)) {
        return EntryRename::refused;
    }
    // Without MOVEFILE_REPLACE_EXISTING the move never replaces an entry.
    if (MoveFileExW(old_units, new_units, 0)) return EntryRename::done;
    return refusal(GetLastError());
}

// A move here is one call, which leaves nothing behind when the run ends.
bool remove_move_leftover(Folder* /*folder*/, const char* /*leftover*/, const char* /*holder*/) {
    return false;
}

bool remove_made_directory(Folder* /*folder*/, const char* /*leftover*/, const char* /*holder*/) {
    return false;
}

// A rename changes no lookup in a folder that ignores case: every link
// finds what it found before.
NameFacts entry_status_as_found(Folder* folder, const char* name, const PlannedRenames& /*made*/) {
    return entry_status(folder, name);
}

// One status query tells the forecast all it asks.
NameFacts forecast_entry_status(Folder* folder, const char* name) {
    return entry_status(folder, name);
}

// The entry is stored under the name the walk listed.
EntryRename forecast_rename_in_folder(Folder* /*folder*/, const char* from, const char* to,
                                      const NameFacts& /*facts*/, PlannedTarget target) {
    return decide_rename_on_windows(from, to, target == PlannedTarget::held_by_another);
}

struct Input {
    HANDLE handle;
    bool owned;  // not standard input
};

InputOpening open_input(const char* path, Input** input) {
    HANDLE handle = GetStdHandle(STD_INPUT_HANDLE);
    if (path != nullptr) {
        Utf16Unit units[MAX_PATH];
        if (!to_units(path, units)) return InputOpening::refused;
        handle = CreateFileW(units,
                             GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr,
                             OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL,
                             nullptr);
    }
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                   ? InputOpening::missing
                   : InputOpening::refused;
    }
    auto* made = static_cast<Input*>(allocate_block(sizeof(Input)));
    if (made == nullptr) {
        if (path != nullptr) CloseHandle(handle);
        return InputOpening::out_of_memory;
    }
    *made = {handle, path != nullptr};
    *input = made;
    return InputOpening::opened;
}

InputRead read_input(Input* input, char* bytes, std::size_t room, std::size_t* count) {
    DWORD got = 0;
    const DWORD asked = room > 0x10000 ? 0x10000 : static_cast<DWORD>(room);
    if (!ReadFile(input->handle, bytes, asked, &got, nullptr)) {
        // The writer of a pipe closing it is the pipe's end.
        return GetLastError() == ERROR_BROKEN_PIPE ? InputRead::ended : InputRead::failed;
    }
    if (got == 0) return InputRead::ended;
    *count = got;
    return InputRead::read;
}

void close_input(Input* input) {
    if (input->owned) CloseHandle(input->handle);
    release_block(input);
}

}  // namespace platform
