#include "tree/ordered_output.h"

#include <cstring>

#include "args/memory.h"
#include "tree/messages.h"
#include "tree/workers.h"

// One piece of a part: lines of one stream, or a part within it.
struct OutputPiece {
    platform::OutputStream stream;
    char* bytes;
    std::size_t size;
    std::size_t room;
    OutputPart* part;  // when not nullptr, the piece is this part
};

struct OutputPart {
    OutputPart* parent;
    const HeldLines* filler;
    OutputPiece* pieces;
    std::size_t count;
    std::size_t room;
    std::size_t written;  // the pieces already written out
    bool closed;
};

namespace {

OutputPart* new_part(OutputPart* parent, const HeldLines* filler) {
    auto* part = static_cast<OutputPart*>(allocate_block(sizeof(OutputPart)));
    if (part != nullptr) *part = OutputPart{parent, filler, nullptr, 0, 0, 0, false};
    return part;
}

void release_part(OutputPart* part) {
    for (std::size_t i = part->written; i < part->count; ++i) release_block(part->pieces[i].bytes);
    release_block(part->pieces);
    release_block(part);
}

OutputPiece* new_piece(OutputPart* part) {
    if (part->count == part->room) {
        const std::size_t room = part->room == 0 ? 4 : 2 * part->room;
        void* grown = resize_block(part->pieces, room * sizeof(OutputPiece));
        if (grown == nullptr) return nullptr;
        part->pieces = static_cast<OutputPiece*>(grown);
        part->room = room;
    }
    OutputPiece* piece = &part->pieces[part->count++];
    *piece = OutputPiece{platform::OutputStream::standard_output, nullptr, 0, 0, nullptr};
    return piece;
}

// The piece of `stream` at the end of `part` that is not written yet, or a
// new one.
OutputPiece* open_piece(OutputPart* part, platform::OutputStream stream) {
    if (part->count > part->written) {
        OutputPiece* last = &part->pieces[part->count - 1];
        if (last->part == nullptr && last->stream == stream) return last;
    }
    OutputPiece* piece = new_piece(part);
    if (piece != nullptr) piece->stream = stream;
    return piece;
}

bool add_bytes(OutputPiece* piece, const char* bytes, std::size_t size) {
    // Each line is counted as held when it is added and let go of when its
    // piece is written, by its size alone.
    if (piece->room - piece->size < size) {
        std::size_t room = piece->room == 0 ? 256 : piece->room;
        while (room - piece->size < size) room *= 2;
        void* grown = resize_block(piece->bytes, room);
        if (grown == nullptr) return false;
        piece->bytes = static_cast<char*>(grown);
        piece->room = room;
    }
    std::memcpy(piece->bytes + piece->size, bytes, size);
    piece->size += size;
    return true;
}

}  // namespace

OrderedOutput::OrderedOutput(std::size_t bound)
    : first_(new_part(nullptr, nullptr)), cursor_(first_), bound_(bound) {}

OrderedOutput::~OrderedOutput() {
    // Parts not yet written belong to the cursor's chain.
    while (cursor_ != nullptr) {
        OutputPart* parent = cursor_->parent;
        release_part(cursor_);
        cursor_ = parent;
    }
}

OutputPart* OrderedOutput::add_part(OutputPart* part, const HeldLines* filler) {
    platform::Locked held(lock_);
    OutputPart* inner = new_part(part, filler);
    if (inner == nullptr) return nullptr;
    OutputPiece* piece = new_piece(part);
    if (piece == nullptr) {
        release_part(inner);
        return nullptr;
    }
    piece->part = inner;
    return inner;
}

void OrderedOutput::hand_over(OutputPart* part, const HeldLines* filler) {
    platform::Locked held(lock_);
    part->filler = filler;
    // Whoever waits for the part's old filler may now go on.
    if (waiting_ > 0 && part == cursor_) drained_.wake_all();
}

void OrderedOutput::hold(std::size_t bytes) {
    held_.store(held_.load(std::memory_order_relaxed) + bytes, std::memory_order_relaxed);
}

void OrderedOutput::let_go(std::size_t bytes) {
    held_.store(held_.load(std::memory_order_relaxed) - bytes, std::memory_order_relaxed);
}

void OrderedOutput::wait_for_room(const HeldLines* filler) {
    platform::Locked held(lock_);
    ++waiting_;
    // Once over the bound, until half of it is written: workers woken for
    // every line written would take turns at the lock more than they walk.
    while (held_.load(std::memory_order_relaxed) > bound_ / 2 && cursor_ != nullptr &&
           cursor_->filler != filler && !stop_requested()) {
        drained_.wait(lock_);
    }
    --waiting_;
}

void OrderedOutput::add_line(OutputPart* part, platform::OutputStream stream, const char* bytes,
                             std::size_t size) {
    platform::Locked held(lock_);
    OutputPiece* piece = open_piece(part, stream);
    if (piece == nullptr || !add_bytes(piece, bytes, size)) {
        // Out of memory: the line is written now, out of its place, rather
        // than lost.
        end_progress_line();
        write_held(stream, bytes, size);
        return;
    }
    hold(size);
    if (part == cursor_) write_ready(false);
}

void OrderedOutput::close(OutputPart* part) {
    platform::Locked held(lock_);
    part->closed = true;
    write_ready(false);
}

void OrderedOutput::write_everything() {
    platform::Locked held(lock_);
    write_ready(true);
    first_ = nullptr;
}

// Writes from the cursor on: each piece of lines, each part within as its
// turn comes, up to the first part still open (with `everything`, through
// all of them); and wakes the workers that wait for room.
void OrderedOutput::write_ready(bool everything) {
    const OutputPart* was = cursor_;
    const std::size_t held_before = held_.load(std::memory_order_relaxed);
    while (cursor_ != nullptr) {
        OutputPart* part = cursor_;
        if (part->written < part->count) {
            OutputPiece* piece = &part->pieces[part->written];
            if (piece->part != nullptr) {
                cursor_ = piece->part;
                continue;
            }
            end_progress_line();
            write_held(piece->stream, piece->bytes, piece->size);
            release_block(piece->bytes);
            piece->bytes = nullptr;
            let_go(piece->size);
            ++part->written;
            continue;
        }
        // The first part is released last.
        if ((!part->closed && !everything) || part->parent == nullptr) break;
        cursor_ = part->parent;
        ++cursor_->written;
        release_part(part);
    }
    const std::size_t held_after = held_.load(std::memory_order_relaxed);
    if (waiting_ > 0 &&
        (cursor_ != was || (held_before > bound_ / 2 && held_after <= bound_ / 2))) {
        drained_.wake_all();
    }
}

HeldLines::HeldLines(OrderedOutput* output, OutputPart* part)
    : output_(output), part_(part), taker_{take, this} {
    output_->hand_over(part_, this);
    hold_lines(&taker_);
}

void HeldLines::resume() { hold_lines(&taker_); }

HeldLines::~HeldLines() { hold_lines(nullptr); }

void HeldLines::take(void* context, platform::OutputStream stream, const char* bytes,
                     std::size_t size) {
    auto* lines = static_cast<HeldLines*>(context);
    lines->output_->add_line(lines->part_, stream, bytes, size);
}
