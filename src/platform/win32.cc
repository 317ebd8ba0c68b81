// Win32 services of the 32-bit console program. The program splits its raw
// command line itself; names are bytes of the ANSI code page, handed to the
// A functions unchanged.
#include <windows.h>

#include <cstring>

#include "platform/platform.h"

// Switch off mingw-w64's start-up wildcard expansion: the program expands
// patterns itself, and names must not be expanded twice.
extern "C" {
int _dowildcard = 0;
}

namespace platform {

namespace {

// The A functions take names of up to MAX_PATH bytes.
char module_path[MAX_PATH];
bool module_path_fetched = false;

// The directory search. The entry buffer is static storage, so starting a
// search never needs memory that could run out.
WIN32_FIND_DATAA found_entry;
HANDLE open_search = INVALID_HANDLE_VALUE;

void close_search() {
    if (open_search != INVALID_HANDLE_VALUE) FindClose(open_search);
    open_search = INVALID_HANDLE_VALUE;
}

bool holds_path_character(const char* name) { return std::strpbrk(name, "./\\") != nullptr; }

// A drive root has no entry of its own for a search to find, yet it is an
// existing directory: its full path is a letter, ":" and "\", and the drive
// is one the system knows.
bool is_drive_root(const char* name) {
    char full_path[MAX_PATH];
    DWORD length = GetFullPathNameA(name, MAX_PATH, full_path, nullptr);
    if (length != 3) return false;
    UINT type = GetDriveTypeA(full_path);
    return type != DRIVE_UNKNOWN && type != DRIVE_NO_ROOT_DIR;
}

}  // namespace

const char* raw_command_line() { return GetCommandLineA(); }

const char* program_path() {
    // Fetched once; a path longer than the buffer is cut by the system, and
    // whatever the call delivers is taken as it is.
    if (!module_path_fetched) {
        GetModuleFileNameA(nullptr, module_path, MAX_PATH);
        module_path[MAX_PATH - 1] = '\0';
        module_path_fetched = true;
    }
    return module_path;
}

void start_up() {}

bool is_separator(char c) { return c == '\\' || c == '/' || c == ':'; }

NameStatus name_status(const char* name) {
    // A bare drive ("C:") names the current directory of that drive, which
    // is not an entry the program renames.
    if (name[0] != '\0' && name[1] == ':' && name[2] == '\0') return NameStatus::missing;

    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA(name, &entry);
    if (search != INVALID_HANDLE_VALUE) {
        FindClose(search);
        return (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? NameStatus::directory
                                                                        : NameStatus::file;
    }
    if (holds_path_character(name) && is_drive_root(name)) return NameStatus::directory;
    return NameStatus::missing;
}

// MoveFileA never replaces an existing entry of the new name; a new name
// that differs only in letter case names the same entry and changes the case
// of its stored name.
RenameResult rename_entry(const char* from, const char* to) {
    return MoveFileA(from, to) ? RenameResult::done : RenameResult::failed;
}

SearchResult first_match(const char* pattern, const char** name) {
    close_search();
    open_search = FindFirstFileA(pattern, &found_entry);
    if (open_search == INVALID_HANDLE_VALUE) return SearchResult::none;
    *name = found_entry.cFileName;
    return SearchResult::found;
}

SearchResult next_match(const char** name) {
    if (open_search == INVALID_HANDLE_VALUE) return SearchResult::none;
    // The end of the listing and any other failure alike end the matches.
    if (!FindNextFileA(open_search, &found_entry)) {
        close_search();
        return SearchResult::none;
    }
    *name = found_entry.cFileName;
    return SearchResult::found;
}

void write_error(const char* bytes, std::size_t size) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), bytes, static_cast<DWORD>(size), &written, nullptr);
}

void exit_process(int status) { ExitProcess(static_cast<UINT>(status)); }

}  // namespace platform
