// What the status query and the rename of platform.h would answer once the
// renames planned so far were made, for a program that plans renames
// instead of making them (lowren-preview). The forecasts ask the system
// what the status query and the rename ask, through the same descriptors
// and the same decisions (the new name's comparison, the short-alias
// guard, the directory's case rule), and correct the answers by the plan;
// they change nothing and create nothing.
//
// POSIX: posix_preview_forecast.cc, which resolves the names through the
// plan and asks the one decision of posix_decision.h; Windows:
// win32_preview_forecast.cc.
#pragma once

#include "platform/forecast/planned_renames.h"
#include "platform/platform.h"

namespace platform {

// What the status query found beyond its facts.
enum class StatusNote {
    none,
    // The name is an entry's short 8.3 alias, which the status query takes
    // for no name at all (Windows; the POSIX rename passes over it).
    short_alias,
};

// name_status(name) once the renames in `plan` were made. The directory
// the name lies in stays open for forecast_rename of the same name.
NameFacts forecast_status(const char* name, const PlannedRenames& plan, StatusNote* note);

struct RenameForecast {
    EntryRename forecast = EntryRename::done;
    // For EntryRename::done, the rename to plan; its names are valid until
    // the next forecast. Its name_now is nullptr where the entry could not
    // be known again, so there is nothing to plan.
    PlannedRename rename;
};

// The opening of forecast_rename, the same on every platform. First what the
// two names alone settle: no final name (a root or a drive), a new name
// equal to the old (already so named), or one that differs in more than the
// case of the final name (refused); `final_start` is where the final name of
// `from` begins. Then refused unless `found_from` (the latest status
// forecast was of `from` and found its entry), and where the final name of
// `to` without its trailing separators does not fit in `new_final_name`
// (`size` bytes with its NUL); else that name is copied there.
// EntryRename::done where the rest is left to the system.
EntryRename open_rename_forecast(const char* from, const char* to, std::size_t final_start,
                                 bool found_from, char* new_final_name, std::size_t size);

// rename_entry(from, to, facts) once the renames in `plan` were made;
// `facts` are what forecast_status(from) just answered.
RenameForecast forecast_rename(const char* from, const char* to, const NameFacts& facts,
                               const PlannedRenames& plan);

// True when the folder that the pattern `pattern` searches cannot be read,
// which is why it matched nothing.
bool pattern_folder_unreadable(const char* pattern);

// Closes what the forecasts keep open.
void end_forecast();

}  // namespace platform
