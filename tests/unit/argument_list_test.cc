#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "args/argument_list.h"
#include "failing_memory.h"
#include "fake_platform.h"
#include "lowren.h"
#include "main_arguments.h"

namespace {

using Texts = std::vector<std::string>;

// Each byte as the UTF-16 unit of the same value.
std::u16string widen(const std::string& bytes) {
    std::u16string units;
    for (char c : bytes) units += static_cast<char16_t>(static_cast<unsigned char>(c));
    return units;
}

template <typename Unit>
struct Split {
    std::vector<std::basic_string<Unit>> texts;  // without their markers
    std::basic_string<Unit> markers;
};

// Splits `line` twice, counting and filling, and checks that both passes
// agree and that the texts fill the area exactly.
template <typename Unit>
Split<Unit> split_once(const std::basic_string<Unit>& line) {
    std::size_t slot_count = 0;
    std::size_t unit_count = 0;
    split_command_line(line.c_str(), nullptr, nullptr, &slot_count, &unit_count);
    std::vector<Unit*> slots(slot_count + 1, nullptr);
    std::basic_string<Unit> area(unit_count + 1, Unit{'#'});
    std::size_t filled_slots = 0;
    std::size_t filled_units = 0;
    split_command_line(line.c_str(), slots.data(), area.data(), &filled_slots, &filled_units);
    EXPECT_EQ(filled_slots, slot_count);
    EXPECT_EQ(filled_units, unit_count);
    EXPECT_EQ(area.back(), Unit{'#'}) << "written past the counted units";
    EXPECT_EQ(slots[slot_count - 1], nullptr);

    Split<Unit> result;
    std::size_t used = 0;
    for (std::size_t i = 0; i + 1 < slot_count; ++i) {
        EXPECT_EQ(slots[i], area.data() + used) << "texts must follow each other";
        result.markers += slots[i][0];
        result.texts.emplace_back(slots[i] + 1);
        used += result.texts.back().size() + 2;
    }
    EXPECT_EQ(used, unit_count);
    return result;
}

// Splits `line` as bytes and, each byte widened to a unit, as UTF-16: the
// one set of rules must give the same arguments both ways.
Split<char> split(const std::string& line) {
    Split<char> bytes = split_once(line);
    Split<char16_t> units = split_once(widen(line));
    std::vector<std::u16string> widened;
    for (const std::string& text : bytes.texts) widened.push_back(widen(text));
    EXPECT_EQ(units.texts, widened) << "UTF-16 and bytes differ: " << line;
    EXPECT_EQ(units.markers, widen(bytes.markers)) << line;
    return bytes;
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
        Split<char> result = split(std::string("lowren ") + c.after_program_name);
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

// A unit is one character: one whose low or high byte has the value of a
// blank, a double quote or a backslash is none of them, and a surrogate pair
// passes through whole.
TEST(SplitCommandLine, UnitsBeyondAsciiAreOrdinaryCharacters) {
    struct Case {
        std::u16string line;
        std::vector<std::u16string> expected;
    };
    const Case cases[] = {
        {u"lo\u0120w x", {u"lo\u0120w", u"x"}},
        {u"lowren x\u015C\"y z\"", {u"lowren", u"x\u015Cy z"}},
        {u"lowren a\u0122b c", {u"lowren", u"a\u0122b", u"c"}},
        {u"lowren a\u0120b\u0109c", {u"lowren", u"a\u0120b\u0109c"}},
        {u"lowren \"\u5C22\\\" x\"", {u"lowren", u"\u5C22\" x"}},
        {u"\"\U0001F600 dir\\lowren\" \U0001F600", {u"\U0001F600 dir\\lowren", u"\U0001F600"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(split_once(c.line).texts, c.expected) << testing::PrintToString(c.line);
    }
}

// In a code page with two-byte characters the second byte of one may have
// the value of a backslash; it never escapes the double quote after it.
TEST(SplitCommandLine, TheSecondByteOfATwoByteCharacterIsNoBackslash) {
    fake::reset({false, false, "\x95"});
    struct Case {
        const char* line;
        Texts expected;
    };
    const Case cases[] = {
        {"lowren x\x95\\\"y z\"", {"lowren", "x\x95\\y z"}},
        {"lowren \"a\x95\\\" b\"", {"lowren", "a\x95\\", "b"}},
        {"lowren a\x95\\\\\"b\"", {"lowren", "a\x95\\\"b"}},
        {"\"\x95\\\"x", {"\x95\\", "x"}},
        {"lowren a\x95", {"lowren", "a\x95"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(split_once(std::string(c.line)).texts, c.expected) << c.line;
    fake::reset();
}

class ArgumentVector : public testing::Test {
protected:
    void SetUp() override { fake::reset(); }
    void TearDown() override {
        release_all_blocks();
        fail_allocation_at(0);
    }

    // Builds the vector from a raw UTF-16 command line, as a system that
    // hands the program its whole command line does.
    Texts from_utf16_line(const std::u16string& line) {
        release_all_blocks();
        line_ = line;
        fake::set_raw_command_line(line_.c_str());
        build_argument_vector(0, nullptr);
        return final_vector();
    }

    // The same for a line of units up to U+00FF, given as their bytes.
    Texts from_line(const char* line) { return from_utf16_line(widen(line)); }

    // Builds the vector from an argument vector already split by a shell.
    Texts from_main(Texts arguments) {
        release_all_blocks();
        MainArguments argv(std::move(arguments));
        build_argument_vector(argv.count(), argv.vector());
        return final_vector();
    }

    static Texts final_vector() {
        Texts texts;
        for (int i = 0; i < argument_count; ++i) texts.emplace_back(argument_vector[i]);
        EXPECT_EQ(argument_vector[argument_count], nullptr);
        return texts;
    }

private:
    std::u16string line_;
};

// Paths, not patterns: nothing is expanded, and an argument with a
// character the code page lacks is no text at all, where a conversion by
// best fit would have named another entry (U+0100 becomes "A").
TEST_F(ArgumentVector, APathVectorExpandsNothingAndHoldsNoLookAlike) {
    fake::add_file("ABC.TXT");
    fake::add_file("X1");
    const std::u16string line = u"lowren-tree \u0100BC.TXT X* \"-d\" ABC.TXT";
    fake::set_raw_command_line(line.c_str());
    build_path_vector(0, nullptr);
    ASSERT_EQ(argument_count, 5);
    EXPECT_STREQ(argument_vector[0], "lowren-tree");
    EXPECT_EQ(argument_vector[1], nullptr);
    EXPECT_STREQ(argument_vector[2], "X*");
    EXPECT_STREQ(argument_vector[3], "-d");
    EXPECT_STREQ(argument_vector[4], "ABC.TXT");
    EXPECT_EQ(argument_vector[5], nullptr);
    EXPECT_TRUE(fake::searches().empty());
    release_all_blocks();
}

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
    EXPECT_TRUE(fake::searches().empty());
}

TEST_F(ArgumentVector, APatternWithoutMatchesKeepsItsSplitText) {
    fake::script_search("D*", {".", ".."});
    EXPECT_EQ(from_line(R"(lowren N*ONE D* x"*"y)"), (Texts{"lowren", "N*ONE", "D*", "x*y"}));
    EXPECT_EQ(fake::searches(), (std::vector<std::string>{"N*ONE", "D*", "x*y"}));
}

TEST_F(ArgumentVector, OnlyALeadingDoubleQuoteExemptsAnArgument) {
    fake::add_file("A.TXT");
    EXPECT_EQ(from_line(R"(lowren "*.TXT" *".TXT" "")"), (Texts{"lowren", "*.TXT", "A.TXT", ""}));
    EXPECT_EQ(fake::searches(), std::vector<std::string>{"*.TXT"});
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
    fake::set_program_path(uR"(C:\Program Files\lowren.exe)");
    EXPECT_EQ(from_line(""), (Texts{R"(C:\Program)", R"(Files\lowren.exe)"}));
    release_all_blocks();
    fake::set_program_path(uR"(C:\TOOLS\LOWREN.EXE)");
    EXPECT_EQ(from_line(""), (Texts{R"(C:\TOOLS\LOWREN.EXE)"}));
}

// The fake's code page is Latin-1, with look-alikes for U+0100 and U+2010
// (fake_platform.h).
TEST_F(ArgumentVector, AnArgumentWithoutAnExactFormNamesNothing) {
    struct Case {
        std::u16string line;
        Texts expected;
        std::vector<std::string> searches;
    };
    const Case cases[] = {
        {u"lowren \u65E5\u672C.TXT AB.TXT", {"lowren", "?", "AB.TXT"}, {}},
        {u"lowren \u65E5*.TXT *.TXT",
         {"lowren", "?", "AB.TXT", "ABC.TXT", "CD.TXT", "\xC4PFEL.TXT"},
         {"*.TXT"}},
        {u"lowren ?\u65E5.TXT", {"lowren", "?"}, {}},
        {u"lowren \u0100BC.TXT", {"lowren", "?"}, {}},
        {u"lowren \u2010d -d", {"lowren", "?", "-d"}, {}},
        {u"lowren \"\u65E5\" \"\"", {"lowren", "?", ""}, {}},
        {u"lowren \u00C4PFEL.TXT \u00C4*", {"lowren", "\xC4PFEL.TXT", "\xC4PFEL.TXT"}, {"\xC4*"}},
        // Argument 0 keeps its plain conversion, for the usage text, but
        // never expands.
        {u"C:\\\u65E5\\lowren?.exe ?B.TXT", {"C:\\?\\lowren?.exe", "AB.TXT"}, {"?B.TXT"}},
        {u"\u2010 AB.TXT", {"-", "AB.TXT"}, {}},
    };
    for (const Case& c : cases) {
        fake::reset();
        for (const char* name : {"AB.TXT", "CD.TXT", "ABC.TXT", "\xC4PFEL.TXT", "-d"}) {
            fake::add_file(name);
        }
        EXPECT_EQ(from_utf16_line(c.line), c.expected) << testing::PrintToString(c.line);
        EXPECT_EQ(fake::searches(), c.searches) << testing::PrintToString(c.line);
        release_all_blocks();
    }
}

// What the user meets: the arguments without an exact form do nothing, and
// the run goes on with the others.
TEST_F(ArgumentVector, TheRunGoesOnPastAnArgumentWithoutAnExactForm) {
    struct Case {
        std::u16string line;
        std::vector<fake::Rename> renames;
    };
    const Case cases[] = {
        {u"lowren \u2010d DIR README.TXT", {{"README.TXT", "readme.txt"}}},
        {u"lowren \u2010f ReadMe.TXT \u65E5.TXT ABC.TXT", {{"ABC.TXT", "abc.txt"}}},
        {u"lowren \u2010h", {}},
        {u"lowren -d \u0100BC.TXT DIR", {{"DIR", "dir"}}},
    };
    for (const Case& c : cases) {
        fake::reset();
        fake::add_directory("DIR");
        for (const char* name : {"README.TXT", "ReadMe.TXT", "ABC.TXT"}) fake::add_file(name);
        from_utf16_line(c.line);
        testing::internal::CaptureStdout();
        EXPECT_EQ(lowren_main(argument_count, argument_vector), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << testing::PrintToString(c.line);
        for (const fake::Call& call : fake::calls()) {
            EXPECT_EQ((call.name + call.new_name).find('?'), std::string::npos) << call;
        }
        EXPECT_EQ(fake::renames(), c.renames) << testing::PrintToString(c.line);
        release_all_blocks();
    }
}

// The prefix ends at the last separator before the first wildcard that is a
// character of its own; 95 5C is one character, not a byte and a backslash.
TEST_F(ArgumentVector, TheSecondByteOfATwoByteCharacterEndsNoPrefix) {
    struct Case {
        const char* pattern;
        Texts expected;  // from a search that finds 95 5C 41 and "B"
        bool searched;
    };
    const Case cases[] = {
        {"\x95\\*", {"B", "\x95\\A"}, true},
        {"D\x95\\\\*", {"D\x95\\\\B", "D\x95\\\\\x95\\A"}, true},
        {"C:\x95\\?", {"C:B", "C:\x95\\A"}, true},
        // The nearest separator is a colon after the second byte.
        {"ab:\x95\\*", {"ab:\x95\\*"}, false},
        // A lead byte and a "*" are one character: there is no wildcard.
        {"\x95*", {"\x95*"}, false},
    };
    for (const Case& c : cases) {
        fake::reset({false, true, "\x95"});
        fake::script_search(c.pattern, {"\x95\\A", "B"});
        Texts expected = c.expected;
        expected.insert(expected.begin(), "lowren");
        EXPECT_EQ(from_main({"lowren", c.pattern}), expected) << c.pattern;
        EXPECT_EQ(fake::searches().size(), c.searched ? 1U : 0U) << c.pattern;
        release_all_blocks();
    }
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

// What the program writes to standard error when memory runs out.
const char out_of_memory_message[] =
    "\r\nruntime error R6008\r\n- not enough space for arguments\r\n";

// Runs `build` with the n-th allocation failing, for every n, and accepts
// only two outcomes: the normal vector, or the out-of-memory exit.
void expect_clean_failures(const std::function<Texts()>& build, const Texts& normal) {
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
            EXPECT_EQ(fake::error_output(), out_of_memory_message) << "allocation " << n;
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
        EXPECT_EQ(fake::error_output(), out_of_memory_message);
    }
}

}  // namespace
