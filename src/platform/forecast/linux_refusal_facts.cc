// The facts of refusal_facts.h from Linux's own calls: the share whose
// server compares names (the rename's own decision), the attributes and
// status one statx reports, and the capabilities the kernel holds for the
// process.
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdint>

#include "platform/case_rule.h"
#include "platform/forecast/refusal_facts.h"

namespace platform {
namespace {

constexpr std::uint64_t refusing_attributes = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;

// The attributes the file system keeps of what `status` reports.
std::uint64_t kept_attributes(const struct statx& status) {
    return status.stx_attributes & status.stx_attributes_mask;
}

}  // namespace

FolderRefusals folder_refusals(int directory_fd) {
    FolderRefusals refusals;
    // A share whose server renames as it sees fit (SMB) is the one the
    // rename itself treats apart: the same decision tells it here.
    refusals.server_compares_names =
        directory_no_replace_move(directory_fd) == NoReplaceMove::link_checked_on_server;
    struct statx status;
    refusals.attributes = statx(directory_fd, "", AT_EMPTY_PATH, STATX_TYPE, &status) == 0 &&
                          (kept_attributes(status) & refusing_attributes) != 0;
    return refusals;
}

bool ask_entry(int directory_fd, const char* name, EntryFacts* facts) {
    struct statx status;
    if (statx(directory_fd,
              name,
              AT_SYMLINK_NOFOLLOW,
              STATX_TYPE | STATX_MODE | STATX_UID | STATX_INO,
              &status) != 0) {
        return false;
    }
    *facts = EntryFacts{};
    facts->mode = status.stx_mode;
    facts->owner = status.stx_uid;
    facts->device = makedev(status.stx_dev_major, status.stx_dev_minor);
    facts->number = status.stx_ino;
    const std::uint64_t attributes = kept_attributes(status);
    facts->attributes = (attributes & refusing_attributes) != 0;
    facts->mount_root = (attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    return true;
}

bool acts_as_any_owner() {
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    return (data[CAP_TO_INDEX(CAP_FOWNER)].effective & CAP_TO_MASK(CAP_FOWNER)) != 0;
}

}  // namespace platform
