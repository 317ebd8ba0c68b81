// Win32 services of the 32-bit console program. The program takes its
// command line in UTF-16 and splits it itself; names are bytes of the ANSI
// code page, each converted from UTF-16 exactly or not at all, and handed
// to the A functions unchanged.
#include <windows.h>

#include <cstring>
#include <cwchar>

#include "names.h"
#include "platform/platform.h"
#include "platform/win32_status.h"

// Switch off mingw-w64's start-up wildcard expansion: the program expands
// patterns itself, and names must not be expanded twice.
extern "C" {
int _dowildcard = 0;
}

namespace platform {

namespace {

UINT ansi_code_page = CP_ACP;

Utf16Unit module_path[MAX_PATH];
bool module_path_fetched = false;

// The open search: from first_match until it yields no further match or
// the next search starts. lowren's calls name no search, so there is one.
// Its buffers are static storage, so a search never needs memory that could
// run out. A found name of MAX_PATH units takes at most three bytes a unit
// in the code page (in UTF-8; two in the others).
struct Search {
    HANDLE handle = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW entry = {};
    char name[3 * MAX_PATH + 1] = {};
};
Search search;

void close_search() {
    if (search.handle != INVALID_HANDLE_VALUE) FindClose(search.handle);
    search.handle = INVALID_HANDLE_VALUE;
}

// Yields the entry found, or the next one that has an exact form in the
// code page.
SearchResult yield_entry(const char** name) {
    for (;;) {
        bool exact = false;
        found_name_in_code_page(search.entry, search.name, sizeof search.name, &exact);
        if (exact) {
            *name = search.name;
            return SearchResult::found;
        }
        // The end of the listing and any other failure alike end the matches.
        if (!FindNextFileW(search.handle, &search.entry)) {
            close_search();
            return SearchResult::none;
        }
    }
}

// True when `a` (`length` units) and `b` are the same name without regard
// to letter case, as the file system compares names.
bool same_name_ignoring_case(const Utf16Unit* a, std::size_t length, const Utf16Unit* b) {
    Utf16Unit upper_a[MAX_PATH];
    Utf16Unit upper_b[MAX_PATH];
    std::size_t b_length = std::wcslen(b);
    if (length != b_length || length >= MAX_PATH) return false;
    if (length == 0) return true;
    auto units = static_cast<int>(length);
    if (LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, a, units, upper_a, MAX_PATH) != units ||
        LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, b, units, upper_b, MAX_PATH) != units) {
        return false;
    }
    return std::wmemcmp(upper_a, upper_b, length) == 0;
}

