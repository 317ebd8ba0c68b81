// Whether a directory looks names up without regard to letter case, for the
// rename of an entry to a spelling that differs only in case, when that
// spelling turned out to be taken; how a move there is kept from replacing
// another entry; and whether a lookup there may find an entry by its short
// alias.
#pragma once

namespace platform {

enum class CaseRule {
    // The taken spelling may be a different entry: leave both alone. Also
    // the answer whenever the facts do not settle it.
    tells_case_apart,
    // The spelling is the entry itself, and one plain rename changes its
    // stored case (FUSE drivers).
    ignores_case_one_rename,
    // The spelling is the entry itself, but the kernel skips a rename
    // between two names of one inode, so the case changes only by way of a
    // temporary name (the kernel's FAT and exFAT, case-folding directories,
    // ntfs3 mounted with nocase). Also where a server compares the names
    // (SMB shares): where it tells case apart after all, the second step
    // meets the other entry and the entry goes back.
    ignores_case_two_renames,
};

// Decides for the directory open as `directory_fd` (O_PATH is enough), from
// facts that no other process can change while the program runs.
CaseRule directory_case_rule(int directory_fd);

// How a move that must never replace another entry is made in a directory.
enum class NoReplaceMove {
    // The exclusive rename; where the system or the file system has none, a
    // second link, an empty directory or an empty file of the program's own
    // under the new name.
    exclusive_rename,
    // A share whose server renames with replace whatever the client asks,
    // the exclusive rename being only a check of the client's own cache
    // (SMB): never the exclusive rename, but a second link (the server
    // refuses one onto a taken name) or an empty directory of the program's
    // own, with every check of a name asked of the server.
    link_checked_on_server,
    // A driver that damages the medium it serves whenever it renames
    // (fusefat): a case-only rename frees the file's clusters, any rename in
    // a folder whose entries span several clusters breaks that folder, and a
    // folder renamed loses its entries. Nothing is renamed there.
    none_driver_damages_medium,
};

// Decides for the directory open as `directory_fd` from the facts of its
// file system: its type, and for FUSE the driver the mount table names.
NoReplaceMove directory_no_replace_move(int directory_fd);

// Whether a lookup in a directory may find an entry by its short alias
// (short_alias.h).
enum class ShortAliases {
    // The file system has none, or finds no entry by one.
    none,
    // FAT or NTFS, or a server or driver whose file system the facts do not
    // name: a name of the form of an alias must be seen in the listing.
    possible,
};

// Decides for the directory open as `directory_fd` from the facts of its
// file system.
ShortAliases directory_short_aliases(int directory_fd);

}  // namespace platform
