// Which PATHs lie within another one is told by the identity of folders
// (device and inode), never by path text: the chain of folders that hold
// each PATH, read upwards through "..", is compared with the folders the
// PATHs walk.
#include "tree/paths.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "args/memory.h"
#include "names.h"
#include "platform/platform.h"

namespace {

// What survey_path learned of one PATH. It starts zeroed, so each early return leaves the fields
// not yet reached false or 0. The chain is kept as an index because the array may move when it
// grows.
struct Surveyed {
    bool found;              // it names an entry
    bool walked;             // a folder of its own, walked
    bool renames_itself;     // its folder is renamed too (not "DIR/.", not a mount point)
    platform::EntryId root;  // the folder walked
    std::uint64_t device;    // the file system of the entry
    std::size_t chain;       // its first holding folder in the chain array
    std::size_t chain_length;
};

// The chains of all PATHs, one after another in one block. Each chain runs from the nearest
// holding folder outwards.
struct Chains {
    platform::EntryId* ids;
    std::size_t count;
    std::size_t room;
};

bool add_id(Chains* chains, const platform::EntryId& id) {
    if (!grow_block(&chains->ids, &chains->room, chains->count + 1, 64)) return false;
    chains->ids[chains->count++] = id;
    return true;
}

// Only a shortage of memory or of open folders ends the whole survey. Any other failure to open
// counts as done, and the PATH keeps what was found up to then.
Survey survey_failure(platform::FolderOpening opening) {
    if (opening == platform::FolderOpening::too_many_open) return Survey::too_many_open;
    if (opening == platform::FolderOpening::out_of_memory) return Survey::out_of_memory;
    return Survey::done;
}

// Appends the ids of `folder` and of every folder above it, up to the one
// that is its own "..". Takes `folder` over.
Survey add_chain(Chains* chains, platform::Folder* folder) {
    for (;;) {
        const platform::EntryId id = platform::folder_id(folder);
        if (!add_id(chains, id)) {
            platform::close_folder(folder);
            return Survey::out_of_memory;
        }
        platform::Folder* parent = nullptr;
        // The parent is opened through the folder, so the folder may be closed only afterwards. No
        // more than two are open at once, however deep the PATH lies.
        const platform::FolderOpening opening = platform::open_parent_folder(folder, &parent);
        platform::close_folder(folder);
        if (opening != platform::FolderOpening::opened) return survey_failure(opening);
        if (platform::folder_id(parent) == id) {
            platform::close_folder(parent);
            return Survey::done;
        }
        folder = parent;
    }
}

// Looks `path` up: its entry, the folder it walks, the folders that hold it.
Survey survey_path(const char* path, const Surveyed* previous, Surveyed* surveyed, Chains* chains,
                   char* text) {
    *surveyed = Surveyed{};
    if (*path == '\0') return Survey::done;
    const PathParts parts = split_path(path);
    // For "x/y/" the text opened first is "x/" and the component looked up in it is "y". For "x/."
    // the whole PATH is opened, as its folder is the one walked.
    const std::size_t text_length =
        parts.names_an_entry ? parts.component_start : std::strlen(path);
    std::memcpy(text, path, text_length);
    text[text_length] = '\0';
    platform::Folder* folder = nullptr;
    platform::FolderOpening opening = platform::open_folder(text, &folder);
    if (opening != platform::FolderOpening::opened) return survey_failure(opening);
    platform::Folder* holder = folder;
    if (parts.names_an_entry) {
        // The folder is open by now, so its text is no longer needed and the buffer can take the
        // component.
        std::memcpy(
            text, path + parts.component_start, parts.component_end - parts.component_start);
        text[parts.component_end - parts.component_start] = '\0';
        const platform::NameFacts facts = platform::entry_status(folder, text);
        if (facts.status == platform::NameStatus::missing) {
            platform::close_folder(folder);
            return Survey::done;
        }
        // The holding folder's device stands for an entry that is not walked; a folder that opens
        // replaces it with its own below.
        surveyed->device = platform::folder_id(folder).device;
        if (facts.status == platform::NameStatus::directory) {
            platform::Folder* root = nullptr;
            opening = platform::open_subfolder(folder, text, &root);
            if (opening == platform::FolderOpening::opened) {
                surveyed->walked = true;
                surveyed->root = platform::folder_id(root);
                // This compares the folder's device with that of its holder, so it must come
                // before the next line overwrites the latter. They differ at a mount point.
                surveyed->renames_itself = surveyed->root.device == surveyed->device;
                surveyed->device = surveyed->root.device;
                platform::close_folder(root);
            } else if (survey_failure(opening) != Survey::done) {
                platform::close_folder(folder);
                return survey_failure(opening);
            }
        }
    } else {
        // The PATH ends in a folder without a name of its own, so renames_itself stays false and
        // the chain starts at the parent.
        surveyed->walked = true;
        surveyed->root = platform::folder_id(folder);
        surveyed->device = surveyed->root.device;
        opening = platform::open_parent_folder(folder, &holder);
        platform::close_folder(folder);
        if (opening != platform::FolderOpening::opened) return survey_failure(opening);
        // The root of all folders is held by none.
        if (platform::folder_id(holder) == surveyed->root) {
            platform::close_folder(holder);
            surveyed->found = true;
            surveyed->chain = chains->count;
            return Survey::done;
        }
    }
    surveyed->found = true;
    // PATHs one after the other in one folder share its chain.
    const platform::EntryId holder_id = platform::folder_id(holder);
    // Only the first id needs comparing, since the folders above the same holder are the same. A
    // previous PATH without a chain has no first id to read. For "a/x" and "a/y" the chain of "a"
    // is stored once.
    if (previous != nullptr && previous->chain_length > 0 &&
        chains->ids[previous->chain] == holder_id) {
        platform::close_folder(holder);
        surveyed->chain = previous->chain;
        surveyed->chain_length = previous->chain_length;
        return Survey::done;
    }
    // The start is taken before add_chain appends, so the growth of the count gives the length.
    surveyed->chain = chains->count;
    const Survey survey = add_chain(chains, holder);
    surveyed->chain_length = chains->count - surveyed->chain;
    return survey;
}

struct Root {
    platform::EntryId id;
    int path;
};

// Equal ids end up side by side, as roots_of needs, and within them the PATHs keep the order
// given.
bool comes_first(const Root& a, const Root& b) {
    if (a.id.device != b.id.device) return a.id.device < b.id.device;
    if (a.id.number != b.id.number) return a.id.number < b.id.number;
    return a.path < b.path;
}

// The walked folders of `roots[0..count)` that are `id`.
std::pair<const Root*, const Root*> roots_of(const Root* roots, std::size_t count,
                                             const platform::EntryId& id) {
    // The path -1 sorts before every real index, so the search lands on the first root with this
    // id, not past it.
    const Root key = {id, -1};
    const Root* first = std::lower_bound(roots, roots + count, key, comes_first);
    const Root* end = first;
    while (end < roots + count && end->id == id) ++end;
    return {first, end};
}

// Looks for a walked folder from the nearest holder outwards, so the closest one decides. With
// PATHs /a and /a/b/c, the chain of the second is /a/b, /a, /; the match comes at k = 1, with one
// folder between.
Cover cover_of(const Surveyed* surveyed, int i, const Root* roots, std::size_t root_count,
               const platform::EntryId* chain, bool one_file_system) {
    const Surveyed& path = surveyed[i];
    if (!path.found) return Cover{};
    bool same_device = true;
    for (std::size_t k = 0; k < path.chain_length; ++k) {
        // Once a holder lies on another file system this stays false for all folders further out.
        // A mount point given as a PATH fails at its first holder, and with one_file_system
        // nothing above it can cover it.
        same_device = same_device && chain[k].device == path.device;
        if (one_file_system && !same_device) break;
        const auto holding = roots_of(roots, root_count, chain[k]);
        if (holding.first != holding.second) return Cover{Covering::within, k};
    }
    if (!path.walked) return Cover{};
    const auto same = roots_of(roots, root_count, path.root);
    for (const Root* other = same.first; other != same.second; ++other) {
        const Surveyed& walker = surveyed[other->path];
        if (other->path == i) continue;
        // The PATH that renames the folder too wins, wherever it stands: of "d/." and "d", in
        // either order, "d/." is covered. Between equals the earlier wins, so with "d" given twice
        // only the second is covered, and the two never cover each other.
        if (walker.renames_itself != path.renames_itself) {
            if (walker.renames_itself) return Cover{Covering::same_folder, 0};
        } else if (other->path < i) {
            return Cover{Covering::same_folder, 0};
        }
    }
    return Cover{};
}

}  // namespace

