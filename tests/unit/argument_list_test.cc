#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "args/argument_list.h"
#include "failing_memory.h"
#include "fake_platform.h"

namespace {

using Texts = std::vector<std::string>;

struct Split {
    Texts texts;  // without their markers
    std::string markers;
};

// Splits `line` twice, counting and filling, and checks that both passes
// agree and that the texts fill the area exactly.
Split split(const std::string& line) {
    std::size_t slot_count = 0;
    std::size_t byte_count = 0;
    split_command_line(line.c_str(), nullptr, nullptr, &slot_count, &byte_count);
    std::vector<char*> slots(slot_count + 1, nullptr);
    std::string area(byte_count + 1, '#');
    std::size_t filled_slots = 0;
    std::size_t filled_bytes = 0;
    split_command_line(line.c_str(), slots.data(), area.data(), &filled_slots, &filled_bytes);
    EXPECT_EQ(filled_slots, slot_count) << line;
    EXPECT_EQ(filled_bytes, byte_count) << line;
    EXPECT_EQ(area.back(), '#') << "written past the counted bytes: " << line;
    EXPECT_EQ(slots[slot_count - 1], nullptr) << line;

    Split result;
    std::size_t used = 0;
    for (std::size_t i = 0; i + 1 < slot_count; ++i) {
        EXPECT_EQ(slots[i], area.data() + used) << "texts must follow each other: " << line;
        result.markers += slots[i][0];
        result.texts.emplace_back(slots[i] + 1);
        used += result.texts.back().size() + 2;
    }
    EXPECT_EQ(used, byte_count) << line;
    return result;
}

TEST(SplitCommandLine, LaterArguments) {
    struct Case {
        const char* after_program_name;
        Texts expected;
    };
    const Case cases[] = {
        {R"(x\\y)", {R"(x\\y)"}},
        {R"(x\\"y z")", {R"(x\y z)"}},
        {R"(x\"y)", {R"(x"y)"}},
        {R"(x\\\"y)", {R"(x\"y)"}},
        {R"(x\\\\"y")", {R"(x\\y)"}},
        {R"("x\"y")", {R"(x"y)"}},
        {R"("x\\" y)", {R"(x\)", "y"}},
        {R"("x""y")", {R"(x"y)"}},
        {R"("x""y z")", {R"(x"y)", "z"}},
        {R"(x""y)", {"xy"}},
        {R"("")", {""}},
        {R"("" x)", {"", "x"}},
        {R"("""")", {R"(")"}},
        {R"(x"y z"w v)", {"xy zw", "v"}},
        {R"("x y)", {"x y"}},
        {R"(a\b\ "c d")", {R"(a\b\)", "c d"}},
        {"a\nb c\rd", {"a\nb", "c\rd"}},
        {"a \t  b \t ", {"a", "b"}},
        {"a\x01"
         "b",
         {"a\x01"
          "b"}},
        {"", {}},
        {"   ", {}},
    };
    for (const Case& c : cases) {
        Split result = split(std::string("lowren ") + c.after_program_name);
        ASSERT_FALSE(result.texts.empty());
        EXPECT_EQ(result.texts[0], "lowren");
        EXPECT_EQ(Texts(result.texts.begin() + 1, result.texts.end()), c.expected)
            << c.after_program_name;
    }
}

TEST(SplitCommandLine, ProgramName) {
    struct Case {
        const char* line;
        Texts expected;
    };
    const Case cases[] = {
        {R"("C:\Program Files\lowren.exe" a)", {R"(C:\Program Files\lowren.exe)", "a"}},
        {R"("lowren"x)", {"lowren", "x"}},
        {R"("low ren)", {"low ren"}},
        {"lowren\ta", {"lowren", "a"}},
        {R"(x"y z)", {R"(x"y)", "z"}},
        {R"(C:\a\\b" c)", {R"(C:\a\\b")", "c"}},
        {" a", {"", "a"}},
        {"low\x80ren\x01"
         "a",
         {"low\x80ren", "a"}},
        {"lowren", {"lowren"}},
        {"", {""}},
    };
    for (const Case& c : cases) EXPECT_EQ(split(c.line).texts, c.expected) << c.line;
}

TEST(SplitCommandLine, QuoteMarkersAreTheFirstBytesAsWritten) {
    EXPECT_EQ(split(R"("lowren" "*.TXT" *.TXT x"*" \"a)").markers, R"(""*x\)");
    EXPECT_EQ(split(" a").markers, std::string(" a"));
}

class ArgumentVector : public testing::Test {
protected:
    void SetUp() override { fake::reset(); }
    void TearDown() override {
        release_all_blocks();
        fail_allocation_at(0);
    }

    // Builds the vector from a raw command line, as a system that hands the
    // program its whole command line does.
    Texts from_line(const char* line) {
        release_all_blocks();
        fake::set_raw_command_line(line);
        build_argument_vector(0, nullptr);
        return final_vector();
    }

    // Builds the vector from an argument vector already split by a shell.
    Texts from_main(Texts arguments) {
        release_all_blocks();
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        build_argument_vector(static_cast<int>(arguments.size()), argv.data());
        return final_vector();
    }

    static Texts final_vector() {
        Texts texts;
        for (int i = 0; i < argument_count; ++i) texts.emplace_back(argument_vector[i]);
        EXPECT_EQ(argument_vector[argument_count], nullptr);
        return texts;
    }

    static std::vector<std::string> searches() {
        std::vector<std::string> result;
        for (const std::string& call : fake::calls()) {
            if (call.rfind("search ", 0) == 0) result.push_back(call.substr(7));
        }
        return result;
    }
};

TEST_F(ArgumentVector, MatchesAreSortedWithoutRegardToCaseAndSpelledAsFound) {
    fake::script_search("*.txt", {"b.txt", "A.TXT", "d.TXT"});
    EXPECT_EQ(from_line("lowren *.txt"), (Texts{"lowren", "A.TXT", "b.txt", "d.TXT"}));
}

TEST_F(ArgumentVector, APatternKeepsItsPrefixExactlyAsWritten) {
    struct Case {
        const char* pattern;
        const char* expected_prefix;
    };
    const Case cases[] = {
        {R"(Dir\*.t)", R"(Dir\)"},
        {"Dir/*.t", "Dir/"},
        {"C:*.t", "C:"},
        {R"(C:\*.t)", R"(C:\)"},
        {R"(\*.t)", R"(\)"},
        {"/*.t", "/"},
        {R"(a:\b/c?)", R"(a:\b/)"},  // the nearest separator before the wildcard counts
        {R"(D*R\*.t)", ""},          // a wildcard in the directory part: no prefix
        {"*.t", ""},
    };
    for (const Case& c : cases) {
        fake::reset();
        fake::script_search(c.pattern, {"x.t", "Y.t"});
        std::string line = std::string("lowren ") + c.pattern;
        std::string prefix = c.expected_prefix;
        EXPECT_EQ(from_line(line.c_str()), (Texts{"lowren", prefix + "x.t", prefix + "Y.t"}))
            << c.pattern;
        release_all_blocks();
    }
}

TEST_F(ArgumentVector, AColonThatIsNoDriveKeepsThePatternUnsearched) {
    EXPECT_EQ(from_line("lowren x:y:*.txt :*.t"), (Texts{"lowren", "x:y:*.txt", ":*.t"}));
    EXPECT_TRUE(searches().empty());
}

TEST_F(ArgumentVector, APatternWithoutMatchesKeepsItsSplitText) {
    fake::script_search("D*", {".", ".."});
    EXPECT_EQ(from_line(R"(lowren N*ONE D* x"*"y)"), (Texts{"lowren", "N*ONE", "D*", "x*y"}));
    EXPECT_EQ(searches(), (std::vector<std::string>{"N*ONE", "D*", "x*y"}));
}

TEST_F(ArgumentVector, OnlyALeadingDoubleQuoteExemptsAnArgument) {
    fake::add_file("A.TXT");
    EXPECT_EQ(from_line(R"(lowren "*.TXT" *".TXT" "")"), (Texts{"lowren", "*.TXT", "A.TXT", ""}));
    EXPECT_EQ(searches(), std::vector<std::string>{"*.TXT"});
}

TEST_F(ArgumentVector, EachPatternKeepsItsOwnRun) {
    for (const char* name : {"b2", "A1", "a2", "B1"}) fake::add_file(name);
    EXPECT_EQ(from_line("lowren b* PLAIN a*"), (Texts{"lowren", "B1", "b2", "PLAIN", "A1", "a2"}));
}

TEST_F(ArgumentVector, DirectoriesAndDotNamesAreTakenButNotDotAndDotDot) {
    fake::add_directory("SUB");
    fake::add_file(".HIDDEN");
    fake::add_file("SUB/INNER");
    EXPECT_EQ(from_line("lowren *"), (Texts{"lowren", ".HIDDEN", "SUB"}));
    EXPECT_EQ(from_line("lowren SUB/*"), (Texts{"lowren", "SUB/INNER"}));
}

TEST_F(ArgumentVector, TheProgramNameIsExpandedUnlessQuoted) {
    fake::add_file("LOWREN1");
    fake::add_file("lowren2");
    EXPECT_EQ(from_line("lowren? -d"), (Texts{"LOWREN1", "lowren2", "-d"}));
    release_all_blocks();
    EXPECT_EQ(from_line(R"("lowren?" -d)"), (Texts{"lowren?", "-d"}));
}

TEST_F(ArgumentVector, AnEmptyCommandLineSplitsTheProgramPath) {
    fake::set_program_path(R"(C:\Program Files\lowren.exe)");
    EXPECT_EQ(from_line(""), (Texts{R"(C:\Program)", R"(Files\lowren.exe)"}));
    release_all_blocks();
    fake::set_program_path(R"(C:\TOOLS\LOWREN.EXE)");
    EXPECT_EQ(from_line(""), (Texts{R"(C:\TOOLS\LOWREN.EXE)"}));
}

TEST_F(ArgumentVector, AShellSplitVectorHasNoQuoteExemption) {
    fake::add_file("A.TXT");
    fake::add_file("B.txt");
    fake::script_search("\"*", {"\"Q"});
    EXPECT_EQ(from_main({"lowren", "*.TXT", "\"*", "x y", ""}),
              (Texts{"lowren", "A.TXT", "B.txt", "\"Q", "x y", ""}));
}

TEST_F(ArgumentVector, NamesSortByFoldedUnsignedBytes) {
    fake::script_search("*", {"\x80z", "aB", "_x", "ABC", "Z", "a"});
    EXPECT_EQ(from_line("lowren *"), (Texts{"lowren", "_x", "a", "aB", "ABC", "Z", "\x80z"}));
}

// Runs `build` with the n-th allocation failing, for every n, and accepts
// only two outcomes: the normal vector, or the out-of-memory exit.
void expect_clean_failures(const std::function<Texts()>& build, const Texts& normal) {
    const std::string message = "\r\nruntime error R6008\r\n- not enough space for arguments\r\n";
    ASSERT_EQ(message.size(), 57U);
    for (long n = 1;; ++n) {
        fake::reset();
        fail_allocation_at(n);
        try {
            Texts result = build();
            long made = fail_allocation_at(0);
            EXPECT_EQ(result, normal) << "allocation " << n;
            EXPECT_EQ(fake::error_output(), "") << "allocation " << n;
            release_all_blocks();
            if (made < n) return;  // no request failed: every one has been tried
        } catch (const fake::ProcessExit& exit) {
            fail_allocation_at(0);
            EXPECT_EQ(exit.status, 255) << "allocation " << n;
            EXPECT_EQ(fake::error_output(), message) << "allocation " << n;
            release_all_blocks();
        }
    }
}

void add_tie_heavy_names() {
    for (int i = 0; i < 40; ++i) {
        fake::add_file("N" + std::to_string(i % 7) + (i % 2 ? "a" : "A") + std::to_string(i % 5));
    }
}

TEST_F(ArgumentVector, RunningOutOfMemoryEndsCleanlyAtEveryAllocation) {
    const char* line = R"(lowren -f N* "quoted*" plain n1* X*)";
    add_tie_heavy_names();
    Texts normal = from_line(line);
    release_all_blocks();
    ASSERT_GT(normal.size(), 40U);
    expect_clean_failures(
        [&] {
            add_tie_heavy_names();
            return from_line(line);
        },
        normal);
}

TEST_F(ArgumentVector, ASearchWithoutMemoryIsOutOfMemoryNotNoMatch) {
    fake::run_out_of_memory_searching("*.TXT");
    try {
        from_main({"lowren", "*.TXT"});
        FAIL() << "the build went on";
    } catch (const fake::ProcessExit& exit) {
        EXPECT_EQ(exit.status, 255);
        EXPECT_EQ(fake::error_output(),
                  "\r\nruntime error R6008\r\n- not enough space for arguments\r\n");
    }
}

}  // namespace
