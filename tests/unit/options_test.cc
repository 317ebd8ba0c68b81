/*
 * Checks how the program's arguments are read and what the usage text says. parse_options returns
 * what kind of first argument it found and leaves the effect of the letters in the globals
 * force_rename and directory_mode. A check therefore runs scan first, which sets both globals and
 * parses, and reads them afterwards. The usage text is compared as captured from standard output.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lowren.h"
#include "main_arguments.h"

namespace {

struct OptionCase {
    std::vector<std::string> arguments;  // after the program name
    OptionGroup result;
    int force;
    int directories;
};

// Both globals get their start values before the parse, since a group without the letter leaves
// them alone: otherwise the 1 from "-f" would still stand when "-d" expects 0.
OptionGroup scan(std::vector<std::string> arguments) {
    MainArguments vector = lowren_arguments(std::move(arguments));
    force_rename = 0;
    directory_mode = directories_passed_over;
    return parse_options(vector.count(), vector.vector());
}

TEST(ParseOptions, ReadsOneGroupInTheFirstArgument) {
    // The last d or D wins: "-dD" ends capitalised, "-Dd" in lower case. A repeated f still gives
    // 1, and a further dash within the group changes nothing.
    const OptionCase cases[] = {
        {{}, usage_wanted, 0, directories_passed_over},
        {{"NAME"}, no_option_group, 0, directories_passed_over},
        // A later "-" argument is a name, and so is an empty argument.
        {{"NAME", "-f"}, no_option_group, 0, directories_passed_over},
        {{""}, no_option_group, 0, directories_passed_over},
        {{"-"}, option_group, 0, directories_passed_over},
        {{"-f"}, option_group, 1, directories_passed_over},
        {{"-f", "A"}, option_group, 1, directories_passed_over},
        {{"-d"}, option_group, 0, directories_to_lower_case},
        {{"-D"}, option_group, 0, directories_capitalised},
        {{"-dD"}, option_group, 0, directories_capitalised},
        {{"-Dd"}, option_group, 0, directories_to_lower_case},
        {{"-ffd"}, option_group, 1, directories_to_lower_case},
        {{"-f-d"}, option_group, 1, directories_to_lower_case},
        {{"--f"}, option_group, 1, directories_passed_over},
        {{"-fD", "X"}, option_group, 1, directories_capitalised},
    };
    for (const OptionCase& c : cases) {
        std::string shown = c.arguments.empty() ? "(none)" : c.arguments[0];
        EXPECT_EQ(scan(c.arguments), c.result) << shown;
        EXPECT_EQ(force_rename, c.force) << shown;
        EXPECT_EQ(directory_mode, c.directories) << shown;
    }
}

TEST(ParseOptions, HelpLettersAndEveryOtherByteAskForUsage) {
    for (const char* group :
         {"-h", "-H", "-?", "-x", "-F", "-fx", "-d/", "/f", "/?", "/", "-f ", "-\x80"}) {
        EXPECT_EQ(scan({group, "NAME"}), usage_wanted) << group;
    }
}

// f and d are applied before x ends the scan and are not undone, so after usage_wanted the globals
// may differ from their start values.
TEST(ParseOptions, LettersBeforeTheStopHaveTakenEffect) {
    EXPECT_EQ(scan({"-fdx"}), usage_wanted);
    EXPECT_EQ(force_rename, 1);
    EXPECT_EQ(directory_mode, directories_to_lower_case);
}

std::string usage_of(const char* program_name) {
    testing::internal::CaptureStdout();
    print_usage(program_name);
    return testing::internal::GetCapturedStdout();
}

TEST(PrintUsage, WritesTheTextWithTheProgramNameAsGiven) {
    const std::string expected =
        "\nUsage C:\\Tools\\LOWREN.EXE [-options] filename(s)\n"
        "\nThe f option disables the case protecting mode. That means"
        "\nthat the program will rename files having lower letters in"
        "\ntheir name, something it avoids normally.\n"
        "\nThe d option specifies that the program must rename"
        "\ndirectories too.\n"
        "\nThe D option specifies that the program must rename"
        "\ndirectories too and will use a upper case letter for"
        "\nthe first letter of the directories name."
        "\n\nFilenames may be wildcards.";
    EXPECT_EQ(usage_of("C:\\Tools\\LOWREN.EXE"), expected);
    // Newline, "Usage", two spaces and the bracket make nine bytes: an empty name leaves the
    // spaces around it side by side.
    EXPECT_EQ(usage_of("").substr(0, 9), "\nUsage  [");
}

}  // namespace