// For "a/b//" the component is [2, 3), and for "a/.." it is the dots, which name no entry.
PathParts split_path(const char* path) {
    PathParts parts = {};
    parts.component_start = final_name_start(path);
    const std::size_t end =
        parts.component_start + length_without_trailing_separators(path + parts.component_start);
    parts.component_end = end;
    const std::size_t length = end - parts.component_start;
    const char* component = path + parts.component_start;
    const bool dots = (length == 1 && component[0] == '.') ||
                      (length == 2 && component[0] == '.' && component[1] == '.');
    parts.names_an_entry = length > 0 && !dots;
    return parts;
}

// All PATHs are surveyed before any is judged, since a later one may hold an earlier one. Unless
// the result is done, covers is left untouched.
Survey survey_paths(char** paths, int count, bool one_file_system, Cover* covers) {
    const auto paths_count = static_cast<std::size_t>(count);
    std::size_t longest = 0;
    // One buffer serves every PATH, as it holds either the PATH, its beginning or its last
    // component.
    for (int i = 0; i < count; ++i) longest = std::max(longest, std::strlen(paths[i]));
    auto* surveyed = static_cast<Surveyed*>(allocate_block(paths_count * sizeof(Surveyed)));
    auto* roots = static_cast<Root*>(allocate_block(paths_count * sizeof(Root)));
    auto* text = static_cast<char*>(allocate_block(longest + 1));
    Chains chains = {};
    Survey survey = surveyed != nullptr && roots != nullptr && text != nullptr
                        ? Survey::done
                        : Survey::out_of_memory;
    std::size_t root_count = 0;
    for (int i = 0; i < count && survey == Survey::done; ++i) {
        survey =
            survey_path(paths[i], i > 0 ? surveyed + i - 1 : nullptr, surveyed + i, &chains, text);
        // Both flags are needed: walked may be set before the parent has been opened, and found
        // only after that.
        if (surveyed[i].walked && surveyed[i].found) roots[root_count++] = {surveyed[i].root, i};
    }
    if (survey == Survey::done) {
        std::sort(roots, roots + root_count, comes_first);
        for (int i = 0; i < count; ++i) {
            // The chain's address is worked out only now, when the array no longer grows.
            covers[i] = cover_of(
                surveyed, i, roots, root_count, chains.ids + surveyed[i].chain, one_file_system);
        }
    }
    release_block(chains.ids);
    release_block(text);
    release_block(roots);
    release_block(surveyed);
    return survey;
}
