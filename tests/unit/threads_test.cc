// The lock with a shared side, on real threads: holders of the shared side
// are in at once, and the exclusive side keeps out every other holder, so a
// pair of values written under it is never seen half written.
#include "platform/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Every thread waits, under the shared side, until all of them are in: it
// comes to the end only where the shared side lets them in together.
TEST(SharedMutexTest, SharedHoldersAreInTogether) {
    platform::SharedMutex mutex;
    constexpr int count = 4;
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([&] {
            platform::SharedLocked held(mutex);
            const int now = ++inside;
            int seen = most.load();
            while (seen < now && !most.compare_exchange_weak(seen, now)) {
            }
            while (most.load() < count) std::this_thread::yield();
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(most.load(), count);
}

// Writers change two values one after the other, yielding between them,
// under the exclusive side; readers under the shared side and other writers
// must never find them apart.
TEST(SharedMutexTest, TheExclusiveSideKeepsOutEveryOtherHolder) {
    platform::SharedMutex mutex;
    constexpr int rounds = 2000;
    std::atomic<long> first{0};
    std::atomic<long> second{0};
    std::atomic<int> apart{0};
    std::atomic<int> writers_done{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < 2; ++w) {
        threads.emplace_back([&] {
            for (int i = 0; i < rounds; ++i) {
                platform::ExclusivelyLocked held(mutex);
                if (first.load() != second.load()) ++apart;
                first.store(first.load() + 1);
                std::this_thread::yield();
                second.store(second.load() + 1);
            }
            ++writers_done;
        });
    }
    for (int r = 0; r < 3; ++r) {
        threads.emplace_back([&] {
            while (writers_done.load() < 2) {
                platform::SharedLocked held(mutex);
                if (first.load() != second.load()) ++apart;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(apart.load(), 0);
    EXPECT_EQ(first.load(), 2L * rounds);
    EXPECT_EQ(second.load(), 2L * rounds);
}

}  // namespace
