#include "args/memory.h"

#include <cstdlib>

namespace {
long requests_made = 0;
long failing_request = 0;

bool this_request_fails() {
    ++requests_made;
    return failing_request != 0 && requests_made == failing_request;
}
}  // namespace

void* allocate_block(std::size_t bytes) {
    if (this_request_fails()) return nullptr;
    return std::malloc(bytes == 0 ? 1 : bytes);
}

void* resize_block(void* block, std::size_t bytes) {
    if (this_request_fails()) return nullptr;
    return std::realloc(block, bytes == 0 ? 1 : bytes);
}

void release_block(void* block) { std::free(block); }

long fail_allocation_at(long n) {
    long made = requests_made;
    requests_made = 0;
    failing_request = n;
    return made;
}
