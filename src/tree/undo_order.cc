/*
 * Turns a journal's renames into a graph of waits, so that workers can undo them side by side with
 * the same result as one after another. The plan, made once, joins folder records into groups and
 * lists which groups each folder rename moves; it must succeed before a window is opened. Opening
 * a window numbers its renames as nodes and links each to the earlier nodes it must follow, by a
 * chain within its folder and by edges between folders. Finishing a node then counts down the
 * nodes that wait for it and hands on those that are free. The window's arrays are reused, so
 * every finish of one window must have returned before the next window opens.
 */
#include "tree/undo_order.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "args/memory.h"
#include "names.h"

namespace {

// Ends the chains and stands for "no node", so no node or pending index may reach it.
constexpr std::uint32_t none = UINT32_MAX;

template <typename Element>
Element* allocate_array(std::size_t count) {
    // Checked by division, since the product itself could wrap to a small size.
    if (count > SIZE_MAX / sizeof(Element)) return nullptr;
    // A count of 0 still asks for one byte, so that callers can take nullptr to mean that memory
    // ran out.
    return static_cast<Element*>(allocate_block(count == 0 ? 1 : count * sizeof(Element)));
}

// Folder records joined into groups: each group's root is its lowest record.
std::uint32_t root_of(std::uint32_t* parent, std::uint32_t at) {
    while (parent[at] != at) {
        // Halves the path on the way up, which keeps later look-ups short and leaves each root as
        // it was.
        parent[at] = parent[parent[at]];
        at = parent[at];
    }
    return at;
}

// The lower root wins, whatever the order of the arguments; the numbering in plan() relies on it.
// Where both are already in one group, nothing changes.
void join(std::uint32_t* parent, std::uint32_t a, std::uint32_t b) {
    a = root_of(parent, a);
    b = root_of(parent, b);
    if (a < b) parent[b] = a;
    if (b < a) parent[a] = b;
}

// A rename the run knew to be of a file renames no folder; any other may.
bool may_rename_folder(const JournalRename& rename) { return rename.entry.kind != 1; }

}  // namespace

UndoOrder::~UndoOrder() {
    release_block(group_);
    release_block(by_path_);
    release_block(moves_);
    release_block(waits_);
    release_block(crossed_);
    release_block(next_in_folder_);
    release_block(edge_start_);
    release_block(edges_);
    release_block(unsorted_);
    release_block(latest_);
    release_block(latest_window_);
    release_block(pending_head_);
    release_block(pending_);
}

