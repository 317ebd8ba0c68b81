#include "tree/ordered_output.h"

#include <cstring>

#include "args/memory.h"
#include "tree/messages.h"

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
    OutputPiece* pieces;
    std::size_t count;
    std::size_t room;
    std::size_t written;  // the pieces already written out
    bool closed;
};

namespace {

OutputPart* new_part(OutputPart* parent) {
    auto* part = static_cast<OutputPart*>(allocate_block(sizeof(OutputPart)));
    if (part != nullptr) *part = OutputPart{parent, nullptr, 0, 0, 0, false};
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

OrderedOutput::OrderedOutput() : first_(new_part(nullptr)), cursor_(first_) {}

OrderedOutput::~OrderedOutput() {
    // Parts not yet written belong to the cursor's chain.
    while (cursor_ != nullptr) {
        OutputPart* parent = cursor_->parent;
        release_part(cursor_);
        cursor_ = parent;
    }
}

OutputPart* OrderedOutput::add_part(OutputPart* part) {
    platform::Locked held(lock_);
    OutputPart* inner = new_part(part);
    if (inner == nullptr) return nullptr;
    OutputPiece* piece = new_piece(part);
    if (piece == nullptr) {
        release_part(inner);
        return nullptr;
    }
    piece->part = inner;
    return inner;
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
// all of them).
void OrderedOutput::write_ready(bool everything) {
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
            ++part->written;
            continue;
        }
        if (!part->closed && !everything) return;
        if (part->parent == nullptr) return;  // the first part is released last
        cursor_ = part->parent;
        ++cursor_->written;
        release_part(part);
    }
}

HeldLines::HeldLines(OrderedOutput* output, OutputPart* part)
    : output_(output), part_(part), taker_{take, this} {
    hold_lines(&taker_);
}

HeldLines::~HeldLines() { hold_lines(nullptr); }

void HeldLines::take(void* context, platform::OutputStream stream, const char* bytes,
                     std::size_t size) {
    auto* lines = static_cast<HeldLines*>(context);
    lines->output_->add_line(lines->part_, stream, bytes, size);
}
