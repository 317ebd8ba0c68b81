#include <cstring>

#include "case_map.h"
#include "lowren.h"
#include "platform/platform.h"

namespace {

// The new name is built here; no name the pass handles is longer.
char new_name[platform::max_name_length + 1];

bool holds_wildcard(const char* name) { return std::strpbrk(name, "*?") != nullptr; }

// A file whose name already holds a lower-case letter was named by somebody
// on purpose and is left alone unless the f option says otherwise.
bool is_protected(const char* name) {
    for (; *name != '\0'; ++name) {
        if (*name >= 'a' && *name <= 'z') return true;
    }
    return false;
}

// The argument's status, or -1 when it names nothing. A pattern that matched
// nothing is never looked up.
int status_of(const char* name) {
    if (holds_wildcard(name)) return -1;
    return platform::name_status(name);
}

}  // namespace

void rename_name(const char* name) {
    std::size_t length = std::strlen(name);
    if (length > platform::max_name_length) return;
    int status = status_of(name);
    if (status < 0) return;

    std::memcpy(new_name, name, length + 1);
    std::size_t start = platform::case_change_start(name);
    for (std::size_t i = start; i < length; ++i) new_name[i] = lower_byte(new_name[i]);

    if (status == 1) {
        if (directory_mode == 0) return;
        // The capital goes to the first byte of the whole argument, so a
        // directory named with a prefix keeps its own name in lower case.
        if (directory_mode == 2 && start == 0) new_name[0] = upper_byte(new_name[0]);
    } else if (force_rename == 0 && is_protected(name)) {
        return;
    }
    platform::rename_entry(name, new_name);
}

int lowren_main(int count, char** arguments) {
    force_rename = 0;
    directory_mode = 0;
    int options = parse_options(count, arguments);
    if (options == 2) {
        print_usage(arguments[0]);
        return 1;
    }
    for (int i = options + 1; i < count; ++i) rename_name(arguments[i]);
    return 0;
}
