/*
 * Hands out room by advancing through the latest block, and links the blocks through their first
 * bytes so that release_pool can walk them.
 */
#include "args/text_pool.h"

#include "args/memory.h"

char* take_from_pool(TextPool* pool, std::size_t size) {
    if (size > pool->left) {
        const std::size_t wanted = sizeof(void*) + size;
        // With block_size 4096 and 8-byte pointers, a text of 5000 bytes gets a block of 5008.
        const std::size_t block_size = wanted > pool->block_size ? wanted : pool->block_size;
        auto* block = static_cast<char*>(allocate_block(block_size));
        if (block == nullptr) return nullptr;
        *reinterpret_cast<void**>(block) = pool->blocks;
        pool->blocks = reinterpret_cast<void**>(block);
        pool->area = block + sizeof(void*);
        pool->left = block_size - sizeof(void*);
    }
    char* room = pool->area;
    pool->area += size;
    pool->left -= size;
    return room;
}

void release_pool(TextPool* pool) {
    void** block = pool->blocks;
    while (block != nullptr) {
        // The link lies inside the block, so it is read before the release.
        void** previous = static_cast<void**>(*block);
        release_block(block);
        block = previous;
    }
    *pool = TextPool(pool->block_size);
}
