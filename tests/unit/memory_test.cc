// The one way a growing array gets room (args/memory.h), with the tests'
// allocator: how much room each request asks for, and that a request that
// fails or would overflow leaves the array as it was.
#include "args/memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "failing_memory.h"

namespace {

TEST(GrowBlock, DoublesFromTheFirstRoomUntilEnough) {
    struct Case {
        std::size_t room_before;  // 0: an empty array
        std::size_t needed;
        std::size_t room_after;
        long requests;
    };
    const Case cases[] = {
        {0, 1, 16, 1},    // the first room
        {0, 40, 64, 1},   // doubled before the one request
        {16, 16, 16, 0},  // enough: nothing asked
        {16, 17, 32, 1},
        {16, 129, 256, 1},
    };
    for (const Case& c : cases) {
        int* block = nullptr;
        std::size_t room = 0;
        if (c.room_before != 0) {
            ASSERT_TRUE(grow_block(&block, &room, c.room_before, c.room_before));
        }
        fail_allocation_at(0);
        EXPECT_TRUE(grow_block(&block, &room, c.needed, 16));
        EXPECT_EQ(room, c.room_after) << c.room_before << " for " << c.needed;
        EXPECT_EQ(fail_allocation_at(0), c.requests) << c.room_before << " for " << c.needed;
        release_block(block);
    }
}

TEST(GrowBlock, LeavesTheArrayAsItWasWhereMemoryRunsOutOrTheSizeOverflows) {
    char* block = nullptr;
    std::size_t room = 0;
    ASSERT_TRUE(grow_block(&block, &room, 8, 8));
    std::memcpy(block, "kept it", 8);
    char* const before = block;
    fail_allocation_at(1);
    EXPECT_FALSE(grow_block(&block, &room, 9, 8));
    fail_allocation_at(0);
    EXPECT_FALSE(grow_block(&block, &room, SIZE_MAX / 2 + 2, 8));
    std::uint64_t* wide = nullptr;
    std::size_t wide_room = 0;
    EXPECT_FALSE(grow_block(&wide, &wide_room, SIZE_MAX / 4, 8));
    EXPECT_EQ(wide, nullptr);
    EXPECT_EQ(wide_room, 0U);
    EXPECT_EQ(block, before);
    EXPECT_EQ(room, 8U);
    EXPECT_STREQ(block, "kept it");
    release_block(block);
}

}  // namespace
