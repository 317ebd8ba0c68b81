// The real POSIX status query and rename (not the fake) in real temporary
// directories, and the directory descriptor that a name's facts and its
// rename share.
#include "real_directory.h"

namespace {

using platform::NameStatus;
using platform::RenameResult;

class PosixRename : public RealDirectory {
protected:
    // The status query, remembering its facts, and the rename with them, as
    // the rename pass asks one after the other.
    NameStatus status(const std::string& name) {
        facts_ = platform::name_status(name.c_str());
        return facts_.status;
    }
    RenameResult rename(const std::string& from, const std::string& to) {
        return platform::rename_entry(from.c_str(), to.c_str(), facts_);
    }

private:
    platform::NameFacts facts_;
};

TEST_F(PosixRename, StatusOfEveryKindOfName) {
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
        EXPECT_EQ(status(c.name), c.status) << '"' << c.name << '"';
    }
}

TEST_F(PosixRename, RenamesOnlyToAFreeName) {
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
        // As the rename pass asks: the status first, then the rename with it.
        const platform::NameFacts facts = platform::name_status(c.from);
        EXPECT_EQ(platform::rename_entry(c.from, c.to, facts), c.result);
        EXPECT_EQ(listing(), c.after);
    }
}

TEST_F(PosixRename, ALinkIsRenamedItselfNotItsTarget) {
    make({"TARGET/X"});
    fs::create_directory_symlink("TARGET", "LINKDIR");
    ASSERT_EQ(status("LINKDIR"), NameStatus::directory);
    EXPECT_EQ(rename("LINKDIR", "linkdir"), RenameResult::done);
    EXPECT_EQ(listing(), (std::set<std::string>{"TARGET", "linkdir"}));
    EXPECT_TRUE(fs::is_symlink("linkdir"));
    EXPECT_EQ(content("TARGET/X"), "TARGET/X");
}

// The status query and the rename of a name, and the names after it with
// the same directory part, act in the directory that part named at first,
// even when a link in it comes to name another directory meanwhile.
TEST_F(PosixRename, OneDirectoryForEveryFactOfTheNamesOfOnePrefix) {
    make({"A/README.TXT", "A/OTHER.TXT", "B/README.TXT", "B/OTHER.TXT", "LOOSE.TXT"});
    fs::create_directory_symlink("A", "L");

    ASSERT_EQ(status("L/README.TXT"), NameStatus::file);
    repoint_link("L", "B");
    EXPECT_EQ(rename("L/README.TXT", "L/readme.txt"), RenameResult::done);
    ASSERT_EQ(status("L/OTHER.TXT"), NameStatus::file);
    EXPECT_EQ(rename("L/OTHER.TXT", "L/other.txt"), RenameResult::done);
    EXPECT_EQ(listing("A"), (std::set<std::string>{"readme.txt", "other.txt"}));
    EXPECT_EQ(listing("B"), (std::set<std::string>{"README.TXT", "OTHER.TXT"}));
    EXPECT_EQ(content("A/readme.txt"), "A/README.TXT");

    // A name with another directory part in between: the next one opens
    // its directory part again and finds what it names now.
    ASSERT_EQ(status("LOOSE.TXT"), NameStatus::file);
    ASSERT_EQ(status("L/README.TXT"), NameStatus::file);
    EXPECT_EQ(rename("L/README.TXT", "L/readme.txt"), RenameResult::done);
    EXPECT_EQ(listing("B"), (std::set<std::string>{"readme.txt", "OTHER.TXT"}));
}

// Renaming a directory can change what the same directory part names, so
// the next name looks its directory part up again.
TEST_F(PosixRename, ADirectoryPartIsLookedUpAgainAfterADirectoryIsRenamed) {
    make({"X/", "Y.TXT", "Z.TXT"});
    ASSERT_EQ(status("X/../X"), NameStatus::directory);
    EXPECT_EQ(rename("X/../X", "X/../x"), RenameResult::done);
    EXPECT_EQ(status("X/../Y.TXT"), NameStatus::missing);
    // A file renamed through the same text leaves it as it was.
    ASSERT_EQ(status("x/../Y.TXT"), NameStatus::file);
    EXPECT_EQ(rename("x/../Y.TXT", "x/../y.txt"), RenameResult::done);
    EXPECT_EQ(status("x/../Z.TXT"), NameStatus::file);
    EXPECT_EQ(listing(), (std::set<std::string>{"x", "y.txt", "Z.TXT"}));
}

TEST_F(PosixRename, ANameAtTheFileSystemsLengthLimit) {
    std::string upper = std::string(251, 'N') + ".TXT";
    std::string lower = std::string(251, 'n') + ".txt";
    make({upper});
    ASSERT_EQ(status(upper), NameStatus::file);
    EXPECT_EQ(rename(upper, lower), RenameResult::done);
    EXPECT_EQ(content(lower), upper);
}

}  // namespace
