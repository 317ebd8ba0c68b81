// Every block the argument list takes comes from here, so that a test can
// make any one request fail and watch the program end cleanly.
#pragma once

#include <cstddef>

// A block of at least `bytes` bytes, or nullptr when memory is exhausted.
void* allocate_block(std::size_t bytes);

// `block` grown or shrunk to `bytes` bytes (contents kept), or nullptr when
// memory is exhausted; `block` then stays valid and unchanged.
void* resize_block(void* block, std::size_t bytes);

void release_block(void* block);

// Test hook: the `n`-th request from now on (1 = the next one) fails; 0
// turns failures off. Returns how many requests were made since the last call.
long fail_allocation_at(long n);
