// The pool that copied texts are taken from (args/text_pool.h), with the
// tests' allocator: how many blocks a run of texts asks for, that no text
// overlaps another or moves, and that a request that fails leaves the pool
// serving on.
#include "args/text_pool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "failing_memory.h"

namespace {

char fill_of(std::size_t i) { return static_cast<char>('a' + i % 26); }

// Takes a text of each size in turn, filled with a byte of its own, and
// checks at the end that every one still holds its bytes.
long requests_for(std::size_t block_size, const std::vector<std::size_t>& sizes) {
    TextPool pool(block_size);
    fail_allocation_at(0);
    std::vector<char*> texts;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        char* text = take_from_pool(&pool, sizes[i]);
        EXPECT_NE(text, nullptr);
        if (text == nullptr) break;
        std::memset(text, fill_of(i), sizes[i]);
        texts.push_back(text);
    }
    const long requests = fail_allocation_at(0);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(std::string(texts[i], sizes[i]), std::string(sizes[i], fill_of(i)))
            << "text " << i;
    }
    release_pool(&pool);
    EXPECT_EQ(pool.blocks, nullptr);
    EXPECT_EQ(pool.left, 0U);
    return requests;
}

TEST(TextPool, TakesABlockOnlyWhenTheLatestHasNoRoomForTheText) {
    struct Case {
        std::size_t block_size;
        std::vector<std::size_t> sizes;
        long requests;
    };
    // A block begins with the link to the one before it.
    const std::size_t room = 64 - sizeof(void*);
    const Case cases[] = {
        {64, {}, 0},
        {64, {1}, 1},
        {64, {room}, 1},            // fills the first block to its end
        {64, {room, 1}, 2},         // the next text needs a block of its own
        {64, {room - 1, 1, 1}, 2},  // the first block's last byte serves
        {64, {room + 1}, 1},        // one byte over: a block of the text's size
        // A larger text's block of its own size is the latest, with no
        // room left: the next text takes a new block.
        {64, {10, 100, 10}, 3},
        {4096, {1000, 1000, 1000, 1000, 100}, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(requests_for(c.block_size, c.sizes), c.requests)
            << c.sizes.size() << " texts in blocks of " << c.block_size;
    }
}

TEST(TextPool, ServesOnAfterARequestFails) {
    TextPool pool(64);
    char* first = take_from_pool(&pool, 40);
    ASSERT_NE(first, nullptr);
    std::memcpy(first, "kept", 5);
    fail_allocation_at(1);
    EXPECT_EQ(take_from_pool(&pool, 40), nullptr);
    fail_allocation_at(0);
    char* small = take_from_pool(&pool, 10);  // still room in the first block
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(small, first + 40);
    char* second = take_from_pool(&pool, 40);
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(first, "kept");
    release_pool(&pool);
}

}  // namespace
