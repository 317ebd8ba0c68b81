// The lines of a walk on several workers, written in the order one worker
// would have written them. The walk's order is a tree of parts: a folder's
// part holds its lines and, where a subfolder was handed to another worker,
// a part of its own for that subtree, and another for the lines the folder
// writes after it. Each part is filled by one worker at a time and closed
// when nothing more comes; whatever stands before the first open part is
// written at once, and memory holds only what waits behind one.
#pragma once

#include <cstddef>

#include "platform/threads.h"
#include "report.h"

struct OutputPart;

class OrderedOutput {
public:
    OrderedOutput();
    ~OrderedOutput();
    OrderedOutput(const OrderedOutput&) = delete;
    OrderedOutput& operator=(const OrderedOutput&) = delete;

    // The part of the whole walk; nullptr when memory ran out.
    OutputPart* first() const { return first_; }
    // A new part at the end of `part`, whose lines come after all that
    // `part` holds so far and before all that is added to it later;
    // nullptr when memory ran out.
    OutputPart* add_part(OutputPart* part);
    // One line's bytes at the end of `part`.
    void add_line(OutputPart* part, platform::OutputStream stream, const char* bytes,
                  std::size_t size);
    // Nothing more comes to `part`, which its filler lets go of.
    void close(OutputPart* part);
    // Writes every line held, in order, open parts as they stand: once no
    // worker fills any part, at the end of the walk or when it stops.
    void write_everything();

    // Held while the lines are written: whatever else writes to the streams
    // (the progress line) takes it too.
    platform::Mutex& lock() { return lock_; }

private:
    void write_ready(bool everything);

    platform::Mutex lock_;
    OutputPart* first_;
    OutputPart* cursor_;  // the part being written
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

private:
    static void take(void* context, platform::OutputStream stream, const char* bytes,
                     std::size_t size);
    OrderedOutput* output_;
    OutputPart* part_;
    LineTaker taker_;
};
