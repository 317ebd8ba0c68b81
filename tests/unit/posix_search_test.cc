// The real POSIX directory search (not the fake) in real temporary
// directories.
#include "real_directory.h"

namespace {

class PosixSearch : public RealDirectory {};

// Runs one search to its end. Each name is stored as a string before next_match gets the same
// pointer to fill again, and a multiset keeps duplicates, so an entry delivered twice fails the
// comparison. A search must end with none; another result fails the test.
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

TEST_F(PosixSearch, SearchYieldsTheMatchingEntriesDotAndDotDotIncluded) {
    make({"ABC.TXT", "abd.txt", "X", "SUB/IN.TXT"});
    using Names = std::multiset<std::string>;
    struct Case {
        std::string pattern;
        Names names;
    };
    // Letter case is ignored: in "?B?.*" the B also matches the b of abd.txt. The patterns with
    // 5000 stars on either side of a letter must still find their match.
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

TEST_F(PosixSearch, StartingASearchClosesTheOpenOne) {
    make({"A1", "A2", "B1"});
    const char* name = nullptr;
    ASSERT_EQ(platform::first_match("A*", &name), platform::SearchResult::found);
    // "A*" has two matches and only one was taken, so a search still open would have another name
    // to give. None shows that it was dropped, not resumed after "B*".
    EXPECT_EQ(search("B*"), (std::multiset<std::string>{"B1"}));
    EXPECT_EQ(platform::next_match(&name), platform::SearchResult::none);
}

}  // namespace
