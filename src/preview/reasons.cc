#include "preview/reasons.h"

#include <cstdio>
#include <cstring>

#include "args/argument_list.h"
#include "names.h"

namespace {

// Room for any quoted name the pass handles (four bytes for each of its
// bytes at most) and the words around it.
char said_text[4 * platform::max_name_length + 64];

const char* over_the_length_limit() {
    std::snprintf(said_text,
                  sizeof said_text,
                  "over the length limit of %zu bytes",
                  platform::max_name_length);
    return said_text;
}

const char* belongs_to_another_entry(const char* to) {
    const std::size_t length =
        quote_name(to, platform::name_quoting(), said_text, sizeof said_text);
    std::snprintf(said_text + length, sizeof said_text - length, " belongs to another entry");
    return said_text;
}

bool has_no_final_name(const char* name) {
    return *name != '\0' && name[final_name_start(name)] == '\0';
}

constexpr const char* no_final_name = "no final name (a root or a drive)";
constexpr const char* short_alias = "given as an entry's short 8.3 alias, not its own name";

}  // namespace

Said pass_over_said(const char* name, PassOver reason, platform::StatusNote note) {
    switch (reason) {
        case PassOver::too_long: return {Verdict::left_alone, over_the_length_limit()};
        case PassOver::holds_wildcard:
            if (has_no_exact_form(name)) {
                return {Verdict::left_alone,
                        "holds a character the code page lacks; lowren names nothing by it"};
            }
            if (is_unmatched_pattern(name))
                return {Verdict::left_alone, "a pattern that matched nothing"};
            return {Verdict::left_alone, "holds * or ?; lowren never looks such a name up"};
        case PassOver::missing:
            if (note == platform::StatusNote::short_alias)
                return {Verdict::left_alone, short_alias};
            if (has_no_final_name(name)) return {Verdict::left_alone, no_final_name};
            return {Verdict::left_alone, "no such file or directory"};
        case PassOver::directory_not_asked:
            return {Verdict::as_the_rules_say, "a directory; -d or -D renames it"};
        case PassOver::protected_name:
            return {Verdict::as_the_rules_say, "protected: holds small letters; -f renames it"};
    }
    return {Verdict::left_alone, "left alone"};
}

Said forecast_said(platform::Forecast forecast, const char* to) {
    using platform::Forecast;
    switch (forecast) {
        case Forecast::already_so_named: return {Verdict::as_the_rules_say, "already so named"};
        case Forecast::target_exists: return {Verdict::left_alone, belongs_to_another_entry(to)};
        case Forecast::short_alias: return {Verdict::left_alone, short_alias};
        case Forecast::no_final_name: return {Verdict::left_alone, no_final_name};
        case Forecast::refused_no_permission:
            return {Verdict::left_alone, "refused: no write permission on the folder"};
        case Forecast::refused_read_only:
            return {Verdict::left_alone, "refused: a read-only file system"};
        case Forecast::refused_mount_point:
            return {Verdict::left_alone, "refused: another file system is mounted on it"};
        case Forecast::refused_link_as_folder:
            return {Verdict::left_alone,
                    "refused: a link named with a trailing separator, as the folder it leads to"};
        case Forecast::refused_no_temporary_name:
            return {Verdict::left_alone,
                    "refused: the temporary names lowren~.000 to lowren~.999 are all taken"};
        case Forecast::refused_driver_damages_medium:
            return {Verdict::left_alone, driver_damages_medium_reason};
        case Forecast::renamed:
        case Forecast::refused_other:
        case Forecast::out_of_memory: return {Verdict::left_alone, "refused"};
        case Forecast::unknowable_server_compares:
            return {Verdict::unknowable, "on an SMB share the server decides how names compare"};
        case Forecast::unknowable_sticky_folder:
            return {Verdict::unknowable, "a sticky folder, and neither it nor the entry is yours"};
        case Forecast::unknowable_attributes:
            return {Verdict::unknowable, "the entry or its folder is immutable or append-only"};
        case Forecast::unknowable_access_list:
            return {Verdict::unknowable, "the folder has an access-control list"};
    }
    return {Verdict::left_alone, "refused"};
}
