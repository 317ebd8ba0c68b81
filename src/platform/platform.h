// The services lowren asks of the operating system. Nothing outside this
// folder knows which platform it runs on; the unit tests link an in-memory
// fake instead (tests/support/fake_platform.cc, and for the folders of a
// walk tests/support/fake_folders.cc).
//
// The files of this folder, with the builds that compile them. What lowren
// links stands here; what only the companions link is marked so, and what
// only forecasts is in forecast/.
//
//   every build (part of the shared core):
//     code_page.cc         whether a conversion into the code page is exact
//     short_alias.*        which final names could be an 8.3 alias
//     wildcard.*           the POSIX matcher of "*" and "?" (the fake's too)
//   Windows:
//     win32.cc             all of this header on the Win32 calls
//     win32_status.h       win32.cc's lookup of a name, for the forecast too
//     win32_folder.cc      the folders of a walk: handles, FindFirstFileW;
//                          the list of names read from a file
//                          (lowren-tree only)
//   POSIX, Linux and the portable build alike:
//     posix.cc             start-up, quoting style, output, exit
//     posix_search.cc      the directory search of patterns (readdir)
//     posix_rename.cc      the status query and rename of names: the
//                          directory of a directory part as written
//     posix_directory.*    one open directory: an entry's status, the alias
//                          guard, the case rule, the rename that never replaces
//     posix_moves.*        the moves that never replace (the exclusive rename,
//                          or links checked on the server of a share), the
//                          temporary names
//     case_rule.h          whether a directory ignores case, how a move there
//                          never replaces, and whether it may find an entry by
//                          its alias: the questions both builds answer
//     posix_folder.cc      the folders of a walk, one descriptor each, and
//                          their forecasts; the list of names read from a
//                          file (lowren-tree only)
//     posix_terminal.cc    whether a stream is a terminal, the clock
//                          (lowren-tree only)
//   Linux only (the portable build compiles none of them):
//     linux_case.cc        gathers the facts (fstatfs, the casefold flag,
//                          the mount table, the device, ntfs3's super
//                          options) and answers case_rule.h
//     linux_case_facts.*   the facts, the pure decision, the readers of the
//                          mount table, boot sectors and udev records
//     linux_case_gather.h  the gathering's seams for the tests
//   the portable POSIX build only:
//     portable_case.cc     answers case_rule.h from fpathconf alone
//
//   forecast/ (lowren-preview and lowren-tree; lowren links none of it):
//     forecast.h                  lowren-preview's forecasts of the status
//                                 query and the rename, once the renames
//                                 planned so far were made
//     from_names.cc               what the two names alone settle, and the new
//                                 final name (every build)
//     planned_renames.*           the table of renames planned (every build)
//     posix_decision.*            THE forecast on POSIX: whether the rename of
//                                 an entry of an open directory would be made,
//                                 refused (why) or cannot be known; both
//                                 companions ask it. The decision itself is a
//                                 function of the facts (decide), apart from
//                                 their gathering (decide_rename)
//     posix_planned_paths.*       names and paths resolved through a table of
//                                 renames: lowren-preview's plan, and the
//                                 renames lowren-tree's run made, by which it
//                                 judges a link as it was before them
//     posix_preview_forecast.cc   lowren-preview's names resolved through the
//                                 plan, then posix_decision.h
//     refusal_facts.h             the facts the decision asks beyond the case
//                                 rule: the entry's one status call, a share,
//                                 the attributes, the privilege of owners
//     linux_refusal_facts.cc      those from statx, capget (Linux)
//     portable_refusal_facts.cc   those from POSIX calls alone (portable)
//     win32_decision.h            THE forecast on Windows, for both companions
//     win32_preview_forecast.cc   lowren-preview's forecasts on Windows
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

