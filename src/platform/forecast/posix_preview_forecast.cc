// The POSIX forecasts of forecast.h. They open the directory part of a name
// as the status query does and ask the same descriptor the same questions,
// with the plan's corrections (posix_planned_paths.h): a directory part can
// name something else only once a directory or a link is planned to be
// renamed. Until then it is opened as written, as the status query opens
// it; after that it is walked a component at a time through the planned
// names. The rename itself is decided by posix_decision.h.
//
// Nothing here writes to a file system: no probe, no temporary name.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "args/memory.h"
#include "names.h"
#include "platform/forecast/forecast.h"
#include "platform/forecast/posix_decision.h"
#include "platform/forecast/posix_planned_paths.h"
#include "platform/posix_directory.h"
#include "platform/posix_moves.h"

namespace platform {
namespace {

EntryId id_of(const struct stat& status) {
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

// One directory the forecasts look into, and what they learn of it once.
struct ForecastFolder {
    OpenDirectory open;  // the layer's own: its case rule and alias guard
    EntryId id;
    FolderFacts facts;
};

bool adopt_folder(ForecastFolder* folder, int fd) {
    *folder = ForecastFolder{};
    adopt_directory(&folder->open, fd);
    struct stat status;
    if (fstat(fd, &status) != 0) return false;
    folder->id = id_of(status);
    return true;
}

void release_folder(ForecastFolder* folder) {
    release_directory(&folder->open);
    *folder = ForecastFolder{};
}

// The directory part of the latest name, as it would be resolved once the
// planned renames were made; kept for the names after it with the same
// part while no rename that changes paths is planned.
struct Prefix {
    char text[PATH_MAX];
    std::size_t length;
    std::size_t path_changes;
    ForecastFolder folder;
};

// The entry the latest status query found, for the rename of that name.
struct Latest {
    const char* name;
    bool found;
    char name_now[PATH_MAX];  // the name the system finds the entry by now, no separators
    ForecastEntry entry;      // the entry, a link not followed
};

// The names a folder that ignores case stores, read from its listing once,
// for telling whether an entry's name is stored in its new case already.
struct StoredNames {
    bool known;
    bool readable;
    EntryId folder;
    char* bytes;
    std::size_t used;
    std::size_t size;
    std::size_t* starts;
    std::size_t count;
    std::size_t capacity;
};

// What the forecasts of one run keep between calls, from the first
// forecast to end_forecast: lowren's main flow names no run, so there is
// one.
struct Run {
    Prefix prefix = {{}, 0, 0, {}};
    Latest latest = {nullptr, false, {}, {}};
    StoredNames stored = {false, false, {}, nullptr, 0, 0, nullptr, 0, 0};
    // The final name of a rename's new name, without its trailing
    // separators: the name the latest forecast of a rename plans.
    char new_final_name[PATH_MAX] = {};
};
Run run;

bool enter_prefix(const char* name, std::size_t length, const PlannedRenames& plan) {
    if (run.prefix.folder.open.fd >= 0 && run.prefix.length == length &&
        run.prefix.path_changes == plan.path_changes &&
        std::memcmp(run.prefix.text, name, length) == 0) {
        return true;
    }
    release_folder(&run.prefix.folder);
    if (length >= sizeof run.prefix.text) return false;
    std::memcpy(run.prefix.text, name, length);
    run.prefix.text[length] = '\0';
    run.prefix.length = length;
    run.prefix.path_changes = plan.path_changes;
    int fd = -1;
    if (plan.path_changes == 0) {
        // Nothing planned changes what a path names: opened as the status
        // query opens it.
        fd = open(length != 0 ? run.prefix.text : ".", directory_open_flags);
    } else {
        fd = open_planned_path(AT_FDCWD, run.prefix.text, length, plan);
    }
    if (fd < 0) return false;
    if (adopt_folder(&run.prefix.folder, fd)) return true;
    release_folder(&run.prefix.folder);
    return false;
}

void forget_stored_names() {
    release_block(run.stored.bytes);
    release_block(run.stored.starts);
    run.stored = StoredNames{};
}

bool keep_stored_name(const char* name) {
    const std::size_t length = std::strlen(name) + 1;
    if (!grow_block(&run.stored.bytes, &run.stored.size, run.stored.used + length, 4096) ||
        !grow_block(&run.stored.starts, &run.stored.capacity, run.stored.count + 1, 256)) {
        return false;
    }
    std::memcpy(run.stored.bytes + run.stored.used, name, length);
    run.stored.starts[run.stored.count++] = run.stored.used;
    run.stored.used += length;
    return true;
}

// Reads the listing of `folder` into `stored`; a listing that cannot be
// read leaves every name unknown.
bool read_stored_names(const ForecastFolder& folder) {
    forget_stored_names();
    run.stored.known = true;
    run.stored.folder = folder.id;
    const int fd = openat(folder.open.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = fd >= 0 ? fdopendir(fd) : nullptr;
    if (listing == nullptr) {
        if (fd >= 0) close(fd);
        return true;
    }
    bool kept = true;
    errno = 0;
    while (const dirent* entry = readdir(listing)) {
        if (!keep_stored_name(entry->d_name)) {
            kept = false;
            break;
        }
    }
    run.stored.readable = kept && errno == 0;
    closedir(listing);
    if (!kept) return false;
    const char* bytes = run.stored.bytes;
    std::sort(
        run.stored.starts,
        run.stored.starts + run.stored.count,
        [bytes](std::size_t a, std::size_t b) { return std::strcmp(bytes + a, bytes + b) < 0; });
    return true;
}

// Whether `folder`, which ignores case, stores the name `name` byte for
// byte now.
Stored stores_name(const ForecastFolder& folder, const char* name) {
    if (!run.stored.known || !(run.stored.folder == folder.id)) {
        if (!read_stored_names(folder)) {
            forget_stored_names();
            return Stored::out_of_memory;
        }
    }
    if (!run.stored.readable) return Stored::unknown;
    std::size_t low = 0;
    std::size_t high = run.stored.count;
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        const int order = std::strcmp(run.stored.bytes + run.stored.starts[middle], name);
        if (order == 0) return Stored::yes;
        if (order < 0) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return Stored::no;
}

// The plan of lowren-preview as the decision asks it.
PlanAnswer preview_lookup(const void* context, const char* name) {
    const auto* plan = static_cast<const PlannedRenames*>(context);
    const Lookup found = planned_lookup(run.prefix.folder.id, name, *plan);
    PlanAnswer answer;
    answer.name = found.name;
    if (found.name == nullptr) {
        answer.kind = PlannedName::nothing;
    } else if (found.planned != nullptr) {
        answer.kind = PlannedName::planned;
        answer.stored_as = found.planned->planned_name;
    }
    return answer;
}

Stored preview_stores(const void* /*context*/, const char* name) {
    return stores_name(run.prefix.folder, name);
}

}  // namespace

NameFacts forecast_status(const char* name, const PlannedRenames& plan, StatusNote* note) {
    *note = StatusNote::none;
    run.latest.name = name;
    run.latest.found = false;
    run.latest.entry = ForecastEntry{};
    NameFacts facts;
    if (*name == '\0') return facts;
    facts.final_start = final_name_start(name);
    if (!enter_prefix(name, facts.final_start, plan)) return facts;

    // The final name without its trailing separators; "." where there is
    // none: the directory itself.
    const char* final_name = name + facts.final_start;
    const std::size_t length = std::strlen(final_name);
    const std::size_t bare = length_without_trailing_separators(final_name);
    if (bare >= sizeof run.latest.name_now) return facts;
    if (length == 0) {
        std::memcpy(run.latest.name_now, ".", 2);
    } else {
        std::memcpy(run.latest.name_now, final_name, bare);
        run.latest.name_now[bare] = '\0';
    }
    const bool trailing_separator = bare < length;

    ForecastFolder& folder = run.prefix.folder;
    const Lookup found = planned_lookup(folder.id, run.latest.name_now, plan);
    if (found.name == nullptr) return facts;
    if (found.name != run.latest.name_now) {
        // The name the entry has now is as long as every name that folds alike.
        std::memcpy(run.latest.name_now, found.name, bare + 1);
    }
    if (!ask_entry(folder.open.fd, run.latest.name_now, &run.latest.entry.facts)) return facts;
    run.latest.entry.name = run.latest.name_now;
    struct stat status = {};
    status.st_mode = run.latest.entry.facts.mode;
    status.st_dev = run.latest.entry.facts.device;
    status.st_ino = run.latest.entry.facts.number;
    bool link_to_directory = false;
    if (S_ISLNK(status.st_mode)) {
        // Named with a trailing separator, a link stands for the directory
        // it leads to, or for nothing.
        link_to_directory = planned_link_to_directory(
            folder.open.fd, run.latest.name_now, plan, trailing_separator ? &status : nullptr);
        if (trailing_separator && !link_to_directory) return facts;
        run.latest.entry.link_as_folder = trailing_separator;
    } else if (trailing_separator && !S_ISDIR(status.st_mode)) {
        return facts;
    }
    const std::size_t start = facts.final_start;
    facts = facts_of_entry(status, link_to_directory);
    facts.final_start = start;
    run.latest.found = true;
    return facts;
}

RenameForecast forecast_rename(const char* from, const char* to, const NameFacts& facts,
                               const PlannedRenames& plan) {
    RenameForecast result;
    const std::size_t start = facts.final_start;
    result.forecast = open_rename_forecast(from,
                                           to,
                                           start,
                                           run.latest.found && run.latest.name == from,
                                           run.new_final_name,
                                           sizeof run.new_final_name);
    if (result.forecast != EntryRename::done) return result;

    ForecastFolder& folder = run.prefix.folder;
    // The alias guard looks at the final name as lowren's rename is given
    // it.
    ForecastEntry entry_as_given = run.latest.entry;
    entry_as_given.name = from + start;
    result.forecast = decide_rename(&folder.open,
                                    &folder.facts,
                                    entry_as_given,
                                    run.new_final_name,
                                    PlanView{preview_lookup, preview_stores, &plan});
    if (result.forecast != EntryRename::done) return result;
    const EntryFacts& entry = run.latest.entry.facts;
    result.rename.directory = folder.id;
    result.rename.entry = {static_cast<std::uint64_t>(entry.device),
                           static_cast<std::uint64_t>(entry.number)};
    result.rename.name_now = run.latest.name_now;
    result.rename.planned_name = run.new_final_name;
    result.rename.names_ignore_case = case_rule_of(&folder.open) != CaseRule::tells_case_apart;
    result.rename.changes_paths = S_ISDIR(entry.mode) || S_ISLNK(entry.mode);
    return result;
}

bool pattern_folder_unreadable(const char* pattern) {
    const std::size_t start = final_name_start(pattern);
    char folder[PATH_MAX];
    if (start >= sizeof folder) return false;
    // The search reads the folder as written: asked the same way.
    std::memcpy(folder, pattern, start);
    folder[start] = '\0';
    const int fd = open(start != 0 ? folder : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        close(fd);
        return false;
    }
    return errno == EACCES || errno == EPERM;
}

void end_forecast() {
    release_folder(&run.prefix.folder);
    forget_stored_names();
    run.latest = Latest{};
}

}  // namespace platform
