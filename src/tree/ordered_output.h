// The lines of a walk on several workers, written in the order one worker
// would have written them. The walk's order is a tree of parts: a folder's
// part holds its lines and, where a subfolder was handed to another worker,
// a part of its own for that subtree, and another for the lines the folder
// writes after it. Each part is filled by one worker at a time and closed
// when nothing more comes; whatever stands before the first open part is
// written at once, and memory holds only what waits behind one. The lines
// held are bounded: past the bound, a worker waits at its next entry until
// they drain, unless the part to be written next is its own to fill. The
// parts themselves, a few dozen bytes for each folder and each rename that
// waits for a subtree, are not counted: they are bounded by the folders
// not yet written, and a run that writes no lines never waits.
#pragma once

#include <atomic>
#include <cstddef>

#include "platform/threads.h"
#include "report.h"

struct OutputPart;

class HeldLines;

// The bytes of lines held before workers wait for them to be written:
// some tens of thousands of lines.
inline constexpr std::size_t held_bytes_bound = 4 << 20;

class OrderedOutput {
public:
    explicit OrderedOutput(std::size_t bound = held_bytes_bound);
    ~OrderedOutput();
    OrderedOutput(const OrderedOutput&) = delete;
    OrderedOutput& operator=(const OrderedOutput&) = delete;

    // The part of the whole walk; nullptr when memory ran out.
    OutputPart* first() const { return first_; }
    // A new part at the end of `part`, whose lines come after all that
    // `part` holds so far and before all that is added to it later, to be
    // filled by `filler` (see wait_for_room); nullptr when memory ran out.
    OutputPart* add_part(OutputPart* part, const HeldLines* filler);
    // From now on `part` is filled by `filler`; nullptr: by whoever comes
    // to it, who never waits for room.
    void hand_over(OutputPart* part, const HeldLines* filler);
    // One line's bytes at the end of `part`.
    void add_line(OutputPart* part, platform::OutputStream stream, const char* bytes,
                  std::size_t size);
    // Nothing more comes to `part`, which its filler lets go of.
    void close(OutputPart* part);
    // Writes every line held, in order, open parts as they stand: once no
    // worker fills any part, at the end of the walk or when it stops.
    void write_everything();

    // Whether more than the bound of lines is held; cheap, for every entry.
    bool over_bound() const { return held_.load(std::memory_order_relaxed) > bound_; }
    // Waits while more than the bound is held (and then until no more than
    // half of it is), unless the part to be written next is one that
    // `filler` fills (its lines are written at once, and whatever waits
    // behind it waits for it) or the walk stops.
    void wait_for_room(const HeldLines* filler);
    // The bytes of lines held now.
    std::size_t held() const { return held_.load(std::memory_order_relaxed); }

    // Held while the lines are written: whatever else writes to the streams
    // (the progress line) takes it too.
    platform::Mutex& lock() { return lock_; }

private:
    void write_ready(bool everything);
    void hold(std::size_t bytes);
    void let_go(std::size_t bytes);

    platform::Mutex lock_;
    platform::Condition drained_;
    OutputPart* first_;
    OutputPart* cursor_;  // the part being written
    const std::size_t bound_;
    std::atomic<std::size_t> held_{0};  // changed under the lock
    unsigned waiting_ = 0;              // workers in wait_for_room
};

// Hands the calling thread's lines to the end of one part after another.
class HeldLines {
public:
    HeldLines(OrderedOutput* output, OutputPart* part);
    ~HeldLines();
    HeldLines(const HeldLines&) = delete;
    HeldLines& operator=(const HeldLines&) = delete;
    // Lines go to `part` from now on.
    void move_to(OutputPart* part) { part_ = part; }
    OutputPart* part() const { return part_; }
    // This thread's lines come here again, after another HeldLines on the
    // same thread has ended.
    void resume();

private:
    static void take(void* context, platform::OutputStream stream, const char* bytes,
                     std::size_t size);
    OrderedOutput* output_;
    OutputPart* part_;
    LineTaker taker_;
};
