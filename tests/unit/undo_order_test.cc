// The order an undo's workers put renames back in: whatever rename the
// workers take of those it lets go, every two renames that one worker must
// put back newest first (the same folder, or a folder's rename and a
// rename inside that folder by either of its names) go so; and renames of
// folders apart are let go at once.
#include "tree/undo_order.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fake_platform.h"

namespace {

// Small windows, so that a journal of a few dozen renames has several.
constexpr std::size_t window = 16;

// A journal made in the test: folders by path, renames by folder.
class MadeJournal {
public:
    std::size_t folder(const std::string& path, std::uint64_t number = 0) {
        paths_.push_back(path);
        folders_.push_back(JournalFolder{1, number, nullptr, path.size()});
        return folders_.size() - 1;
    }
    void rename(std::size_t folder, const std::string& old_name, const std::string& new_name,
                bool of_folder) {
        names_.push_back(old_name);
        names_.push_back(new_name);
        JournalRename rename = {};
        rename.folder = folder;
        rename.entry.kind = of_folder ? 2 : 1;
        rename.outcome = Outcome::renamed;
        renames_.push_back(rename);
    }
    const JournalContents& contents() {
        for (std::size_t f = 0; f < folders_.size(); ++f) folders_[f].path = paths_[f].c_str();
        for (std::size_t r = 0; r < renames_.size(); ++r) {
            renames_[r].old_name = names_[2 * r].c_str();
            renames_[r].new_name = names_[2 * r + 1].c_str();
        }
        contents_ = JournalContents{};
        contents_.folders = folders_.data();
        contents_.folder_count = folders_.size();
        contents_.renames = renames_.data();
        contents_.rename_count = renames_.size();
        return contents_;
    }
    const std::string& path_of(std::size_t rename) const { return paths_[renames_[rename].folder]; }
    const std::string& name(std::size_t rename, int which) const {
        return names_[2 * rename + which];
    }
    bool of_folder(std::size_t rename) const { return renames_[rename].entry.kind == 2; }

private:
    std::vector<std::string> paths_;
    std::vector<JournalFolder> folders_;
    std::vector<std::string> names_;
    std::vector<JournalRename> renames_;
    JournalContents contents_;
};

bool is_or_lies_in(const std::string& path, const std::string& folder) {
    return path == folder ||
           (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
            path[folder.size()] == '/');
}

// Whether the renames `a` and `b` must be put back in the journal's order
// reversed, told from their paths alone.
bool must_keep_order(const MadeJournal& journal, std::size_t a, std::size_t b) {
    if (journal.path_of(a) == journal.path_of(b)) return true;
    for (const auto& [mover, other] : {std::pair{a, b}, std::pair{b, a}}) {
        if (!journal.of_folder(mover)) continue;
        for (int which = 0; which < 2; ++which) {
            const std::string moved = journal.path_of(mover) + "/" + journal.name(mover, which);
            if (is_or_lies_in(journal.path_of(other), moved)) return true;
        }
    }
    return false;
}

struct Taken {
    std::vector<std::size_t>* ready;
};

void take(void* context, std::size_t node) { static_cast<Taken*>(context)->ready->push_back(node); }

// The renames in an order the workers could take them, each time the one
// that `rng` draws of those let go; empty when one was never let go.
std::vector<std::size_t> drawn_order(UndoOrder* order, std::size_t renames, std::mt19937* rng) {
    std::vector<std::size_t> done;
    for (std::size_t begin = 0; begin < renames; begin += order->window_room()) {
        EXPECT_TRUE(order->open_window(begin));
        std::vector<std::size_t> ready;
        for (std::size_t node = 0; node < order->window_size(); ++node) {
            if (order->ready(node)) ready.push_back(node);
        }
        std::size_t finished = 0;
        while (!ready.empty()) {
            const std::size_t at =
                std::uniform_int_distribution<std::size_t>(0, ready.size() - 1)(*rng);
            const std::size_t node = ready[at];
            ready.erase(ready.begin() + static_cast<std::ptrdiff_t>(at));
            done.push_back(order->rename_of(node));
            Taken taken = {&ready};
            order->finish(node, take, &taken);
            ++finished;
        }
        if (finished != order->window_size()) return {};
    }
    return done;
}

// A run's journal of a random tree: each folder renamed in its parent
// before the renames within it, made under its new name; the workers'
// renames interleaved. With `as_undone`, the journal of an undo of it: the
// renames within a folder first, under its new name, then the folder's.
MadeJournal random_journal(std::mt19937* rng, bool as_undone) {
    MadeJournal journal;
    struct Pending {
        std::string path;
        std::size_t folder;
        int depth;
    };
    std::vector<Pending> open = {{"/t", journal.folder("/t"), 0}};
    std::vector<std::size_t> order;
    std::vector<std::pair<std::size_t, std::size_t>> folder_renames;  // parent's rename, folder
    int made = 0;
    while (!open.empty()) {
        const std::size_t at = std::uniform_int_distribution<std::size_t>(0, open.size() - 1)(*rng);
        Pending folder = open[at];
        const int files = std::uniform_int_distribution<int>(0, 3)(*rng);
        for (int f = 0; f < files; ++f) {
            const std::string name = "F" + std::to_string(made++);
            journal.rename(folder.folder, name, "f" + name.substr(1), false);
        }
        if (folder.depth < 4 && std::uniform_int_distribution<int>(0, 2)(*rng) > 0) {
            const std::string name = "D" + std::to_string(made++);
            const std::string renamed = "d" + name.substr(1);
            const std::string after = folder.path + "/" + (as_undone ? name : renamed);
            const std::string before = folder.path + "/" + (as_undone ? renamed : name);
            if (as_undone) {
                // The folder's own entries first, under the name it had.
                const std::size_t inner = journal.folder(before);
                journal.rename(
                    inner, "G" + std::to_string(made), "g" + std::to_string(made), false);
                ++made;
                journal.rename(folder.folder, renamed, name, true);
            } else {
                journal.rename(folder.folder, name, renamed, true);
            }
            open.push_back({after, journal.folder(after), folder.depth + 1});
        } else {
            open.erase(open.begin() + static_cast<std::ptrdiff_t>(at));
        }
    }
    return journal;
}

void expect_kept_in_order(MadeJournal& journal, int draws, std::mt19937* rng) {
    const JournalContents& contents = journal.contents();
    UndoOrder order;
    ASSERT_TRUE(order.plan(contents, window));
    for (int draw = 0; draw < draws; ++draw) {
        const std::vector<std::size_t> done = drawn_order(&order, contents.rename_count, rng);
        ASSERT_EQ(done.size(), contents.rename_count) << "a rename was never let go";
        std::vector<std::size_t> place(done.size());
        for (std::size_t k = 0; k < done.size(); ++k) place[done[k]] = k;
        for (std::size_t a = 0; a < done.size(); ++a) {
            for (std::size_t b = a + 1; b < done.size(); ++b) {
                if (!must_keep_order(journal, a, b)) continue;
                ASSERT_LT(place[b], place[a])
                    << "rename " << b << " in " << journal.path_of(b) << " must go before " << a
                    << " in " << journal.path_of(a);
            }
        }
    }
}

// Paths joined with "/" alone, whatever an earlier test set.
class UndoOrderTest : public ::testing::Test {
protected:
    void SetUp() override { fake::reset(); }
};

TEST_F(UndoOrderTest, WhateverTheWorkersTakeRenamesThatMustKeepTheirOrderDo) {
    std::mt19937 rng(5);
    for (int journal_number = 0; journal_number < 40; ++journal_number) {
        SCOPED_TRACE(journal_number);
        MadeJournal journal = random_journal(&rng, journal_number % 2 == 1);
        expect_kept_in_order(journal, 20, &rng);
    }
}

TEST_F(UndoOrderTest, RecordsOfOneFolderByNumberAreOneFolder) {
    // Two spellings of one folder where the journal holds no rename of it
    // (a folder that ignores case): its renames still go one by one.
    MadeJournal journal;
    const std::size_t upper = journal.folder("/t/DIR", 42);
    const std::size_t lower = journal.folder("/t/dir", 42);
    journal.rename(upper, "A", "a", false);
    journal.rename(lower, "B", "b", false);
    const JournalContents& contents = journal.contents();
    UndoOrder order;
    ASSERT_TRUE(order.plan(contents, window));
    ASSERT_TRUE(order.open_window(0));
    EXPECT_TRUE(order.ready(0));
    EXPECT_FALSE(order.ready(1));
}

TEST_F(UndoOrderTest, RenamesOfFoldersApartAreLetGoAtOnce) {
    MadeJournal journal;
    const std::size_t one = journal.folder("/t/one");
    const std::size_t two = journal.folder("/t/two");
    const std::size_t top = journal.folder("/t");
    journal.rename(top, "TWO", "two", true);
    for (int i = 0; i < 3; ++i) {
        journal.rename(one, "A" + std::to_string(i), "a" + std::to_string(i), false);
        journal.rename(two, "B" + std::to_string(i), "b" + std::to_string(i), false);
    }
    const JournalContents& contents = journal.contents();
    UndoOrder order;
    ASSERT_TRUE(order.plan(contents, window));
    ASSERT_TRUE(order.open_window(0));
    // Newest first: the last of each folder is let go, the rest wait for it.
    std::vector<bool> ready;
    for (std::size_t node = 0; node < order.window_size(); ++node) {
        ready.push_back(order.ready(node));
    }
    EXPECT_EQ(ready, (std::vector<bool>{true, true, false, false, false, false, false}));
    // The rename of "two" waits for the renames within it.
    EXPECT_EQ(order.rename_of(6), 0u);
}

TEST_F(UndoOrderTest, AFoldersRenameFollowsTheRenamesWithinItAcrossAWindowsEnd) {
    // The renames within the folder fill more than a window before its
    // rename comes: it is put back last all the same.
    MadeJournal journal;
    const std::size_t top = journal.folder("/t");
    journal.rename(top, "DIR", "dir", true);
    const std::size_t inner = journal.folder("/t/dir");
    for (std::size_t i = 0; i < window + 10; ++i) {
        journal.rename(inner, "N" + std::to_string(i), "n" + std::to_string(i), false);
    }
    std::mt19937 rng(1);
    const JournalContents& contents = journal.contents();
    UndoOrder order;
    ASSERT_TRUE(order.plan(contents, window));
    const std::vector<std::size_t> done = drawn_order(&order, contents.rename_count, &rng);
    ASSERT_EQ(done.size(), contents.rename_count);
    EXPECT_EQ(done.back(), 0u);
}

}  // namespace
