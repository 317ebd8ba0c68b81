// The real POSIX platform layer (not the fake) in real temporary
// directories: status queries, renames, directory searches, and the
// directory descriptor that a name's facts and its rename share.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;
using platform::NameStatus;
using platform::RenameResult;

// Each test runs in a fresh temporary directory of its own, which is also
// the current directory, so that names can be written as the program gets
// them.
class PosixLayer : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/lowren-layer-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        previous_ = fs::current_path();
        fs::current_path(root_);
    }

    void TearDown() override {
        fs::current_path(previous_);
        fs::remove_all(root_);
    }

    // "name" a file holding its own name, "name/" a directory.
    static void make(const std::vector<std::string>& entries) {
        for (const std::string& entry : entries) {
            fs::path path(entry);
            if (entry.back() == '/') {
                fs::create_directories(path);
                continue;
            }
            if (path.has_parent_path()) fs::create_directories(path.parent_path());
            std::ofstream(path) << entry;
        }
    }

    static std::string content(const std::string& path) {
        std::ifstream file(path);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    // The names in `directory`, sorted.
    static std::set<std::string> listing(const std::string& directory = ".") {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(directory)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    // Points the link `path` at `target` in one step, as another process
    // might while the program runs.
    static void repoint_link(const std::string& path, const std::string& target) {
        fs::create_directory_symlink(target, path + ".new");
        ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
    }

private:
    fs::path root_;
    fs::path previous_;
};

TEST_F(PosixLayer, StatusOfEveryKindOfName) {
    make({"FILE", "DIR/", "DIR/INNER"});
    fs::create_directory_symlink("DIR", "LINKDIR");
    fs::create_symlink("FILE", "LINKFILE");
    fs::create_symlink("NOWHERE", "DANGLING");
    fs::create_symlink("LOOP", "LOOP");
    struct Case {
        const char* name;
        NameStatus status;
    };
    const Case cases[] = {
        {"FILE", NameStatus::file},           {"./FILE", NameStatus::file},
        {"DIR", NameStatus::directory},       {"DIR/", NameStatus::directory},
        {"DIR//", NameStatus::directory},     {"DIR/INNER", NameStatus::file},
        {"DIR/../FILE", NameStatus::file},    {"DIR//INNER", NameStatus::file},
        {"FILE/", NameStatus::missing},       {"FILE/X", NameStatus::missing},
        {"LINKDIR", NameStatus::directory},  // a link that resolves to a directory
        {"LINKDIR/", NameStatus::directory},  {"LINKDIR/INNER", NameStatus::file},
        {"LINKFILE", NameStatus::file},       {"DANGLING", NameStatus::file},
        {"LOOP", NameStatus::file},           {"NOSUCH", NameStatus::missing},
        {"NOSUCH/FILE", NameStatus::missing}, {"", NameStatus::missing},
        {".", NameStatus::directory},         {"..", NameStatus::directory},
        {"/", NameStatus::directory},         {"//", NameStatus::directory},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::name_status(c.name), c.status) << '"' << c.name << '"';
    }
}

