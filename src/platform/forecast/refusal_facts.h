// The facts of a folder and of an entry that decide whether the system
// refuses a rename there, beyond what the case rule decides: asked by the
// one decision of posix_decision.h. Linux answers from its own calls
// (linux_refusal_facts.cc: statx, the access ACL, the capabilities); the
// portable build from the POSIX calls alone (portable_refusal_facts.cc).
#pragma once

#include <sys/types.h>

namespace platform {

struct FolderRefusals {
    // A network share whose server decides how names compare (SMB): whether
    // a name taken in another case is the entry itself, only the server
    // knows.
    bool server_compares_names = false;
    // The folder is immutable or append-only.
    bool attributes = false;
};

// The facts of the folder open as `directory_fd` (O_PATH is enough).
FolderRefusals folder_refusals(int directory_fd);

// What one status call tells of an entry, a link not followed.
struct EntryFacts {
    mode_t mode = 0;
    uid_t owner = 0;
    dev_t device = 0;
    ino_t number = 0;
    // The entry is immutable or append-only.
    bool attributes = false;
    // Another file system, or another place of one, is mounted on it.
    bool mount_root = false;
};

// Asks for the entry `name` of the folder open as `directory_fd` with one
// status call. False where the call fails; `errno` says why.
bool ask_entry(int directory_fd, const char* name, EntryFacts* facts);

// Whether the process may rename entries of others in a sticky folder: the
// kernel's own answer of its privileges (CAP_FOWNER on Linux, the
// superuser elsewhere).
bool acts_as_any_owner();

}  // namespace platform
