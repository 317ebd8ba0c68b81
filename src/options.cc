/*
 * Turns the letters of argument 1 into two global settings and writes the usage text.
 */
#include <cstdio>

#include "lowren.h"

int force_rename = 0;
int directory_mode = directories_passed_over;

OptionGroup parse_options(int count, char** arguments) {
    if (count < 2) return usage_wanted;
    const char* group = arguments[1];
    if (group[0] != '-' && group[0] != '/') return no_option_group;

    // The scan begins at the first byte itself: "-" alone is an accepted group that sets nothing,
    // while "/f" stops at its "/".
    for (const char* letter = group; *letter != '\0'; ++letter) {
        switch (*letter) {
            case '-': break;
            case 'f': force_rename = 1; break;
            case 'd': directory_mode = directories_to_lower_case; break;
            // Both d and D write this one setting, so the later letter wins: "-dD" capitalises,
            // "-Dd" does not.
            case 'D': directory_mode = directories_capitalised; break;
            // Letters before the bad one have already taken effect: "-fx" leaves force_rename at
            // 1.
            default: return usage_wanted;  // h, H, ? and every unknown letter, "/" included
        }
    }
    return option_group;
}

void print_usage(const char* program_name) {
    std::fputs("\nUsage ", stdout);
    // Written without a format string, so a "%" in the name prints as it stands.
    std::fputs(program_name, stdout);
    std::fputs(
        " [-options] filename(s)\n"
        "\nThe f option disables the case protecting mode. That means"
        "\nthat the program will rename files having lower letters in"
        "\ntheir name, something it avoids normally.\n"
        "\nThe d option specifies that the program must rename"
        "\ndirectories too.\n"
        "\nThe D option specifies that the program must rename"
        "\ndirectories too and will use a upper case letter for"
        "\nthe first letter of the directories name."
        "\n\nFilenames may be wildcards.",
        stdout);
}
