#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lowren.h"

namespace {

struct OptionCase {
    std::vector<std::string> arguments;  // after the program name
    int result;
    int force;
    int directories;
};

int scan(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "lowren");
    std::vector<char*> vector;
    for (std::string& argument : arguments) vector.push_back(argument.data());
    vector.push_back(nullptr);
    force_rename = 0;
    directory_mode = 0;
    return parse_options(static_cast<int>(arguments.size()), vector.data());
}

TEST(ParseOptions, ReadsOneGroupInTheFirstArgument) {
    const OptionCase cases[] = {
        {{}, 2, 0, 0},
        {{"NAME"}, 0, 0, 0},
        {{"NAME", "-f"}, 0, 0, 0},  // a later "-" argument is a name
        {{""}, 0, 0, 0},            // an empty argument is a name
        {{"-"}, 1, 0, 0},
        {{"-f"}, 1, 1, 0},
        {{"-f", "A"}, 1, 1, 0},
        {{"-d"}, 1, 0, 1},
        {{"-D"}, 1, 0, 2},
        {{"-dD"}, 1, 0, 2},
        {{"-Dd"}, 1, 0, 1},
        {{"-ffd"}, 1, 1, 1},
        {{"-f-d"}, 1, 1, 1},
        {{"--f"}, 1, 1, 0},
        {{"-fD", "X"}, 1, 1, 2},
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
        EXPECT_EQ(scan({group, "NAME"}), 2) << group;
    }
}

TEST(ParseOptions, LettersBeforeTheStopHaveTakenEffect) {
    EXPECT_EQ(scan({"-fdx"}), 2);
    EXPECT_EQ(force_rename, 1);
    EXPECT_EQ(directory_mode, 1);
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
    EXPECT_EQ(usage_of("").substr(0, 9), "\nUsage  [");
}

}  // namespace
