// Texts copied into large blocks rather than one allocation each, so that
// many short names cost little more than their bytes. A block never moves:
// a text taken from the pool stays where it is until release_pool, which
// releases every block at once. The blocks come from args/memory.h.
#pragma once

#include <cstddef>

struct TextPool {
    explicit TextPool(std::size_t size) : block_size(size) {}
    std::size_t block_size;  // the size of a block, unless one text needs more
    char* area = nullptr;    // the free room of the latest block
    std::size_t left = 0;
    void** blocks = nullptr;  // the latest block; each begins with the one before it
};

// Room for `size` bytes that stays until release_pool, or nullptr when
// memory ran out.
char* take_from_pool(TextPool* pool, std::size_t size);

// Releases every block of `pool`, which is then empty.
void release_pool(TextPool* pool);
