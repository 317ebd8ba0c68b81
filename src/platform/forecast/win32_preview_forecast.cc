// The Windows forecasts of forecast.h. Every directory here looks names up
// without regard to letter case, so a planned rename changes no lookup:
// the status query answers as it does now, and a rename changes only the
// case an entry's name is stored in. The plan keeps each entry by its file
// ID (volume serial number and file index), which every spelling of its
// name finds, and stands it in for the directory as well.
#include <windows.h>

#include <cstring>

#include "names.h"
#include "platform/forecast/forecast.h"
#include "platform/forecast/win32_decision.h"
#include "platform/win32_status.h"

namespace platform {
namespace {

// The entry the latest status query found, for the rename of that name.
struct Latest {
    const char* name;
    FoundName found;
    bool directory;
    EntryId id;  // all zero where the system would not say
    // The name the entry is stored under, in the code page; empty where it
    // has no exact form there.
    char stored_name[3 * MAX_PATH + 1];
};

// What the forecasts of one run keep between calls, from the first
// forecast to end_forecast: lowren's main flow names no run, so there is
// one.
struct Run {
    Latest latest = {nullptr, FoundName::nothing, false, {}, {}};
    // The final name of a rename's new name, without its trailing
    // separators: the name the latest forecast of a rename plans.
    char new_final_name[MAX_PATH + 1] = {};
};
Run run;

EntryId file_id(const char* name) {
    EntryId id;
    Utf16Unit units[MAX_PATH];
    if (!to_units(name, std::strlen(name), units)) return id;
    // No access asked for: the ID of a file that others hold open, of a
    // directory, and of a link itself, not what it leads to.
    HANDLE file = CreateFileW(units,
                              0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr,
                              OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return id;
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileInformationByHandle(file, &information)) {
        id.device = information.dwVolumeSerialNumber;
        id.number = (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32U) |
                    information.nFileIndexLow;
    }
    CloseHandle(file);
    return id;
}

void keep_stored_name(const WIN32_FIND_DATAW& entry) {
    bool exact = false;
    found_name_in_code_page(entry, run.latest.stored_name, sizeof run.latest.stored_name, &exact);
    if (!exact) run.latest.stored_name[0] = '\0';
}

}  // namespace

NameFacts forecast_status(const char* name, const PlannedRenames& /*plan*/, StatusNote* note) {
    WIN32_FIND_DATAW entry;
    run.latest.name = name;
    run.latest.found = find_name(name, &entry);
    run.latest.id = EntryId{};
    *note = run.latest.found == FoundName::alias ? StatusNote::short_alias : StatusNote::none;
    const NameFacts facts = facts_of_found(name, run.latest.found, entry);
    if (run.latest.found == FoundName::entry) {
        run.latest.directory = facts.status == NameStatus::directory;
        run.latest.id = file_id(name);
        keep_stored_name(entry);
    }
    return facts;
}

RenameForecast forecast_rename(const char* from, const char* to, const NameFacts& facts,
                               const PlannedRenames& plan) {
    RenameForecast result;
    result.forecast =
        open_rename_forecast(from,
                             to,
                             facts.final_start,
                             run.latest.name == from && run.latest.found == FoundName::entry,
                             run.new_final_name,
                             sizeof run.new_final_name);
    if (result.forecast != EntryRename::done) return result;

    // The plan keeps the entry by its ID: a name planned for it is the one
    // it is stored under by then.
    const bool known = !(run.latest.id == EntryId{});
    const PlannedRename* planned = known ? planned_entry(plan, run.latest.id) : nullptr;
    const char* stored = planned != nullptr ? planned->planned_name : run.latest.stored_name;
    result.forecast = decide_rename_on_windows(stored, run.new_final_name, false);
    if (result.forecast != EntryRename::done) return result;
    if (!known || std::strlen(stored) != std::strlen(run.new_final_name)) return result;
    result.rename.directory = run.latest.id;
    result.rename.entry = run.latest.id;
    result.rename.name_now = stored;
    result.rename.planned_name = run.new_final_name;
    result.rename.names_ignore_case = true;
    result.rename.changes_paths = run.latest.directory;
    return result;
}

// The search of Windows answers a folder it may not list as one without
// matches, and tells no more.
bool pattern_folder_unreadable(const char* /*pattern*/) { return false; }

void end_forecast() { run = Run{}; }

}  // namespace platform
