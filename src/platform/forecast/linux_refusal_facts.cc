// The facts of refusal_facts.h from Linux's own calls: the share whose
// server compares names (the rename's own decision), the attributes statx reports, and the folder's
// access ACL, read through /proc/self/fd since an O_PATH descriptor takes no xattr call of its own.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstdint>
#include <cstdio>

#include "platform/case_rule.h"
#include "platform/forecast/refusal_facts.h"

namespace platform {
namespace {

// The attributes statx reports of `name` (the directory itself with
// AT_EMPTY_PATH), those the file system keeps; 0 when it says nothing.
std::uint64_t attributes_of(int directory_fd, const char* name, int flags) {
    struct statx status;
    if (statx(directory_fd, name, flags | AT_SYMLINK_NOFOLLOW, STATX_TYPE, &status) != 0) {
        return 0;
    }
    return status.stx_attributes & status.stx_attributes_mask;
}

constexpr std::uint64_t refusing_attributes = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;

bool has_access_list(int directory_fd) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", directory_fd);
    return getxattr(path, "system.posix_acl_access", nullptr, 0) >= 0;
}

}  // namespace

FolderRefusals folder_refusals(int directory_fd) {
    FolderRefusals refusals;
    // A share whose server renames as it sees fit (SMB) is the one the
    // rename itself treats apart: the same decision tells it here.
    refusals.server_compares_names =
        directory_no_replace_move(directory_fd) == NoReplaceMove::link_checked_on_server;
    refusals.attributes =
        (attributes_of(directory_fd, "", AT_EMPTY_PATH) & refusing_attributes) != 0;
    refusals.access_list = has_access_list(directory_fd);
    return refusals;
}

EntryRefusals entry_refusals(int directory_fd, const char* name) {
    const std::uint64_t attributes = attributes_of(directory_fd, name, 0);
    EntryRefusals refusals;
    refusals.attributes = (attributes & refusing_attributes) != 0;
    refusals.mount_root = (attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    return refusals;
}

}  // namespace platform
