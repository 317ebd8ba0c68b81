// What decides whether the system refuses a rename in a folder beyond what
// the mode bits and an access check show, for the forecasts of
// posix_forecast.cc: facts that say only trying would tell. Linux answers
// from its own calls (linux_forecast.cc); the portable build knows none of
// them (portable_forecast.cc).
#pragma once

namespace platform {

struct FolderRefusals {
    // A network share whose server decides how names compare (SMB): whether
    // a name taken in another case is the entry itself, only the server
    // knows.
    bool server_compares_names = false;
    // The folder has an access-control list of its own.
    bool access_list = false;
    // The folder is immutable or append-only.
    bool attributes = false;
};

// The facts of the folder open as `directory_fd` (O_PATH is enough).
FolderRefusals folder_refusals(int directory_fd);

struct EntryRefusals {
    // The entry is immutable or append-only.
    bool attributes = false;
    // Another file system, or another place of one, is mounted on it.
    bool mount_root = false;
};

// The facts of the entry `name` of that folder, a link not followed.
EntryRefusals entry_refusals(int directory_fd, const char* name);

}  // namespace platform
