#include <cstring>

#include "lowren.h"
#include "names.h"
#include "platform/platform.h"

namespace {

// The new name is built here; no name the pass handles is longer.
char new_name[platform::max_name_length + 1];

bool holds_wildcard(const char* name) { return name[first_wildcard(name)] != '\0'; }

// A file whose name already holds a lower-case letter was named by somebody
// on purpose and is left alone unless the f option says otherwise. The
// whole argument counts, directory part included.
bool is_protected(const char* name) { return holds_lower_case_letter(name); }

// A pattern that matched nothing is never looked up.
platform::NameStatus status_of(const char* name) {
    if (holds_wildcard(name)) return platform::NameStatus::missing;
    return platform::name_status(name);
}

}  // namespace

void rename_name(const char* name) {
    if (std::strlen(name) > platform::max_name_length) return;
    platform::NameStatus status = status_of(name);
    if (status == platform::NameStatus::missing) return;

    // Only the final name changes case: on a system that tells case apart a
    // lower-cased directory part would name another directory.
    lower_final_name(name, new_name);
    if (status == platform::NameStatus::directory) {
        if (directory_mode == directories_passed_over) return;
        // The capital goes to the first byte of the whole argument, so a
        // directory named with a prefix keeps its own name in lower case.
        if (directory_mode == directories_capitalised && final_name_start(name) == 0) {
            new_name[0] = upper_byte(new_name[0]);
        }
    } else if (force_rename == 0 && is_protected(name)) {
        return;
    }
    platform::rename_entry(name, new_name);
}

int lowren_main(int count, char** arguments) {
    force_rename = 0;
    directory_mode = directories_passed_over;
    OptionScan options = parse_options(count, arguments);
    if (options == usage_wanted) {
        print_usage(arguments[0]);
        return 1;
    }
    for (int i = options + 1; i < count; ++i) rename_name(arguments[i]);
    return 0;
}