TEST_F(PosixLayer, RenamesOnlyToAFreeName) {
    struct Case {
        const char* title;
        std::vector<std::string> before;
        const char* from;
        const char* to;
        RenameResult result;
        std::set<std::string> after;  // the top directory's names
    };
    const std::vector<Case> cases = {
        {"a case change",
         {"README.TXT"},
         "README.TXT",
         "readme.txt",
         RenameResult::done,
         {"readme.txt"}},
        {"a clash left alone",
         {"README.TXT", "readme.txt"},
         "README.TXT",
         "readme.txt",
         RenameResult::target_exists,
         {"README.TXT", "readme.txt"}},
        {"equal names",
         {"README.TXT"},
         "README.TXT",
         "README.TXT",
         RenameResult::done,
         {"README.TXT"}},
        {"a missing name",
         {"README.TXT"},
         "NOSUCH",
         "nosuch",
         RenameResult::failed,
         {"README.TXT"}},
        {"a directory", {"DIR/X"}, "DIR", "dir", RenameResult::done, {"dir"}},
        {"a directory with a trailing slash",
         {"DIR/X"},
         "DIR/",
         "dir/",
         RenameResult::done,
         {"dir"}},
        {"a directory in the way",
         {"DIR/X", "dir/Y"},
         "DIR",
         "dir",
         RenameResult::target_exists,
         {"DIR", "dir"}},
        {"behind a prefix",
         {"SUB/README.TXT"},
         "SUB/README.TXT",
         "SUB/readme.txt",
         RenameResult::done,
         {"SUB"}},
        {"the prefixes differ",
         {"SUB/A", "sub/"},
         "SUB/A",
         "sub/a",
         RenameResult::failed,
         {"SUB", "sub"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        for (const auto& entry : fs::directory_iterator(".")) fs::remove_all(entry.path());
        make(c.before);
        platform::name_status(c.from);  // as the rename pass asks first
        EXPECT_EQ(platform::rename_entry(c.from, c.to), c.result);
        EXPECT_EQ(listing(), c.after);
    }
}

TEST_F(PosixLayer, ALinkIsRenamedItselfNotItsTarget) {
    make({"TARGET/X"});
    fs::create_directory_symlink("TARGET", "LINKDIR");
    ASSERT_EQ(platform::name_status("LINKDIR"), NameStatus::directory);
    EXPECT_EQ(platform::rename_entry("LINKDIR", "linkdir"), RenameResult::done);
    EXPECT_EQ(listing(), (std::set<std::string>{"TARGET", "linkdir"}));
    EXPECT_TRUE(fs::is_symlink("linkdir"));
    EXPECT_EQ(content("TARGET/X"), "TARGET/X");
}

// The status query and the rename of a name, and the names after it with
// the same directory part, act in the directory that part named at first,
// even when a link in it comes to name another directory meanwhile.
TEST_F(PosixLayer, OneDirectoryForEveryFactOfTheNamesOfOnePrefix) {
    make({"A/README.TXT", "A/OTHER.TXT", "B/README.TXT", "B/OTHER.TXT", "LOOSE.TXT"});
    fs::create_directory_symlink("A", "L");

    ASSERT_EQ(platform::name_status("L/README.TXT"), NameStatus::file);
    repoint_link("L", "B");
    EXPECT_EQ(platform::rename_entry("L/README.TXT", "L/readme.txt"), RenameResult::done);
    ASSERT_EQ(platform::name_status("L/OTHER.TXT"), NameStatus::file);
    EXPECT_EQ(platform::rename_entry("L/OTHER.TXT", "L/other.txt"), RenameResult::done);
    EXPECT_EQ(listing("A"), (std::set<std::string>{"readme.txt", "other.txt"}));
    EXPECT_EQ(listing("B"), (std::set<std::string>{"README.TXT", "OTHER.TXT"}));
    EXPECT_EQ(content("A/readme.txt"), "A/README.TXT");

    // A name with another directory part in between: the next one opens
    // its directory part again and finds what it names now.
    ASSERT_EQ(platform::name_status("LOOSE.TXT"), NameStatus::file);
    ASSERT_EQ(platform::name_status("L/README.TXT"), NameStatus::file);
    EXPECT_EQ(platform::rename_entry("L/README.TXT", "L/readme.txt"), RenameResult::done);
    EXPECT_EQ(listing("B"), (std::set<std::string>{"readme.txt", "OTHER.TXT"}));
}

// Renaming a directory can change what the same directory part names, so
// the next name looks its directory part up again.
TEST_F(PosixLayer, ADirectoryPartIsLookedUpAgainAfterADirectoryIsRenamed) {
    make({"X/", "Y.TXT", "Z.TXT"});
    ASSERT_EQ(platform::name_status("X/../X"), NameStatus::directory);
    EXPECT_EQ(platform::rename_entry("X/../X", "X/../x"), RenameResult::done);
    EXPECT_EQ(platform::name_status("X/../Y.TXT"), NameStatus::missing);
    // A file renamed through the same text leaves it as it was.
    ASSERT_EQ(platform::name_status("x/../Y.TXT"), NameStatus::file);
    EXPECT_EQ(platform::rename_entry("x/../Y.TXT", "x/../y.txt"), RenameResult::done);
    EXPECT_EQ(platform::name_status("x/../Z.TXT"), NameStatus::file);
    EXPECT_EQ(listing(), (std::set<std::string>{"x", "y.txt", "Z.TXT"}));
}

TEST_F(PosixLayer, ANameAtTheFileSystemsLengthLimit) {
    std::string upper = std::string(251, 'N') + ".TXT";
    std::string lower = std::string(251, 'n') + ".txt";
    make({upper});
    ASSERT_EQ(platform::name_status(upper.c_str()), NameStatus::file);
    EXPECT_EQ(platform::rename_entry(upper.c_str(), lower.c_str()), RenameResult::done);
    EXPECT_EQ(content(lower), upper);
}

std::multiset<std::string> search(const std::string& pattern) {
    std::multiset<std::string> names;
    const char* name = nullptr;
    platform::SearchResult result = platform::first_match(pattern.c_str(), &name);
    while (result == platform::SearchResult::found) {
        names.insert(name);
        result = platform::next_match(&name);
    }
    EXPECT_EQ(result, platform::SearchResult::none) << pattern;
    return names;
}

TEST_F(PosixLayer, SearchYieldsTheMatchingEntriesDotAndDotDotIncluded) {
    make({"ABC.TXT", "abd.txt", "X", "SUB/IN.TXT"});
    using Names = std::multiset<std::string>;
    struct Case {
        std::string pattern;
        Names names;
    };
    const std::vector<Case> cases = {
        {"*", {".", "..", "ABC.TXT", "abd.txt", "X", "SUB"}},
        {"*.txt", {"ABC.TXT", "abd.txt"}},
        {"***.TXT", {"ABC.TXT", "abd.txt"}},
        {"?B?.*", {"ABC.TXT", "abd.txt"}},
        {"X.*", {"X"}},  // a final ".*" also matches no dot
        {"X.**", {}},
        {".*", {".", ".."}},
        {"SUB/*", {".", "..", "IN.TXT"}},
        {"./SUB/i*", {"IN.TXT"}},
        {"NOSUCH/*", {}},
        {"S*/*", {}},  // no wildcard before the last "/"
        {std::string(5000, '*'), {".", "..", "ABC.TXT", "abd.txt", "X", "SUB"}},
        {std::string(5000, '*') + "D" + std::string(5000, '*'), {"abd.txt"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(search(c.pattern), c.names) << c.pattern.substr(0, 40);
    }
}

TEST_F(PosixLayer, StartingASearchClosesTheOpenOne) {
    make({"A1", "A2", "B1"});
    const char* name = nullptr;
    ASSERT_EQ(platform::first_match("A*", &name), platform::SearchResult::found);
    EXPECT_EQ(search("B*"), (std::multiset<std::string>{"B1"}));
    EXPECT_EQ(platform::next_match(&name), platform::SearchResult::none);
}

}  // namespace
