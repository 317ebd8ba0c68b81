// The order an undo puts a journal's renames back in. The newest first,
// one after another, is always right; several workers may take two renames
// in either order where neither can change what the other finds: they are
// in different folders, and neither renames a folder that the other's
// folder is, or lies in, by either of its names. Renames of one folder go
// one after another, newest first.
//
// The renames are taken in windows of consecutive ones in that order: a
// window is wholly undone, and its lines written, before the next begins,
// so the lines held wait for one window at most. Within a window each
// rename is a node that waits for the nodes before it that it must follow.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "tree/journal.h"

class UndoOrder {
public:
    UndoOrder() = default;
    ~UndoOrder();
    UndoOrder(const UndoOrder&) = delete;
    UndoOrder& operator=(const UndoOrder&) = delete;

    // Which folders are one, and which renames rename folders that other
    // renames lie in, for windows of `window_room` renames; false when
    // memory ran out.
    bool plan(const JournalContents& contents, std::size_t window_room);
    std::size_t window_room() const { return window_room_; }
    // The folders the journal's renames are in, each counted once.
    std::size_t group_count() const { return group_count_; }

    // The window of renames from `begin` (renames counted newest first) on;
    // false when memory ran out.
    bool open_window(std::size_t begin);
    std::size_t window_begin() const { return begin_; }
    std::size_t window_size() const { return size_; }
    // The index in contents.renames of the rename of node `node`.
    std::size_t rename_of(std::size_t node) const { return rename_count_ - 1 - (begin_ + node); }
    // Whether `node` waits for none before it.
    bool ready(std::size_t node) const { return waits_[node].load(std::memory_order_acquire) == 0; }
    // Tells that `node` is done: hands `freed` each node that waits for
    // nothing more now, the next of the same folder first.
    void finish(std::size_t node, void (*freed)(void* context, std::size_t node), void* context);

private:
    struct Edge {
        std::uint32_t from;
        std::uint32_t to;
    };
    struct Pending {
        std::uint32_t node;
        std::uint32_t next;
    };

    bool find_moved_groups(std::size_t rename, char** key, std::size_t* key_room);
    bool add_moved_groups_under(const char* key, std::size_t length, std::size_t rename,
                                bool below);
    bool add_edge(std::uint32_t from, std::uint32_t to);
    bool add_pending(std::uint32_t group, std::uint32_t node);
    // The group's latest node and pending nodes, as of this window.
    void touch(std::uint32_t group);

    const JournalContents* contents_ = nullptr;
    std::size_t rename_count_ = 0;

    // Per folder record: its group, one for all records of one folder (the
    // same path, or the same device and number).
    std::uint32_t* group_ = nullptr;
    std::uint32_t* by_path_ = nullptr;  // folder records, sorted by path
    std::size_t group_count_ = 0;

    // Renames of a folder that other folder records lie in: (rename, group
    // that lies in it), newest rename first.
    Edge* moves_ = nullptr;
    std::size_t move_count_ = 0;
    std::size_t move_room_ = 0;

    // The window.
    std::size_t window_room_ = 0;
    std::size_t begin_ = 0;
    std::size_t size_ = 0;
    std::atomic<std::uint32_t>* waits_ = nullptr;  // per node: nodes not done that it waits for
    // Per node: whether it waits for a node of another folder. One that
    // does not is freed by its folder's node before it without a count,
    // so that workers of different folders write no line of memory in
    // common for each rename.
    bool* crossed_ = nullptr;
    std::uint32_t* next_in_folder_ = nullptr;  // per node
    std::uint32_t* edge_start_ = nullptr;      // per node + 1: its edges in edges_
    Edge* edges_ = nullptr;                    // other than next_in_folder_, by `from`
    std::size_t edge_count_ = 0;
    std::size_t edge_room_ = 0;
    Edge* unsorted_ = nullptr;
    std::size_t unsorted_room_ = 0;

    // Per group, within the window: its latest node, and the nodes its next
    // node waits for.
    std::uint32_t* latest_ = nullptr;
    std::uint32_t* latest_window_ = nullptr;  // the window (from 1) they are of
    std::uint32_t* pending_head_ = nullptr;
    Pending* pending_ = nullptr;
    std::size_t pending_count_ = 0;
    std::size_t pending_room_ = 0;
    std::uint32_t window_number_ = 0;
};