// True when the final name of `name` is the 8.3 alias of `entry`, which the
// search found it by, and not its own name: renaming it would rename the
// entry through its alias and could leave the lower-cased alias as the
// entry's only name. An alias in the prefix is harmless.
bool names_by_alias(const char* name, const WIN32_FIND_DATAW& entry) {
    if (entry.cAlternateFileName[0] == L'\0') return false;
    const char* final_name = name + final_name_start(name);
    const std::size_t size = length_without_trailing_separators(final_name);
    Utf16Unit units[MAX_PATH];
    if (!to_units(final_name, size, units)) return false;
    std::size_t length = std::wcslen(units);
    return same_name_ignoring_case(units, length, entry.cAlternateFileName) &&
           !same_name_ignoring_case(units, length, entry.cFileName);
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

bool to_units(const char* name, std::size_t size, Utf16Unit* units) {
    std::size_t length = from_code_page(name, size, nullptr, 0);
    if (length >= MAX_PATH || (length == 0 && size != 0)) return false;
    from_code_page(name, size, units, MAX_PATH);
    units[length] = L'\0';
    return true;
}

// The UTF-16 line, never the A one: its conversion turns characters that the
// code page lacks into look-alikes or "?", which would name other files.
const Utf16Unit* raw_command_line() { return GetCommandLineW(); }

const Utf16Unit* program_path() {
    // Fetched once; a path longer than the buffer is cut by the system, and
    // whatever the call delivers is taken as it is.
    if (!module_path_fetched) {
        GetModuleFileNameW(nullptr, module_path, MAX_PATH);
        module_path[MAX_PATH - 1] = L'\0';
        module_path_fetched = true;
    }
    return module_path;
}

std::size_t to_code_page(const Utf16Unit* text, std::size_t length, char* bytes, std::size_t size) {
    if (length == 0) return 0;
    // No flags: code page 65001 takes none, and a conversion that is not
    // exact is told by converting back, on every code page alike.
    int written = WideCharToMultiByte(CP_ACP,
                                      0,
                                      text,
                                      static_cast<int>(length),
                                      bytes,
                                      bytes != nullptr ? static_cast<int>(size) : 0,
                                      nullptr,
                                      nullptr);
    return written > 0 ? static_cast<std::size_t>(written) : 0;
}

std::size_t from_code_page(const char* bytes, std::size_t size, Utf16Unit* text,
                           std::size_t length) {
    if (size == 0) return 0;
    int written = MultiByteToWideChar(CP_ACP,
                                      0,
                                      bytes,
                                      static_cast<int>(size),
                                      text,
                                      text != nullptr ? static_cast<int>(length) : 0);
    return written > 0 ? static_cast<std::size_t>(written) : 0;
}

// Before anything else: the two-byte characters of the ANSI code page, and
// no "no disk" dialog for a name on an empty removable drive, which the
// searches that build the argument vector can already touch.
void start_up() {
    SetErrorMode(SEM_FAILCRITICALERRORS);
    ansi_code_page = GetACP();
    set_lead_bytes([](unsigned char byte) { return IsDBCSLeadByteEx(ansi_code_page, byte) != 0; });
    set_separators("\\/:");
}

std::size_t found_name_in_code_page(const WIN32_FIND_DATAW& entry, char* bytes, std::size_t size,
                                    bool* exact) {
    Utf16Unit round_trip[MAX_PATH];
    const std::size_t length = std::wcslen(entry.cFileName);
    std::size_t taken = to_code_page(entry.cFileName, length, nullptr, 0);
    if (taken >= size) taken = 0;
    to_code_page(entry.cFileName, length, bytes, taken);
    bytes[taken] = '\0';
    *exact = taken > 0 && converts_back_exactly(entry.cFileName, length, bytes, taken, round_trip);
    return taken;
}

FoundName find_name(const char* name, WIN32_FIND_DATAW* entry) {
    // A bare drive ("C:") names the current directory of that drive, which
    // is not an entry the program renames.
    if (name[0] != '\0' && name[1] == ':' && name[2] == '\0') return FoundName::nothing;

    Utf16Unit units[MAX_PATH];
    if (to_units(name, std::strlen(name), units)) {
        HANDLE search = FindFirstFileW(units, entry);
        if (search != INVALID_HANDLE_VALUE) {
            FindClose(search);
            return names_by_alias(name, *entry) ? FoundName::alias : FoundName::entry;
        }
    }
    if (holds_path_character(name) && is_drive_root(name)) return FoundName::drive_root;
    return FoundName::nothing;
}

NameFacts facts_of_found(const char* name, FoundName found, const WIN32_FIND_DATAW& entry) {
    NameFacts facts;
    facts.final_start = final_name_start(name);
    if (found == FoundName::drive_root) facts.status = NameStatus::directory;
    if (found != FoundName::entry) return facts;
    bool directory = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    facts.status = directory ? NameStatus::directory : NameStatus::file;
    facts.regular_file = !directory;
    return facts;
}

NameFacts name_status(const char* name) {
    WIN32_FIND_DATAW entry;
    return facts_of_found(name, find_name(name, &entry), entry);
}

// MoveFileA never replaces an existing entry of the new name; a new name
// that differs only in letter case names the same entry and changes the case
// of its stored name.
RenameResult rename_entry(const char* from, const char* to, const NameFacts& /*facts*/) {
    return MoveFileA(from, to) ? RenameResult::done : RenameResult::failed;
}

// Nothing is kept open between names here.
void end_run() {}

SearchResult first_match(const char* pattern, const char** name) {
    close_search();
    Utf16Unit units[MAX_PATH];
    if (!to_units(pattern, std::strlen(pattern), units)) return SearchResult::none;
    search.handle = FindFirstFileW(units, &search.entry);
    if (search.handle == INVALID_HANDLE_VALUE) return SearchResult::none;
    return yield_entry(name);
}

SearchResult next_match(const char** name) {
    if (search.handle == INVALID_HANDLE_VALUE) return SearchResult::none;
    if (!FindNextFileW(search.handle, &search.entry)) {
        close_search();
        return SearchResult::none;
    }
    return yield_entry(name);
}

QuoteStyle name_quoting() { return QuoteStyle::windows_cmd; }

// A console shows the characters of a name whatever the locale.
void read_locale() {}

// A console shows UTF-16 as it is, whatever its own code page; a file or a
// pipe gets the bytes of the ANSI code page unchanged. The text goes to the
// console in pieces that end on a character boundary.
void write_lines(OutputStream stream, const char* bytes, std::size_t size) {
    HANDLE handle = GetStdHandle(stream == OutputStream::standard_output ? STD_OUTPUT_HANDLE
                                                                         : STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (!GetConsoleMode(handle, &mode)) {
        while (size > 0) {
            DWORD written = 0;
            DWORD piece = size > 65536 ? 65536 : static_cast<DWORD>(size);
            if (!WriteFile(handle, bytes, piece, &written, nullptr) || written == 0) return;
            bytes += written;
            size -= written;
        }
        return;
    }
    constexpr std::size_t piece_size = 2048;
    Utf16Unit units[piece_size];
    while (size > 0) {
        std::size_t piece = 0;
        while (piece < size && piece + character_length(bytes + piece) <= piece_size) {
            piece += character_length(bytes + piece);
        }
        if (piece == 0) piece = 1;
        std::size_t length = from_code_page(bytes, piece, units, piece_size);
        DWORD written = 0;
        WriteConsoleW(handle, units, static_cast<DWORD>(length), &written, nullptr);
        bytes += piece;
        size -= piece;
    }
}

void write_error(const char* bytes, std::size_t size) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), bytes, static_cast<DWORD>(size), &written, nullptr);
}

void exit_process(int status) { ExitProcess(static_cast<UINT>(status)); }

}  // namespace platform
