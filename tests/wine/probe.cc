// Test helper: tells what Wine does, so that the tests can check their set-up
// and find names that only the system knows.
//
//   probe.exe code-page   prints the ANSI code page (GetACP)
//   probe.exe alias NAME  prints the 8.3 alias that a search for NAME (ASCII)
//                         reports, or an empty line when it reports none
//
// Exit status 0, or 2 on bad usage or when the search finds nothing.
#include <windows.h>

#include <cstdio>
#include <cstring>

extern "C" {
int _dowildcard = 0;
}

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "code-page") == 0) {
        std::printf("%u\n", GetACP());
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "alias") == 0) {
        WIN32_FIND_DATAA entry;
        HANDLE search = FindFirstFileA(argv[2], &entry);
        if (search == INVALID_HANDLE_VALUE) return 2;
        FindClose(search);
        std::printf("%s\n", entry.cAlternateFileName);
        return 0;
    }
    std::fprintf(stderr, "usage: probe code-page | probe alias NAME\n");
    return 2;
}
