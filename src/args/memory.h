// Every block the argument list takes comes from here. The program's own
// implementation (memory.cc) is malloc and realloc; the tests link one whose
// requests fail on demand (tests/support/failing_memory.cc), to watch the
// program end cleanly at each of them.
#pragma once

#include <cstddef>
#include <cstdint>

// A block of at least `bytes` bytes, or nullptr when memory is exhausted.
void* allocate_block(std::size_t bytes);

// `block` grown or shrunk to `bytes` bytes (contents kept), or nullptr when
// memory is exhausted; `block` then stays valid and unchanged.
void* resize_block(void* block, std::size_t bytes);

void release_block(void* block);

// The one way a growing array gets room: `*block`, which has room for
// `*room` elements, is grown to hold at least `needed` of them, its room
// doubled from `first` (or from what it has) until that is enough. False
// when memory ran out or the size would overflow; `*block` and `*room`
// then stay as they were.
template <typename Element>
bool grow_block(Element** block, std::size_t* room, std::size_t needed, std::size_t first) {
    if (needed <= *room && *block != nullptr) return true;
    std::size_t grown = *room == 0 ? first : *room;
    while (grown < needed) {
        if (grown > SIZE_MAX / 2) return false;
        grown *= 2;
    }
    if (grown > SIZE_MAX / sizeof(Element)) return false;
    void* bytes = resize_block(*block, grown * sizeof(Element));
    if (bytes == nullptr) return false;
    *block = static_cast<Element*>(bytes);
    *room = grown;
    return true;
}
