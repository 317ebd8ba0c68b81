// The lines of the companions: quoting in both styles, the line forms, and
// the exit status they sum up to.
#include <gtest/gtest.h>

#include <string>

#include "fake_platform.h"
#include "report.h"

namespace {

using platform::QuoteStyle;

// Asks quote_name twice: without room it writes nothing and returns the length, the NUL not
// counted, and the second call fills a buffer of that size. MY FILE in the posix style has length
// 10, so the second call gets 11 bytes. Both calls must return the same length.
std::string quoted(const std::string& name, QuoteStyle style) {
    const std::size_t length = quote_name(name.c_str(), style, nullptr, 0);
    std::string text(length + 1, '\0');
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile in
    // a function that returns a string.
    EXPECT_EQ(quote_name(name.c_str(), style, text.data(), text.size()), length);
    // Drops the place of the NUL, which would otherwise count when the std::string values are
    // compared.
    text.resize(length);
    return text;
}

// In the posix style a single character that needs it puts the whole name into $'...'. Inside, an
// apostrophe, a backslash, a control byte and a byte from 0x7f up become a backslash and three
// octal digits, so 0xc9 is written as 311. The windows style has no escapes: it puts the name in
// double quotes and doubles a quote within it. The empty name is quoted in both, as it would
// otherwise leave nothing to see.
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

// A visible character in well-formed UTF-8 stays as it is, but still brings the name into $'...'.
// Blank, invisible, private-use and malformed ones are escaped byte by byte: U+0301 is 0xcc 0x81,
// so 314 and 201. That mark stands only after a character shown as itself or after another such
// mark, not at the start, after a slash or after an escape. After a bad byte reading goes on with
// the next one, so 0xc3 0x41 gives one escape and a plain A.
TEST(Report, InAUtf8LocaleWhatShowsAsItselfStandsAsItIs) {
    struct Case {
        // Shown on failure in place of the name, which may be invisible or not valid UTF-8.
        const char* why;
        std::string name;
        std::string quoted;
    };
    const Case cases[] = {
        {"plain ASCII stays unquoted", "README.TXT", "README.TXT"},
        {"ASCII as in any locale", "IT'S A\\B\n", "$'IT\\047S A\\134B\\012'"},
        {"a letter", "./CAF\u00c9.TXT", "$'./CAF\u00c9.TXT'"},
        {"three- and four-byte characters",
         "\u65e5\u672c/\U0001F600",
         "$'\u65e5\u672c/\U0001F600'"},
        {"a mark after a letter", "E\u0301T\u00c9", "$'E\u0301T\u00c9'"},
        {"two marks after a letter", "A\u0301\u0308", "$'A\u0301\u0308'"},
        {"a mark first", "\u0301A", "$'\\314\\201A'"},
        {"a mark after a slash", "D/\u0301A", "$'D/\\314\\201A'"},
        {"a mark after an escape", "\t\u0301", "$'\\011\\314\\201'"},
        {"a mark after a hidden character", "\u200b\u0301", "$'\\342\\200\\213\\314\\201'"},
        {"a zero-width space", "A\u200bB", "$'A\\342\\200\\213B'"},
        {"a zero-width joiner", "A\u200dB", "$'A\\342\\200\\215B'"},
        {"a right-to-left override", "\u202eTXT.EXE", "$'\\342\\200\\256TXT.EXE'"},
        {"a bidi isolate", "\u2067X", "$'\\342\\201\\247X'"},
        {"an Arabic letter mark", "\u061cX", "$'\\330\\234X'"},
        {"a byte-order mark", "\ufeffA", "$'\\357\\273\\277A'"},
        {"a soft hyphen", "A\u00adB", "$'A\\302\\255B'"},
        {"a line separator", "A\u2028B", "$'A\\342\\200\\250B'"},
        {"a paragraph separator", "A\u2029B", "$'A\\342\\200\\251B'"},
        {"a no-break space", "A\u00a0B", "$'A\\302\\240B'"},
        {"an en quad", "A\u2000B", "$'A\\342\\200\\200B'"},
        {"a narrow no-break space", "A\u202fB", "$'A\\342\\200\\257B'"},
        {"an ideographic space", "A\u3000B", "$'A\\343\\200\\200B'"},
        {"an ogham space mark", "A\u1680B", "$'A\\341\\232\\200B'"},
        {"a variation selector", "A\ufe0f", "$'A\\357\\270\\217'"},
        {"a supplementary variation selector", "A\U000E0100", "$'A\\363\\240\\204\\200'"},
        {"a tag character", "A\U000E0041", "$'A\\363\\240\\201\\201'"},
        {"a blank Braille pattern", "A\u2800B", "$'A\\342\\240\\200B'"},
        {"the Hangul filler", "\u3164", "$'\\343\\205\\244'"},
        {"the halfwidth Hangul filler", "\uffa0", "$'\\357\\276\\240'"},
        {"a Mongolian vowel separator", "A\u180eB", "$'A\\341\\240\\216B'"},
        {"a C1 control", "A\u0085B", "$'A\\302\\205B'"},
        {"a private-use character", "\ue000", "$'\\356\\200\\200'"},
        {"a noncharacter", "\uffff", "$'\\357\\277\\277'"},
        {"a Latin-1 byte", "CAF\xc9", "$'CAF\\311'"},
        {"a stray continuation byte", "\x80\x41", "$'\\200A'"},
        {"a sequence cut short", "\xc3\x41", "$'\\303A'"},
        {"a sequence cut short by the end", "A\xe2\x80", "$'A\\342\\200'"},
        {"an overlong form", "\xc0\xaf", "$'\\300\\257'"},
        {"an overlong three-byte form", "\xe0\x80\xaf", "$'\\340\\200\\257'"},
        {"a surrogate", "\xed\xa0\x80", "$'\\355\\240\\200'"},
        {"above U+10FFFF", "\xf4\x90\x80\x80", "$'\\364\\220\\200\\200'"},
        {"the last code point, a noncharacter", "\xf4\x8f\xbf\xbf", "$'\\364\\217\\277\\277'"},
        {"a bad byte, then a good character", "\xff\u00c9", "$'\\377\u00c9'"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(quoted(c.name, QuoteStyle::posix_shell_utf8), c.quoted) << c.why;
    }
}

TEST(Report, AQuotedNameIsCutToTheRoomGiven) {
    // Filled with x so that a byte quote_name fails to write shows in the comparison.
    char room[4] = {'x', 'x', 'x', 'x'};
    // The result is the full length, 2 + 7 + 1 = 10, not the 4 bytes written, so a caller can tell
    // that the name was cut.
    EXPECT_EQ(quote_name("MY FILE", QuoteStyle::posix_shell, room, sizeof room), 10u);
    EXPECT_EQ(std::string(room, 4), "$'MY");  // no NUL written when it does not fit
}

// Names are quoted where they need it, while reasons and messages go out as given: the * in the
// message stays bare.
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

// No flush_lines here: writing the error line must itself send out the held rename line, or the
// first expectation finds nothing.
TEST(Report, ErrorLinesGoOutAtOnceAfterTheOutputBeforeThem) {
    fake::reset();
    write_rename_line(platform::OutputStream::standard_output, "A", "a");
    write_reason_line(platform::OutputStream::standard_error, "B", "b belongs to another file");
    EXPECT_EQ(fake::standard_output(), "A -> a\n");
    EXPECT_EQ(fake::error_output(), "B: b belongs to another file\n");
}

// The expected line has 200006 characters, the name and the six after it, so a line cut at the
// buffer's end or written twice in part would differ.
TEST(Report, ALineLongerThanTheBufferArrivesWhole) {
    fake::reset();
    const std::string name(200000, 'N');
    write_rename_line(platform::OutputStream::standard_output, name.c_str(), "n");
    flush_lines();
    EXPECT_EQ(fake::standard_output(), name + " -> n\n");
}

// A name left alone outweighs an unknowable one, whatever their order or number: the mix gives 2
// although 3 is the larger status.
TEST(Report, TheExitStatusOfATally) {
    struct Case {
        // The lists' elements live as long as the plain array of cases does. In a
        // std::vector<Case> filled the same way they would be gone after that statement.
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
        // A new tally for each case, with no counts set here: the case without verdicts relies on
        // a Tally starting at zero.
        Tally tally;
        for (Verdict verdict : c.verdicts) count_verdict(&tally, verdict);
        EXPECT_EQ(companion_exit_status(tally), c.status);
    }
}

}  // namespace