bool UndoOrder::plan(const JournalContents& contents, std::size_t window_room) {
    contents_ = &contents;
    window_room_ = window_room;
    rename_count_ = contents.rename_count;
    const std::size_t folders = contents.folder_count;
    // Records and groups are kept as 32-bit indices, so a larger journal is turned down before any
    // array is made.
    if (folders >= none) return false;
    group_ = allocate_array<std::uint32_t>(folders);
    by_path_ = allocate_array<std::uint32_t>(folders);
    std::uint32_t* numbered = allocate_array<std::uint32_t>(folders);
    waits_ = allocate_array<std::atomic<std::uint32_t>>(window_room_);
    crossed_ = allocate_array<bool>(window_room_);
    next_in_folder_ = allocate_array<std::uint32_t>(window_room_);
    edge_start_ = allocate_array<std::uint32_t>(window_room_ + 1);
    if (group_ == nullptr || by_path_ == nullptr || numbered == nullptr || waits_ == nullptr ||
        crossed_ == nullptr || next_in_folder_ == nullptr || edge_start_ == nullptr) {
        release_block(numbered);
        return false;
    }
    // The block is raw memory: each atomic must be constructed before a window stores into it.
    for (std::size_t node = 0; node < window_room_; ++node) {
        new (&waits_[node]) std::atomic<std::uint32_t>(0);
    }
    const JournalFolder* records = contents.folders;
    for (std::uint32_t f = 0; f < folders; ++f) group_[f] = by_path_[f] = numbered[f] = f;
    // Equal paths come to stand side by side, and so do all paths with a common beginning.
    // add_moved_groups_under() searches with the same strcmp order, so the two must change
    // together.
    std::sort(by_path_, by_path_ + folders, [records](std::uint32_t a, std::uint32_t b) {
        return std::strcmp(records[a].path, records[b].path) < 0;
    });
    for (std::size_t k = 1; k < folders; ++k) {
        if (std::strcmp(records[by_path_[k - 1]].path, records[by_path_[k]].path) == 0) {
            join(group_, by_path_[k - 1], by_path_[k]);
        }
    }
    std::sort(numbered, numbered + folders, [records](std::uint32_t a, std::uint32_t b) {
        return records[a].device != records[b].device ? records[a].device < records[b].device
                                                      : records[a].number < records[b].number;
    });
    for (std::size_t k = 1; k < folders; ++k) {
        const JournalFolder& before = records[numbered[k - 1]];
        const JournalFolder& folder = records[numbered[k]];
        // A number of 0 is not taken as an identity: such records are joined by path alone, or
        // unrelated folders would become one group.
        if (folder.number != 0 && folder.device == before.device &&
            folder.number == before.number) {
            join(group_, numbered[k - 1], numbered[k]);
        }
    }
    // Groups numbered from 0, each root before the records it holds.
    group_count_ = 0;
    // A root is the lowest record of its group, so its number is set before any other member asks
    // for it. With records 0 and 2 in one group and 1 alone, the numbers are 0, 1, 0. The sorted
    // order in `numbered` is no longer needed and is overwritten.
    for (std::uint32_t f = 0; f < folders; ++f) {
        const std::uint32_t root = root_of(group_, f);
        numbered[f] = root == f ? static_cast<std::uint32_t>(group_count_++) : numbered[root];
    }
    // Only now may group_ change its meaning from parent to group number: root_of() needed the
    // parents up to the last record.
    std::memcpy(group_, numbered, folders * sizeof *group_);
    release_block(numbered);
    latest_ = allocate_array<std::uint32_t>(group_count_);
    latest_window_ = allocate_array<std::uint32_t>(group_count_);
    pending_head_ = allocate_array<std::uint32_t>(group_count_);
    if (latest_ == nullptr || latest_window_ == nullptr || pending_head_ == nullptr) return false;
    // Windows count from 1, so 0 makes touch() reset each group at its first use.
    std::memset(latest_window_, 0, group_count_ * sizeof *latest_window_);

    char* key = nullptr;
    std::size_t key_room = 0;
    bool planned = true;
    // Newest first, so that moves_ comes out sorted by falling `from`, as the search and the
    // single pass in open_window() need.
    for (std::size_t k = rename_count_; k > 0 && planned; --k) {
        if (may_rename_folder(contents.renames[k - 1])) {
            planned = find_moved_groups(k - 1, &key, &key_room);
        }
    }
    release_block(key);
    return planned;
}

// Records each group of folders that the rename `rename` moves: the
// folders whose path is, or lies in, the path of its old or its new name.
bool UndoOrder::find_moved_groups(std::size_t rename, char** key, std::size_t* key_room) {
    const JournalRename& entry = contents_->renames[rename];
    const JournalFolder& folder = contents_->folders[entry.folder];
    const char* names[2] = {entry.old_name, entry.new_name};
    const std::size_t name_count = std::strcmp(entry.old_name, entry.new_name) == 0 ? 1 : 2;
    for (std::size_t n = 0; n < name_count; ++n) {
        const std::size_t name_length = std::strlen(names[n]);
        // The 3 bytes are for the separator before the name, the one after it and the NUL.
        if (!grow_block(key, key_room, folder.path_length + name_length + 3, 256)) return false;
        std::memcpy(*key, folder.path, folder.path_length);
        std::size_t length = folder.path_length;
        if (length > 0 && !ends_in_separator(*key, length)) (*key)[length++] = separator_bytes[0];
        std::memcpy(*key + length, names[n], name_length);
        length += name_length;
        (*key)[length] = '\0';
        // With '/' as separator, a rename of "B" to "b" in "a" looks for "a/B" itself, then for
        // paths that begin with "a/B/", and the same for "a/b". One search for the bare prefix
        // would also take in "a/bc".
        if (!add_moved_groups_under(*key, length, rename, false)) return false;
        for (const char* separator = separator_bytes; *separator != '\0'; ++separator) {
            (*key)[length] = *separator;
            (*key)[length + 1] = '\0';
            if (!add_moved_groups_under(*key, length + 1, rename, true)) return false;
        }
    }
    return true;
}

