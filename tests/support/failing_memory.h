// The argument list's allocator for tests: any one request can be made to
// fail, and every block still held can be released at once, so a test can
// build the argument vector again and again.
#pragma once

// The `n`-th request from now on (1 = the next one) fails; 0 turns failures
// off. Returns how many requests were made since the last call. A program
// built with this allocator also takes n from LOWREN_FAIL_ALLOCATION in its
// environment, read at the first request.
long fail_allocation_at(long n);

// Releases every block allocated and not yet released. The argument list's
// texts and vector are gone afterwards.
void release_all_blocks();
