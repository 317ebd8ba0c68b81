#include <cstdio>

#include "lowren.h"

int force_rename = 0;
int directory_mode = 0;

int parse_options(int count, char** arguments) {
    if (count < 2) return 2;
    const char* group = arguments[1];
    if (group[0] != '-' && group[0] != '/') return 0;

    for (const char* letter = group; *letter != '\0'; ++letter) {
        switch (*letter) {
            case '-': break;
            case 'f': force_rename = 1; break;
            case 'd': directory_mode = 1; break;
            case 'D': directory_mode = 2; break;
            default: return 2;  // h, H, ? and every unknown letter, "/" included
        }
    }
    return 1;
}

void print_usage(const char* program_name) {
    std::fputs("\nUsage ", stdout);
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