// Adds the groups of the folder records whose path is `key` (`length`
// bytes), or with `below`, begins with it.
bool UndoOrder::add_moved_groups_under(const char* key, std::size_t length, std::size_t rename,
                                       bool below) {
    const JournalFolder* records = contents_->folders;
    const std::uint32_t* end = by_path_ + contents_->folder_count;
    // The first path not below the key; those that begin with it follow without a gap, so the loop
    // can stop at the first that does not.
    const std::uint32_t* at = std::lower_bound(
        static_cast<const std::uint32_t*>(by_path_),
        end,
        key,
        [records](std::uint32_t f, const char* k) { return std::strcmp(records[f].path, k) < 0; });
    const std::uint32_t own = group_[contents_->renames[rename].folder];
    for (; at != end; ++at) {
        const JournalFolder& folder = records[*at];
        if (std::strncmp(folder.path, key, length) != 0) break;
        if (!below && folder.path_length != length) break;
        const std::uint32_t group = group_[*at];
        // The rename's own group is left out: its folder chain orders it already, and
        // open_window() would make the node wait for itself. The moves of this rename are the last
        // ones in moves_, so looking back over them finds a group already added through another
        // name or record.
        bool known = group == own;
        for (std::size_t m = move_count_; m > 0 && !known && moves_[m - 1].from == rename; --m) {
            known = moves_[m - 1].to == group;
        }
        if (known) continue;
        if (!grow_block(&moves_, &move_room_, move_count_ + 1, 64)) return false;
        moves_[move_count_++] = Edge{static_cast<std::uint32_t>(rename), group};
    }
    return true;
}

bool UndoOrder::add_edge(std::uint32_t from, std::uint32_t to) {
    if (!grow_block(&unsorted_, &unsorted_room_, edge_count_ + 1, 256)) return false;
    unsorted_[edge_count_++] = Edge{from, to};
    return true;
}

bool UndoOrder::add_pending(std::uint32_t group, std::uint32_t node) {
    if (!grow_block(&pending_, &pending_room_, pending_count_ + 1, 256)) return false;
    // Links are indices, not pointers, so they stay good when the block moves as it grows.
    pending_[pending_count_] = Pending{node, pending_head_[group]};
    pending_head_[group] = static_cast<std::uint32_t>(pending_count_++);
    return true;
}

// Resets a group at its first use in a window, so that opening one costs by the groups it meets,
// not by all of the journal's. It must come before any read of latest_ or pending_head_.
void UndoOrder::touch(std::uint32_t group) {
    if (latest_window_[group] == window_number_) return;
    latest_window_[group] = window_number_;
    latest_[group] = none;
    pending_head_[group] = none;
}

