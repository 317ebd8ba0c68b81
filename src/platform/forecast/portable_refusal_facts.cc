// The facts of refusal_facts.h from the POSIX calls alone: no attributes,
// no mount roots and no shares are known, and the superuser is the one
// process that renames the entries of others in a sticky folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/forecast/refusal_facts.h"

namespace platform {

FolderRefusals folder_refusals(int /*directory_fd*/) { return FolderRefusals{}; }

bool ask_entry(int directory_fd, const char* name, EntryFacts* facts) {
    struct stat status;
    if (fstatat(directory_fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return false;
    *facts = EntryFacts{};
    facts->mode = status.st_mode;
    facts->owner = status.st_uid;
    facts->device = status.st_dev;
    facts->number = status.st_ino;
    return true;
}

bool acts_as_any_owner() { return geteuid() == 0; }

}  // namespace platform
