// The lines of the companions: quoting in both styles, the line forms, and
// the exit status they sum up to.
#include <gtest/gtest.h>

#include <string>

#include "fake_platform.h"
#include "report.h"

namespace {

using platform::QuoteStyle;

std::string quoted(const std::string& name, QuoteStyle style) {
    const std::size_t length = quote_name(name.c_str(), style, nullptr, 0);
    std::string text(length + 1, '\0');
    EXPECT_EQ(quote_name(name.c_str(), style, text.data(), text.size()), length);
    text.resize(length);
    return text;
}

TEST(Report, QuotesANameSoThatAShellReadsItBack) {
    struct Case {
        std::string name;
        std::string posix;
        std::string windows;
    };
    const Case cases[] = {
        {"README.TXT", "README.TXT", "README.TXT"},
        {"SUB/A-B_C.D", "SUB/A-B_C.D", "SUB/A-B_C.D"},
        {"-f", "-f", "-f"},  // a leading dash stands as it is
        {"", "$''", "\"\""},
        {"MY FILE", "$'MY FILE'", "\"MY FILE\""},
        {"IT'S", "$'IT\\047S'", "IT'S"},
        {"A\\B", "$'A\\134B'", "A\\B"},
        {"A\nB", "$'A\\012B'", "A\nB"},
        {"A\tB", "$'A\\011B'", "A\tB"},
        {"\x7f", "$'\\177'", "\x7f"},
        {"CAF\xc9", "$'CAF\\311'", "CAF\xc9"},
        {"\xff\x80", "$'\\377\\200'", "\xff\x80"},
        {"A\"B", "$'A\"B'", "\"A\"\"B\""},
        {"*", "$'*'", "*"},
        {"A?", "$'A?'", "A?"},
        {"$HOME", "$'$HOME'", "$HOME"},
        {"~X", "$'~X'", "~X"},
        {"A&B", "$'A&B'", "\"A&B\""},
        {"50%", "50%", "\"50%\""},
        {"A^B", "A^B", "\"A^B\""},
        {"A|B", "$'A|B'", "\"A|B\""},
        {"A<B>", "$'A<B>'", "\"A<B>\""},
        {"[X]{Y}(Z);#!`", "$'[X]{Y}(Z);#!`'", "[X]{Y}(Z);#!`"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(quoted(c.name, QuoteStyle::posix_shell), c.posix) << c.name;
        EXPECT_EQ(quoted(c.name, QuoteStyle::windows_cmd), c.windows) << c.name;
    }
}

TEST(Report, AQuotedNameIsCutToTheRoomGiven) {
    char room[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(quote_name("MY FILE", QuoteStyle::posix_shell, room, sizeof room), 10u);
    EXPECT_EQ(std::string(room, 4), "$'MY");  // no NUL written when it does not fit
}

TEST(Report, LinesInEachForm) {
    fake::reset();
    write_rename_line(platform::OutputStream::standard_output, "A B", "a b");
    write_reason_line(
        platform::OutputStream::standard_output, "README.TXT", "protected: holds small letters");
    write_unknowable_line(platform::OutputStream::standard_output, "X", "on an SMB share");
    write_message(platform::OutputStream::standard_output, "plain text, * and all\n");
    EXPECT_EQ(fake::standard_output(), "");  // held back until flushed
    flush_lines();
    EXPECT_EQ(fake::standard_output(),
              "$'A B' -> $'a b'\n"
              "README.TXT: protected: holds small letters\n"
              "X: cannot be known beforehand (on an SMB share)\n"
              "plain text, * and all\n");
}

TEST(Report, ErrorLinesGoOutAtOnceAfterTheOutputBeforeThem) {
    fake::reset();
    write_rename_line(platform::OutputStream::standard_output, "A", "a");
    write_reason_line(platform::OutputStream::standard_error, "B", "b belongs to another file");
    EXPECT_EQ(fake::standard_output(), "A -> a\n");
    EXPECT_EQ(fake::error_output(), "B: b belongs to another file\n");
}

TEST(Report, ALineLongerThanTheBufferArrivesWhole) {
    fake::reset();
    const std::string name(200000, 'N');
    write_rename_line(platform::OutputStream::standard_output, name.c_str(), "n");
    flush_lines();
    EXPECT_EQ(fake::standard_output(), name + " -> n\n");
}

TEST(Report, TheExitStatusOfATally) {
    struct Case {
        std::initializer_list<Verdict> verdicts;
        int status;
    };
    const Case cases[] = {
        {{}, 0},
        {{Verdict::as_the_rules_say}, 0},
        {{Verdict::unknowable, Verdict::as_the_rules_say}, 3},
        {{Verdict::left_alone}, 2},
        {{Verdict::unknowable, Verdict::left_alone, Verdict::unknowable}, 2},
    };
    for (const Case& c : cases) {
        Tally tally;
        for (Verdict verdict : c.verdicts) count_verdict(&tally, verdict);
        EXPECT_EQ(companion_exit_status(tally), c.status);
    }
}

}  // namespace