// `begin` must not exceed the number of renames, or the subtractions wrap. With 10 renames, a room
// of 4 and `begin` 4, nodes 0 to 3 are renames 5, 4, 3 and 2.
bool UndoOrder::open_window(std::size_t begin) {
    begin_ = begin;
    size_ = std::min(window_room_, rename_count_ - begin);
    ++window_number_;
    edge_count_ = 0;
    pending_count_ = 0;
    // The moves, newest rename first: the first of this window's.
    const std::size_t newest = rename_count_ - 1 - begin;
    const Edge* move =
        std::lower_bound(moves_, moves_ + move_count_, newest, [](const Edge& m, std::size_t r) {
            return m.from > r;
        });
    const Edge* moves_end = moves_ + move_count_;
    for (std::uint32_t node = 0; node < size_; ++node) {
        const std::size_t rename = rename_of(node);
        const std::uint32_t group = group_[contents_->renames[rename].folder];
        std::uint32_t waits = 0;
        next_in_folder_[node] = none;
        touch(group);
        const bool follows_in_folder = latest_[group] != none;
        if (follows_in_folder) {
            next_in_folder_[latest_[group]] = node;
            ++waits;
        }
        // These nodes renamed a folder over this group since the group's last node. The list is
        // then emptied, because later nodes of the group follow them through the chain.
        for (std::uint32_t p = pending_head_[group]; p != none; p = pending_[p].next) {
            if (!add_edge(pending_[p].node, node)) return false;
            ++waits;
        }
        pending_head_[group] = none;
        latest_[group] = node;
        // A rename of a folder comes after every rename within it that came
        // before it here, and before every one after it.
        for (; move != moves_end && move->from == rename; ++move) {
            touch(move->to);
            // The group's latest node is enough: it comes after the group's earlier ones by the
            // chain.
            if (latest_[move->to] != none) {
                if (!add_edge(latest_[move->to], node)) return false;
                ++waits;
            }
            if (!add_pending(move->to, node)) return false;
        }
        // True where anything but the folder's chain is waited for. A node with the chain alone
        // keeps its count of 1 even after it is freed, as finish() passes the count by.
        crossed_[node] = waits > (follows_in_folder ? 1U : 0U);
        waits_[node].store(waits, std::memory_order_relaxed);
    }
    // The edges, by the node they leave.
    if (!grow_block(&edges_, &edge_room_, edge_count_, 256)) return false;
    // A counting sort. For edges 0-1, 0-2 and 2-3 among 4 nodes, the sums give starts 0, 2, 2, 3,
    // 3.
    std::memset(edge_start_, 0, (size_ + 1) * sizeof *edge_start_);
    for (std::size_t e = 0; e < edge_count_; ++e) ++edge_start_[unsorted_[e].from + 1];
    for (std::size_t node = 0; node < size_; ++node) edge_start_[node + 1] += edge_start_[node];
    for (std::size_t e = 0; e < edge_count_; ++e) {
        // Placing an edge moves its node's start on, so each start ends up where the next node's
        // begins: 2, 2, 3, 3, 3 in the example. The shift below restores them.
        Edge& placed = edges_[edge_start_[unsorted_[e].from]++];
        placed = unsorted_[e];
    }
    for (std::size_t node = size_; node > 0; --node) edge_start_[node] = edge_start_[node - 1];
    edge_start_[0] = 0;
    return true;
}

// To be called once for each node, after its rename is dealt with, since each call takes one from
// the counts. Where several workers finish nodes that one node waits for, only the one that brings
// the count from 1 to 0 hands it on, and the acquire-release order lets it see what the others
// wrote.
void UndoOrder::finish(std::size_t node, void (*freed)(void* context, std::size_t node),
                       void* context) {
    const std::uint32_t next = next_in_folder_[node];
    if (next != none &&
        (!crossed_[next] || waits_[next].fetch_sub(1, std::memory_order_acq_rel) == 1)) {
        // Another worker may start on this node at once, while the loop below still reads the
        // window's edges.
        freed(context, next);
    }
    for (std::uint32_t e = edge_start_[node]; e < edge_start_[node + 1]; ++e) {
        const std::uint32_t to = edges_[e].to;
        if (waits_[to].fetch_sub(1, std::memory_order_acq_rel) == 1) freed(context, to);
    }
}
