// POSIX (Linux) services. The system hands main an argument vector that the
// shell has split; names are plain bytes; renames use renameat2 so that a
// different entry of the new name is never replaced.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "names.h"
#include "platform/platform.h"
#include "platform/wildcard.h"

namespace platform {

const Utf16Unit* raw_command_line() { return nullptr; }

const Utf16Unit* program_path() { return u""; }

// With no raw command line there is no UTF-16 text to convert: names are
// the bytes of argv as they stand.
std::size_t to_code_page(const Utf16Unit* /*text*/, std::size_t /*length*/, char* /*bytes*/,
                         std::size_t /*size*/) {
    return 0;
}

std::size_t from_code_page(const char* /*bytes*/, std::size_t /*size*/, Utf16Unit* /*text*/,
                           std::size_t /*length*/) {
    return 0;
}

// Every character of a name is one byte here.
void start_up() {}

bool is_separator(char c) { return c == '/'; }

NameStatus name_status(const char* name) {
    struct stat status;
    if (lstat(name, &status) != 0) return NameStatus::missing;
    if (S_ISDIR(status.st_mode)) return NameStatus::directory;
    // A link that resolves to a directory is one, as a search on a system
    // with directory attributes would report it; the link itself is renamed.
    if (S_ISLNK(status.st_mode) && stat(name, &status) == 0 && S_ISDIR(status.st_mode)) {
        return NameStatus::directory;
    }
    return NameStatus::file;
}

namespace {

// ---- Directory search ----

DIR* open_search = nullptr;
const char* search_pattern = nullptr;  // the part after the directory

void close_search() {
    if (open_search != nullptr) closedir(open_search);
    open_search = nullptr;
}

SearchResult next_matching_entry(const char** name) {
    while (const dirent* entry = readdir(open_search)) {
        if (wildcard_match(search_pattern, entry->d_name)) {
            *name = entry->d_name;
            return SearchResult::found;
        }
    }
    close_search();
    return SearchResult::none;
}

// ---- Letter case of a directory ----

// A directory's listing read with getdents64 into a fixed buffer, so that
// deciding about letter case needs no memory that could run out.
class Listing {
public:
    explicit Listing(const char* directory)
        : fd_(open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~Listing() {
        if (fd_ >= 0) close(fd_);
    }
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;

    bool is_open() const { return fd_ >= 0; }

    // The next entry's name, or nullptr at the end (or on a read error).
    const char* next() {
        if (offset_ >= filled_) {
            long bytes = syscall(SYS_getdents64, fd_, buffer_, sizeof buffer_);
            if (bytes <= 0) return nullptr;
            filled_ = static_cast<std::size_t>(bytes);
            offset_ = 0;
        }
        const auto* entry = reinterpret_cast<const dirent64*>(buffer_ + offset_);
        offset_ += entry->d_reclen;
        return entry->d_name;
    }

private:
    int fd_;
    alignas(dirent64) char buffer_[32 * 1024];
    std::size_t filled_ = 0;
    std::size_t offset_ = 0;
};

constexpr int max_spellings = 5;

// The spellings of a final name that differ from it only in letter case and
// that a decision looks up: the old and the new name, all lower, all upper,
// and with the first letter flipped. Duplicates are dropped.
struct Spellings {
    char text[max_spellings][NAME_MAX + 1];
    bool listed[max_spellings] = {};
    int count = 0;

