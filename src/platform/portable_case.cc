// Whether a directory ignores letter case, for the build that uses POSIX
// calls alone. The one standard-shaped way to ask is _PC_CASE_SENSITIVE,
// which some systems add to fpathconf (0: names are looked up without regard
// to case; there, one rename changes the stored case). Where the system has
// no such query, nothing settles it, so the directory tells case apart.
// Nor can these calls tell whether a lookup may find an entry by its short
// alias, so it may, everywhere; nor which server renames with replace, so
// the exclusive rename serves wherever the system has one.
//
// `directory_fd` is an ordinary descriptor of the directory (O_RDONLY or
// O_SEARCH): these systems have no O_PATH.
#include <unistd.h>

#include "platform/case_rule.h"

namespace platform {

CaseRule directory_case_rule(int directory_fd) {
#ifdef _PC_CASE_SENSITIVE
    if (fpathconf(directory_fd, _PC_CASE_SENSITIVE) == 0) return CaseRule::ignores_case_one_rename;
#else
    static_cast<void>(directory_fd);
#endif
    return CaseRule::tells_case_apart;
}

NoReplaceMove directory_no_replace_move(int directory_fd) {
    static_cast<void>(directory_fd);
    return NoReplaceMove::exclusive_rename;
}

ShortAliases directory_short_aliases(int directory_fd) {
    static_cast<void>(directory_fd);
    return ShortAliases::possible;
}

}  // namespace platform
