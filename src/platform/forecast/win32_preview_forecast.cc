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
Latest latest = {nullptr, FoundName::nothing, false, {}, {}};

// The final name of a rename's new name, without its trailing separators.
char new_final_name[MAX_PATH + 1];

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
    found_name_in_code_page(entry, latest.stored_name, sizeof latest.stored_name, &exact);
    if (!exact) latest.stored_name[0] = '\0';
}

}  // namespace

NameFacts forecast_status(const char* name, const PlannedRenames& /*plan*/, StatusNote* note) {
    WIN32_FIND_DATAW entry;
    latest.name = name;
    latest.found = find_name(name, &entry);
    latest.id = EntryId{};
    *note = latest.found == FoundName::alias ? StatusNote::short_alias : StatusNote::none;
    const NameFacts facts = facts_of_found(name, latest.found, entry);
    if (latest.found == FoundName::entry) {
        latest.directory = facts.status == NameStatus::directory;
        latest.id = file_id(name);
        keep_stored_name(entry);
    }
    return facts;
}

RenameForecast forecast_rename(const char* from, const char* to, const NameFacts& facts,
                               const PlannedRenames& plan) {
    RenameForecast result;
    result.forecast = open_rename_forecast(from,
                                           to,
                                           facts.final_start,
                                           latest.name == from && latest.found == FoundName::entry,
                                           new_final_name,
                                           sizeof new_final_name);
    if (result.forecast != EntryRename::done) return result;

    // The plan keeps the entry by its ID: a name planned for it is the one
    // it is stored under by then.
    const bool known = !(latest.id == EntryId{});
    const PlannedRename* planned = known ? planned_entry(plan, latest.id) : nullptr;
    const char* stored = planned != nullptr ? planned->planned_name : latest.stored_name;
    result.forecast = decide_rename_on_windows(stored, new_final_name, false);
    if (result.forecast != EntryRename::done) return result;
    if (!known || std::strlen(stored) != std::strlen(new_final_name)) return result;
    result.rename.directory = latest.id;
    result.rename.entry = latest.id;
    result.rename.name_now = stored;
    result.rename.planned_name = new_final_name;
    result.rename.names_ignore_case = true;
    result.rename.changes_paths = latest.directory;
    return result;
}

// The search of Windows answers a folder it may not list as one without
// matches, and tells no more.
bool pattern_folder_unreadable(const char* /*pattern*/) { return false; }

void end_forecast() { latest = Latest{}; }

}  // namespace platform
