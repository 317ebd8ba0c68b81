// The lines of lowren-tree's workers, written in the walk's order with a
// bound on what is held: which worker waits for room, which goes on, and
// that workers that wait in turn always come to the end.
#include "tree/ordered_output.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fake_platform.h"
#include "report.h"

namespace {

constexpr auto out = platform::OutputStream::standard_output;

void add(OrderedOutput& output, OutputPart* part, const std::string& line) {
    output.add_line(part, out, line.data(), line.size());
}

std::string written() {
    flush_lines();
    return fake::standard_output();
}

class OrderedOutputTest : public ::testing::Test {
protected:
    void SetUp() override { fake::reset(); }
};

// The walk's order, whatever the order the parts are filled and closed in:
// two parts within the first one, and its own lines after them.
TEST_F(OrderedOutputTest, WritesInTheOrderOfThePartsNotOfTheirFilling) {
    struct Case {
        const char* name;
        // "a1" adds the line "1" to part 1, "c1" closes it; part 0 is the
        // first part, in which parts 1 and 2 stand.
        std::vector<std::string> steps;
        std::string before_end;  // written as the steps go
        std::string at_end;      // after write_everything
    };
    const Case cases[] = {
        {"in order", {"a1", "c1", "a2", "c2", "a0"}, "1\n2\n0\n", "1\n2\n0\n"},
        {"backwards", {"a0", "a2", "c2", "a1", "c1"}, "1\n2\n0\n", "1\n2\n0\n"},
        {"a part left open", {"a2", "c2", "a1"}, "1\n", "1\n2\n"},
        {"the first part's line held", {"a1", "a0", "c1", "a2"}, "1\n2\n", "1\n2\n0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::reset();
        OrderedOutput output;
        OutputPart* parts[3] = {output.first(), nullptr, nullptr};
        parts[1] = output.add_part(parts[0], nullptr);
        parts[2] = output.add_part(parts[0], nullptr);
        for (const std::string& step : c.steps) {
            OutputPart* part = parts[step[1] - '0'];
            if (step[0] == 'a') {
                add(output, part, step.substr(1) + "\n");
            } else {
                output.close(part);
            }
        }
        EXPECT_EQ(written(), c.before_end);
        output.write_everything();
        EXPECT_EQ(written(), c.at_end);
    }
}

// Over the bound, the filler of a later part waits until the part before
// it is written; the filler of the part being written never waits.
TEST_F(OrderedOutputTest, OnlyFillersBehindThePartBeingWrittenWait) {
    OrderedOutput output(64);
    OutputPart* first = output.add_part(output.first(), nullptr);
    OutputPart* second = output.add_part(output.first(), nullptr);
    output.close(output.first());
    std::atomic<bool> passed{false};
    std::atomic<bool> filled{false};
    std::thread behind([&] {
        HeldLines lines(&output, second);
        for (int i = 0; i < 10; ++i) add(output, second, "a line of thirty-one bytes....\n");
        filled = true;
        output.wait_for_room(&lines);
        passed = true;
        output.close(second);
    });
    HeldLines lines(&output, first);
    while (!filled) std::this_thread::yield();
    EXPECT_GT(output.held(), 64u);
    // The part being written is this thread's: it goes on.
    output.wait_for_room(&lines);
    add(output, first, "first\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(passed);
    output.close(first);
    behind.join();
    EXPECT_TRUE(passed);
    std::string expected = "first\n";
    for (int i = 0; i < 10; ++i) expected += "a line of thirty-one bytes....\n";
    EXPECT_EQ(written(), expected);
    EXPECT_EQ(output.held(), 0u);
}

// A part handed over to nobody is one whose filler never waits: a worker
// that waits behind it waits for whoever comes to fill it.
TEST_F(OrderedOutputTest, APartHandedOverIsNoLongerItsOldFillers) {
    OrderedOutput output(16);
    HeldLines lines(&output, output.first());
    OutputPart* part = output.add_part(output.first(), &lines);
    add(output, output.first(), "after the part, held\n");
    output.hand_over(part, nullptr);
    std::atomic<bool> passed{false};
    std::thread waiter([&] {
        HeldLines own(&output, output.first());
        output.wait_for_room(&own);
        passed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(passed);
    output.close(part);
    waiter.join();
    EXPECT_EQ(written(), "after the part, held\n");
}

// Eight workers, each filling its own part line by line and waiting for
// room before each line, with a bound of a few lines: every line comes out
// in the parts' order, no more than the bound and a line per worker is
// ever held, and every worker comes to its end.
TEST_F(OrderedOutputTest, WorkersWaitingInTurnAllComeToTheEnd) {
    constexpr int workers = 8;
    constexpr int lines_each = 400;
    constexpr std::size_t bound = 256;
    OrderedOutput output(bound);
    std::vector<OutputPart*> parts;
    for (int w = 0; w < workers; ++w) parts.push_back(output.add_part(output.first(), nullptr));
    output.close(output.first());
    std::atomic<std::size_t> most{0};
    std::vector<std::thread> threads;
    for (int w = workers - 1; w >= 0; --w) {
        threads.emplace_back([&, w] {
            HeldLines lines(&output, parts[w]);
            for (int i = 0; i < lines_each; ++i) {
                output.wait_for_room(&lines);
                add(output,
                    parts[w],
                    "worker " + std::to_string(w) + " line " + std::to_string(i) + "\n");
                std::size_t held = output.held();
                std::size_t seen = most.load();
                while (held > seen && !most.compare_exchange_weak(seen, held)) {
                }
            }
            output.close(parts[w]);
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::string expected;
    for (int w = 0; w < workers; ++w) {
        for (int i = 0; i < lines_each; ++i) {
            expected += "worker " + std::to_string(w) + " line " + std::to_string(i) + "\n";
        }
    }
    EXPECT_EQ(written(), expected);
    // Each worker adds a line of some twenty bytes after it looks.
    EXPECT_LE(most.load(), bound + workers * 20);
    EXPECT_EQ(output.held(), 0u);
}

}  // namespace
