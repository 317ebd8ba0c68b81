// The POSIX status query and rename. Every fact about a name comes through
// one descriptor of the directory it lies in, opened from the directory part
// as written: the entry's status, whether the directory ignores letter case,
// whether the name is an entry's short alias, and the rename itself. Each
// fact is then a fact of the directory the rename acts in, also while other
// processes swap links or mounts under that path.
//
// This file keeps the directory of a directory part as written, open for
// the names after it with the same part; what is asked of the entries of an
// open directory (their status, the short-alias guard, the choice of how a
// case change is made) is in posix_directory.cc, and the moves that never
// replace an entry in posix_moves.cc.
#include <fcntl.h>

#include <climits>
#include <cstring>

#include "names.h"
#include "platform/platform.h"
#include "platform/posix_directory.h"

namespace platform {
namespace {

// The directory of the latest name, kept open for the names after it that
// have the same directory part (all the matches of one pattern share it):
// from the first status query of a run to end_run, or until a name with
// another directory part or the rename of an entry that is no regular file.
// lowren's pass names no run, so there is one.
struct Directory {
    char text[PATH_MAX];  // the directory part as written
    std::size_t length;
    OpenDirectory open;
};
Directory directory = {{}, 0, {}};

// Closes the directory; its alias listing serves on should the next name
// open the same directory again.
void forget_directory() { close_directory(&directory.open); }

// Makes `directory` the one named by the first `length` bytes of `name`;
// false when it cannot be opened.
bool enter_directory(const char* name, std::size_t length) {
    if (directory.open.fd >= 0 && directory.length == length &&
        std::memcmp(directory.text, name, length) == 0) {
        return true;
    }
    forget_directory();
    if (length >= sizeof directory.text) return false;
    std::memcpy(directory.text, name, length);
    directory.text[length] = '\0';
    directory.length = length;
    const int fd = open(length != 0 ? directory.text : ".", directory_open_flags);
    if (fd < 0) return false;
    adopt_directory(&directory.open, fd);
    return true;
}

}  // namespace

NameFacts name_status(const char* name) {
    NameFacts facts;
    if (*name == '\0') return facts;
    facts.final_start = final_name_start(name);
    // A name of separators alone has no final name: it is the root itself.
    const char* final_name = name[facts.final_start] != '\0' ? name + facts.final_start : ".";
    if (!enter_directory(name, facts.final_start)) return facts;
    NameFacts found = status_in_directory(&directory.open, final_name);
    found.final_start = facts.final_start;
    return found;
}

RenameResult rename_entry(const char* from, const char* to, const NameFacts& facts) {
    const std::size_t start = facts.final_start;
    switch (compare_new_name(from, to, start)) {
        case NewName::same: return RenameResult::done;
        case NewName::other: return RenameResult::failed;
        case NewName::case_changed: break;
    }
    if (!enter_directory(from, start)) return RenameResult::failed;
    TemporaryName left_as;
    RenameResult result =
        rename_in_directory(&directory.open, from + start, to + start, nullptr, &left_as);
    // Renaming a directory or a link may change what the same directory part
    // names from now on: the next name opens its own again.
    if (!facts.regular_file) forget_directory();
    return result;
}

void end_run() { release_directory(&directory.open); }

}  // namespace platform