    void add(const char* name, std::size_t length, char (*map)(char), bool first_letter_only) {
        char* spelling = text[count];
        bool mapped = false;
        for (std::size_t i = 0; i < length; ++i) {
            bool letter = lower_byte(name[i]) != upper_byte(name[i]);
            spelling[i] = (letter && !(first_letter_only && mapped)) ? map(name[i]) : name[i];
            mapped = mapped || letter;
        }
        spelling[length] = '\0';
        for (int i = 0; i < count; ++i) {
            if (std::strcmp(text[i], spelling) == 0) return;
        }
        ++count;
    }
};

char flip_byte(char c) { return lower_byte(c) != c ? lower_byte(c) : upper_byte(c); }
char same_byte(char c) { return c; }

// Marks which spellings the listing holds, byte for byte. False when the
// directory cannot be read.
bool mark_listed(const char* directory, Spellings& spellings) {
    Listing listing(directory);
    if (!listing.is_open()) return false;
    for (int i = 0; i < spellings.count; ++i) spellings.listed[i] = false;
    while (const char* entry = listing.next()) {
        for (int i = 0; i < spellings.count; ++i) {
            if (std::strcmp(entry, spellings.text[i]) == 0) spellings.listed[i] = true;
        }
    }
    return true;
}

int listed_count(const Spellings& spellings) {
    int listed = 0;
    for (int i = 0; i < spellings.count; ++i) listed += spellings.listed[i] ? 1 : 0;
    return listed;
}

// Whether the directory `directory` ("" for the current one) looks names up
// without regard to letter case, decided from the entry that a lookup just
// found there as `old_name` and that is to become `new_name`. Two spellings
// of it in the listing prove that the directory tells case apart. A spelling that no entry has but
// a lookup finds proves that it ignores case; a second such spelling confirms it, so that an entry
// created meanwhile by someone else is not mistaken for the same one. When in doubt the answer is
// no, which leaves both entries alone.
bool decide_ignores_case(const char* directory, const char* old_name, const char* new_name,
                         std::size_t length) {
    if (length > NAME_MAX) return false;
    Spellings spellings;
    spellings.add(old_name, length, same_byte, false);
    spellings.add(new_name, length, same_byte, false);
    spellings.add(old_name, length, lower_byte, false);
    spellings.add(old_name, length, upper_byte, false);
    spellings.add(old_name, length, flip_byte, true);

    const char* listed_directory = *directory != '\0' ? directory : ".";
    if (!mark_listed(listed_directory, spellings) || listed_count(spellings) >= 2) return false;

    char path[PATH_MAX];
    int found_unlisted = 0;
    for (int i = 0; i < spellings.count; ++i) {
        if (spellings.listed[i]) continue;
        int written = std::snprintf(path, sizeof path, "%s%s", directory, spellings.text[i]);
        if (written < 0 || static_cast<std::size_t>(written) >= sizeof path) return false;
        struct stat status;
        if (lstat(path, &status) != 0) return false;
        ++found_unlisted;
    }
    if (found_unlisted >= 2) return true;
    // A name with a single letter has only one other spelling: confirm by
    // reading the listing again, which must still not hold it.
    return found_unlisted == 1 && mark_listed(listed_directory, spellings) &&
           listed_count(spellings) <= 1;
}

// Decisions are remembered per directory (as spelled in the arguments) for
// the whole run, so a folder full of clashes is listed once. Should memory
// for the table run out, the directory is simply decided again next time.
struct Decision {
    char* directory;
    bool ignores_case;
};
Decision* decisions = nullptr;
std::size_t decision_capacity = 0;
std::size_t decision_count = 0;

std::size_t hash_directory(const char* directory, std::size_t length) {
    std::uint64_t hash = 1469598103934665603ULL;
    for (std::size_t i = 0; i < length; ++i) {
        hash = (hash ^ static_cast<unsigned char>(directory[i])) * 1099511628211ULL;
    }
    return static_cast<std::size_t>(hash);
}

Decision* decision_slot(Decision* table, std::size_t capacity, const char* directory,
                        std::size_t length) {
    std::size_t i = hash_directory(directory, length) & (capacity - 1);
    while (table[i].directory != nullptr &&
           !(std::strncmp(table[i].directory, directory, length) == 0 &&
             table[i].directory[length] == '\0')) {
        i = (i + 1) & (capacity - 1);
    }
    return &table[i];
}

bool grow_decisions() {
    std::size_t capacity = decision_capacity == 0 ? 16 : decision_capacity * 2;
    auto* table = static_cast<Decision*>(std::calloc(capacity, sizeof(Decision)));
    if (table == nullptr) return false;
    for (std::size_t i = 0; i < decision_capacity; ++i) {
        if (decisions[i].directory == nullptr) continue;
        const char* key = decisions[i].directory;
        *decision_slot(table, capacity, key, std::strlen(key)) = decisions[i];
    }
    std::free(decisions);
    decisions = table;
    decision_capacity = capacity;
    return true;
}

void remember_decision(const char* directory, std::size_t length, bool ignores_case) {
    if ((decision_count + 1) * 2 > decision_capacity && !grow_decisions()) return;
    auto* key = static_cast<char*>(std::malloc(length + 1));
    if (key == nullptr) return;
    std::memcpy(key, directory, length);
    key[length] = '\0';
    *decision_slot(decisions, decision_capacity, directory, length) = {key, ignores_case};
    ++decision_count;
}

// `from` and `to` differ only in the letter case of their final names.
bool directory_ignores_case(const char* from, const char* to) {
    const char* path = to;
    std::size_t start = final_name_start(path);
    if (decision_capacity != 0) {
        const Decision* known = decision_slot(decisions, decision_capacity, path, start);
        if (known->directory != nullptr) return known->ignores_case;
    }
    char directory[PATH_MAX];
    if (start >= sizeof directory) return false;
    std::memcpy(directory, path, start);
    directory[start] = '\0';
    std::size_t length = std::strcspn(path + start, "/");
    bool ignores_case = decide_ignores_case(directory, from + start, path + start, length);
    remember_decision(path, start, ignores_case);
    return ignores_case;
}

}  // namespace

RenameResult rename_entry(const char* from, const char* to) {
    if (std::strcmp(from, to) == 0) return RenameResult::done;
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return RenameResult::done;
    int error = errno;
    if (error == EINVAL || error == ENOSYS) {
        // The file system has no atomic no-replace rename: make sure the new
        // name is free first. (fusefat answers EINVAL when it is.)
        struct stat status;
        if (lstat(to, &status) != 0) {
            if (errno != ENOENT) return RenameResult::failed;
            return rename(from, to) == 0 ? RenameResult::done : RenameResult::failed;
        }
        error = EEXIST;
    }
    if (error != EEXIST) return RenameResult::failed;
    // The new name is taken: by a different entry where the directory tells
    // case apart, or by this very entry where it ignores case. Only in the
    // second case is a plain rename safe, and it is how the stored case of
    // the name changes there: such a directory cannot hold a second entry
    // whose name differs only in case.
    if (!directory_ignores_case(from, to)) return RenameResult::target_exists;
    return rename(from, to) == 0 ? RenameResult::done : RenameResult::failed;
}

SearchResult first_match(const char* pattern, const char** name) {
    close_search();
    std::size_t directory_length = 0;
    if (search_directory_length(pattern, &directory_length) == 0) return SearchResult::none;
    char directory[PATH_MAX];
    if (directory_length >= sizeof directory) return SearchResult::none;
    std::memcpy(directory, pattern, directory_length);
    directory[directory_length] = '\0';

    open_search = opendir(directory_length != 0 ? directory : ".");
    if (open_search == nullptr) {
        return errno == ENOMEM ? SearchResult::out_of_memory : SearchResult::none;
    }
    search_pattern = pattern + directory_length;
    return next_matching_entry(name);
}

SearchResult next_match(const char** name) {
    if (open_search == nullptr) return SearchResult::none;
    return next_matching_entry(name);
}

void write_error(const char* bytes, std::size_t size) {
    ssize_t ignored = write(STDERR_FILENO, bytes, size);
    (void)ignored;
}

void exit_process(int status) { _exit(status); }

}  // namespace platform
