/*
 * Raises zero-byte requests to one byte, so a null result means failure, never an empty block.
 */
#include "args/memory.h"

#include <cstdlib>

void* allocate_block(std::size_t bytes) { return std::malloc(bytes == 0 ? 1 : bytes); }

void* resize_block(void* block, std::size_t bytes) {
    return std::realloc(block, bytes == 0 ? 1 : bytes);
}

void release_block(void* block) { std::free(block); }
