#include "args/memory.h"

#include <cstdlib>

namespace {
long requests_made = 0;
long failing_request = 0;

#ifdef LOWREN_ALLOCATION_FAULTS
// Test builds of the whole program, whose tests cannot call
// fail_allocation_at: LOWREN_FAIL_ALLOCATION=n in the environment makes the
// n-th request fail. Read at the first request.
bool environment_read = false;

void read_failing_request() {
    environment_read = true;
    const char* n = std::getenv("LOWREN_FAIL_ALLOCATION");
    if (n != nullptr) failing_request = std::strtol(n, nullptr, 10);
}
#endif

bool this_request_fails() {
#ifdef LOWREN_ALLOCATION_FAULTS
    if (!environment_read) read_failing_request();
#endif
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
