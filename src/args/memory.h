// Every block the argument list takes comes from here. The program's own
// implementation (memory.cc) is malloc and realloc; the tests link one whose
// requests fail on demand (tests/support/failing_memory.cc), to watch the
// program end cleanly at each of them.
#pragma once

#include <cstddef>

// A block of at least `bytes` bytes, or nullptr when memory is exhausted.
void* allocate_block(std::size_t bytes);

// `block` grown or shrunk to `bytes` bytes (contents kept), or nullptr when
// memory is exhausted; `block` then stays valid and unchanged.
void* resize_block(void* block, std::size_t bytes);

void release_block(void* block);