namespace platform {

// The longest name the rename pass handles, in bytes without the NUL; a
// longer name is passed over.
#ifdef _WIN32
inline constexpr std::size_t max_name_length = 263;
#else
inline constexpr std::size_t max_name_length = PATH_MAX - 1;
#endif

// A code unit of UTF-16 text, as the system hands such text over.
#ifdef _WIN32
using Utf16Unit = wchar_t;
#else
using Utf16Unit = char16_t;
#endif

// The raw command line in UTF-16 for the program's own splitter, or nullptr
// where the system hands main an argument vector that is already split.
const Utf16Unit* raw_command_line();

// The full path of the program's executable in UTF-16 (split in place of an
// empty command line). Never nullptr; may be empty.
const Utf16Unit* program_path();

// Converts `length` units of UTF-16 `text` into the code page names are
// written in. Returns the number of bytes that takes, and writes them into
// `bytes` when `size` is at least that. A character the code page lacks
// becomes whatever the system makes of it (a look-alike or a default
// character): converts_back_exactly (names.h) tells.
std::size_t to_code_page(const Utf16Unit* text, std::size_t length, char* bytes, std::size_t size);

// The reverse: `size` bytes in the code page as UTF-16. Returns the number
// of units, and writes them into `text` when `length` is at least that.
std::size_t from_code_page(const char* bytes, std::size_t size, Utf16Unit* text,
                           std::size_t length);

// True when `bytes` (`size` of them), which `text` (`length` UTF-16 units)
// was converted into, convert back to exactly `text`: every character of it
// has an exact form in the code page names are written in, rather than a
// look-alike or a default character. `scratch` has room for `length` units.
// (code_page.cc, shared by every platform: it needs only from_code_page.)
bool converts_back_exactly(const Utf16Unit* text, std::size_t length, const char* bytes,
                           std::size_t size, Utf16Unit* scratch);

// Prepares the process before the argument vector is built: hands the name
// rules of names.h the lead-byte table of the code page names are written in
// and the bytes that separate path components, and tells the system anything
// else it must know first.
void start_up();

enum class NameStatus {
    missing,  // does not exist, or cannot be looked up
    file,
    directory,
};

// Who an entry is, whatever it is named and wherever it is moved to within
// its file system: the device and inode number on POSIX. All zero where
// the query did not say.
struct EntryId {
    std::uint64_t device = 0;
    std::uint64_t number = 0;
};

inline bool operator==(const EntryId& a, const EntryId& b) {
    return a.device == b.device && a.number == b.number;
}

// What the status query learnt of a name, handed on to the rename of the
// same name so that nothing has to be asked twice.
struct NameFacts {
    NameStatus status = NameStatus::missing;
    // Where the final name begins (final_name_start of names.h).
    std::size_t final_start = 0;
    // A regular file: the only kind of entry whose rename cannot change what
    // a directory part names, so the directory found for it serves on.
    bool regular_file = false;
    // A symbolic link: what it names can change with a rename elsewhere.
    bool link = false;
    EntryId entry;
};

// Status of a name that holds no wildcard. The directory it lies in stays
// open for the rename and the names after it, until end_run.
NameFacts name_status(const char* name);

enum class RenameResult {
    done,           // renamed, or new name equal to the old: nothing to do
    target_exists,  // a different entry has the new name; both left alone
    failed,         // refused for another reason; the entry is unchanged
    // The driver would damage the medium (fusefat): nothing was asked of it.
    driver_damages_medium,
    // A change in two steps reached its temporary name, and then neither
    // the new name nor the old one could be given to the entry: it keeps
    // the temporary name. `_taken`: another entry took the name meanwhile
    // (on a medium that ignores case the new name and the old are one).
    left_under_temporary_taken,
    left_under_temporary_refused,
};

// The temporary name of a change of case in two steps: "lowren~.000" up to
// "lowren~.999".
struct TemporaryName {
    char text[sizeof "lowren~.000"] = {};
};

// Told each temporary name a change in two steps is about to move the entry
// to, before the move, so that a record of it can be kept: an entry killed
// between the steps is then found under it. Answering false stops the
// change there, the entry unchanged under its old name.
struct TemporaryWatch {
    bool (*before_move)(void* context, const TemporaryName& name);
    void* context;
};

// Renames `from` to `to`, which differ only in letter case. Never replaces a
// different existing entry; on a directory that ignores letter case it
// changes the stored case of the entry itself. `facts` are what
// name_status(from) just answered.
RenameResult rename_entry(const char* from, const char* to, const NameFacts& facts);

// Ends what the status queries and renames of a run keep open: the directory
// of the latest name and the listing read for telling short aliases apart.
// The next query starts afresh.
void end_run();

enum class SearchResult {
    found,          // `*name` is the next match, valid until the next call
    none,           // no (further) match; the search is closed
    out_of_memory,  // the search could not go on for lack of memory
};

// Starts a directory search for `pattern` (an argument holding * or ?) and
// yields its first entry; "." and ".." are yielded like any other entry.
// Starting a search closes one still open.
SearchResult first_match(const char* pattern, const char** name);

// The next entry of the open search.
SearchResult next_match(const char** name);

// How a name is quoted in the lines the companions write, so that a line
// pasted into the platform's shell names the same entries (report.h).
enum class QuoteStyle {
    posix_shell,       // $'...' with octal escapes
    posix_shell_utf8,  // the same, with printable UTF-8 characters as they are
    windows_cmd,       // double quotes
};
QuoteStyle name_quoting();

// Reads the character set of the user's locale (LC_ALL, LC_CTYPE, LANG),
// which name_quoting follows from then on; the companions call it once at
// start-up. The process's own locale stays "C", so that every other call
// still takes names as bytes.
void read_locale();

enum class OutputStream { standard_output, standard_error };

// Writes lines of text in the code page names are written in: as they are
// where the stream is a file or a pipe; where it is a console that takes
// text of its own form, converted for it so that names show as they are.
void write_lines(OutputStream stream, const char* bytes, std::size_t size);

// Writes `size` bytes to standard error with one write, unbuffered and
// untranslated; the result is not examined.
void write_error(const char* bytes, std::size_t size);

// Ends the process at once with `status`, flushing nothing.
[[noreturn]] void exit_process(int status);

// True when `stream` is a terminal (a console), where a line can be
// rewritten in place.
bool is_terminal(OutputStream stream);

// A clock that only moves forward, in milliseconds from some fixed moment.
std::uint64_t milliseconds_now();

// ---- The folders of a walk ----
// A walk holds each folder it is in open, from the folder given as path text
// down to the one it reads, and asks every fact and every rename of an
// entry through the open folder that holds it: no path text is reopened on
// the way down, so a folder swapped for a link while the walk runs is never
// entered, and the depth of a tree is not bounded by the length of a path
// the system takes.
//
// This section is the one boundary between lowren-tree's walk (and its dry
// run) and the system: posix_folder.cc and win32_folder.cc implement it,
// and the unit tests link an in-memory tree of folders in their place
// (tests/support/fake_folders.h).

struct Folder;  // the platform's own: a descriptor, or a handle and a path

enum class FolderOpening {
    opened,
    not_a_folder,   // a link, a file, a reparse point: nothing to enter
    missing,        // no such entry (any more)
    refused,        // no permission to open it, or the system failed it
    too_long,       // its path is over the length the system takes
    too_many_open,  // the limit of open descriptors or handles is reached
    out_of_memory,
};

// Opens the folder that `path` names as written, links followed, so that
// its entries can be asked about, renamed and listed.
FolderOpening open_folder(const char* path, Folder** folder);

// Opens the entry `name` of `parent` as a folder; a link, a reparse point or
// anything else that is not a folder of its own is not opened.
FolderOpening open_subfolder(Folder* parent, const char* name, Folder** folder);

// Opens the folder that holds `folder` (its "..").
FolderOpening open_parent_folder(Folder* folder, Folder** parent);

// Closes the folder; nothing of it may be used afterwards.
void close_folder(Folder* folder);

// Whether the folder tells names that differ in case apart, by the case
// rule its renames go by.
bool tells_case_apart(Folder* folder);

// Who the folder is: device and inode on POSIX, volume serial number and
// file index on Windows.
EntryId folder_id(const Folder* folder);

// How a listed name can be used.
enum class ListedName {
    usable,
    no_exact_form,  // the system's name has no exact form in the code page
    too_long,       // its path would be over the length the system takes
};

enum class Listing {
    complete,
    unreadable,  // the listing could not be read (to its end)
    too_many_open,
    out_of_memory,  // the system's or `take`'s memory ran out
};

// Hands `take` every entry of the folder but "." and "..", in the order the
// system reports them, `length` bytes of name (NUL-terminated too; where
// the name has no exact form, the system's nearest one, for a message
// only). Reading stops when `take` answers false, which means out of
// memory. Every search handle is closed when this returns.
Listing list_folder(Folder* folder,
                    bool (*take)(void* context, const char* name, std::size_t length,
                                 ListedName kind),
                    void* context);

// The status of the entry `name` of `folder`, as name_status answers: a link
// is not followed, but one that resolves to a directory counts as one.
NameFacts entry_status(Folder* folder, const char* name);

// A table of renames (forecast/planned_renames.h).
struct PlannedRenames;

// The status of the entry `name` of `folder` as entry_status answers it,
// but a link judged by its target as it was before the renames `made` of
// the same run: each is entered from its new name to its old one. So a
// run judges every link by one rule, whatever the order it meets it in.
NameFacts entry_status_as_found(Folder* folder, const char* name, const PlannedRenames& made);

// What became, or would become, of the rename of one entry: the one set of
// outcomes of the rename of a walk, of lowren-tree's dry run and of
// lowren-preview's forecasts. Each has one sentence (sentences.h).
enum class EntryRename {
    done,              // renamed, or (forecast) it would be: plan it
    already_so_named,  // nothing to change: the name is stored so already
    target_exists,     // a different entry has the new name; both left alone
    short_alias,       // the name may be an entry's short alias: left alone
    no_final_name,     // a root or a drive: nothing to rename
    // Refused by the system, each for the fact that causes it:
    no_permission,          // the kernel's check refuses writing or searching the folder
    sticky_folder,          // a sticky folder, neither it nor the entry the process's,
                            // and no privilege to act as any owner
    attributes,             // an immutable or append-only entry or folder
    read_only,              // the medium is read-only
    mount_point,            // another file system is mounted on the entry
    busy,                   // the system answered EBUSY: a mount point, or in use
    link_as_folder,         // a link named with a trailing separator
    no_temporary_name,      // every temporary name of a change in two steps is taken
    too_many_open,          // the limit of open descriptors was reached
    refused,                // refused for another reason, or without asking the system
    driver_damages_medium,  // fusefat, which damages the image when it renames
    // The entry keeps the temporary name of a change in two steps (`left_as`
    // of rename_in_folder names it): another entry took the new name
    // meanwhile, or the system refused both it and the old one.
    left_under_temporary_taken,
    left_under_temporary_refused,
    // A forecast's only: what only trying shows, and a forecast that could
    // not be made.
    unknowable_server,  // a share whose server compares the names
    out_of_memory,      // the forecast needed memory there was not
};

// Renames the entry `from` of `folder` to `to`, which differ only in
// letter case, by the rules of rename_entry; `facts` are what entry_status
// just answered for `from`. `watch`, unless null, is told each temporary
// name of a change in two steps before the entry moves to it. Where the
// entry is left under a temporary name, `left_as` names it.
EntryRename rename_in_folder(Folder* folder, const char* from, const char* to,
                             const NameFacts& facts, const TemporaryWatch* watch,
                             TemporaryName* left_as);

// What a walk that renames nothing knows of the new name from the renames it
// has planned in the same folder so far.
enum class PlannedTarget {
    as_found,         // no planned rename touched it: the folder answers
    held_by_another,  // another entry is planned to have it
    freed,            // the entry that had it is planned to be renamed
};

// The status of the entry `name` of `folder`, as entry_status answers, for
// a walk that forecasts: the one status call that also tells the forecast
// of the same entry what it needs.
NameFacts forecast_entry_status(Folder* folder, const char* name);

// What rename_in_folder would answer, without renaming anything, from the
// same facts and decisions; `facts` are what forecast_entry_status just
// answered for `from`.
EntryRename forecast_rename_in_folder(Folder* folder, const char* from, const char* to,
                                      const NameFacts& facts, PlannedTarget target);

// ---- A list of names read from a file (lowren-tree) ----

struct Input;  // the platform's own: a descriptor or a handle

enum class InputOpening {
    opened,
    missing,  // no such file
    refused,  // no permission, or the system failed it
    out_of_memory,
};

// Opens the file `path` (standard input where `path` is nullptr) to read
// its bytes as they are: no line ends or end-of-file bytes translated.
InputOpening open_input(const char* path, Input** input);

enum class InputRead {
    read,    // *count bytes, at least one, are in `bytes`
    ended,   // nothing more to read
    failed,  // the system could not read it
};

// Reads up to `room` bytes (at least one) of `input`.
InputRead read_input(Input* input, char* bytes, std::size_t room, std::size_t* count);

// Closes what open_input opened (standard input stays open).
void close_input(Input* input);

}  // namespace platform
