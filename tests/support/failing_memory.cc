/*
 * Wraps malloc, realloc and free so that one chosen request returns null. Allocating and resizing
 * share one request counter, checked before the heap is touched, so a resize made to fail leaves
 * its block valid. Blocks stay in a set until they are released, which lets release_all_blocks
 * free the rest.
 */
#include "failing_memory.h"

#include <cstdlib>
#include <unordered_set>

#include "args/memory.h"

namespace {

long requests_made = 0;
long failing_request = 0;
bool environment_read = false;
std::unordered_set<void*> live_blocks;

bool this_request_fails() {
    if (!environment_read) {
        environment_read = true;
        const char* n = std::getenv("LOWREN_FAIL_ALLOCATION");
        if (n != nullptr) failing_request = std::strtol(n, nullptr, 10);
    }
    ++requests_made;
    // Just one request fails: with 3, the third returns null and the fourth goes through again.
    return failing_request != 0 && requests_made == failing_request;
}

}  // namespace

void* allocate_block(std::size_t bytes) {
    if (this_request_fails()) return nullptr;
    void* block = std::malloc(bytes == 0 ? 1 : bytes);
    if (block != nullptr) live_blocks.insert(block);
    return block;
}

void* resize_block(void* block, std::size_t bytes) {
    if (this_request_fails()) return nullptr;
    // The old block is forgotten first: realloc may free it.
    bool known = live_blocks.erase(block) != 0;
    void* resized = std::realloc(block, bytes == 0 ? 1 : bytes);
    if (resized != nullptr) {
        live_blocks.insert(resized);
    } else if (known) {
        live_blocks.insert(block);
    }
    return resized;
}

void release_block(void* block) {
    live_blocks.erase(block);
    std::free(block);
}

long fail_allocation_at(long n) {
    // Marks the environment as read, so that a later first request does not overwrite n with the
    // variable's value.
    environment_read = true;
    long made = requests_made;
    requests_made = 0;
    failing_request = n;
    return made;
}

void release_all_blocks() {
    for (void* block : live_blocks) std::free(block);
    live_blocks.clear();
}
