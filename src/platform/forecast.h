// What the status query and the rename of platform.h would answer once the
// renames planned so far were made, for a program that plans renames
// instead of making them (lowren-preview). The forecasts ask the system
// what the status query and the rename ask, through the same descriptors
// and the same decisions (the new name's comparison, the short-alias
// guard, the directory's case rule), and correct the answers by the plan;
// they change nothing and create nothing.
//
// POSIX: posix_forecast.cc, with the facts the mode bits do not show from
// linux_forecast.cc or portable_forecast.cc; Windows: win32_forecast.cc.
#pragma once

#include "platform/planned_renames.h"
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

enum class Forecast {
    renamed,           // the rename would be made: plan it
    already_so_named,  // nothing to change: the name is stored so already
    target_exists,     // the new name belongs to another entry
    short_alias,       // the name is an entry's short 8.3 alias
    no_final_name,     // a root or a drive
    // Refused by the system:
    refused_no_permission,          // no write and search permission on the folder
    refused_read_only,              // a read-only file system
    refused_mount_point,            // an entry with another file system mounted on it
    refused_link_as_folder,         // a link named with a trailing separator
    refused_no_temporary_name,      // every temporary name of a two-step change is taken
    refused_driver_damages_medium,  // fusefat, which damages the image when it renames
    refused_other,                  // refused without asking the system
    // Only trying shows:
    unknowable_server_compares,  // a network share whose server compares the names
    unknowable_sticky_folder,    // a sticky folder you own no more than the entry
    unknowable_attributes,       // an immutable or append-only entry or folder
    unknowable_access_list,      // a folder with an access-control list
    out_of_memory,               // the folder's listing needed memory there was not
};

struct RenameForecast {
    Forecast forecast = Forecast::renamed;
    // For Forecast::renamed, the rename to plan; its names are valid until
    // the next forecast. Its name_now is nullptr where the entry could not
    // be known again, so there is nothing to plan.
    PlannedRename rename;
};

// What the two names alone settle, the same on every platform: no final
// name (a root or a drive), a new name equal to the old (already so named),
// or one that differs in more than the case of the final name (refused).
// Forecast::renamed where the names leave it to the system. `final_start`
// is where the final name of `from` begins.
Forecast forecast_from_names(const char* from, const char* to, std::size_t final_start);

// rename_entry(from, to, facts) once the renames in `plan` were made;
// `facts` are what forecast_status(from) just answered.
RenameForecast forecast_rename(const char* from, const char* to, const NameFacts& facts,
                               const PlannedRenames& plan);

// Closes what the forecasts keep open.
void end_forecast();

}  // namespace platform
