// Test launcher: starts a program with an exact raw command line, so that a
// test decides every byte the program's own splitter sees. Nothing is quoted
// or re-quoted on the way: the arguments arrive hex-encoded.
//
//   launch.exe [-w] PROGRAM LINE [STDOUT STDERR]
//
// PROGRAM is the path of the executable, LINE the command line it gets, and
// STDOUT and STDERR, when given, files (created or truncated) that receive
// the program's standard output and error; otherwise it inherits this
// launcher's. Each is the hex code of its bytes ("" for an empty one), in
// the ANSI code page for CreateProcessA. With -w, PROGRAM and LINE are the
// hex code of UTF-16LE text for CreateProcessW, as a Unicode shell hands a
// typed line over, characters the code page lacks included. The
// exit status is the program's; 126 and a message on standard error when the
// launcher itself fails. When LAUNCH_WINEDEBUG is set, the program runs with
// it as WINEDEBUG, so that Wine traces the program and not the launcher.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
int _dowildcard = 0;
}

namespace {

const int launch_failed = 126;

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The bytes of hex text `hex` as a NUL-terminated string, or nullptr when
// the text is no hex code.
char* decode(const char* hex) {
    std::size_t length = std::strlen(hex);
    if (length % 2 != 0) return nullptr;
    char* bytes = static_cast<char*>(std::malloc(length / 2 + 1));
    if (bytes == nullptr) return nullptr;
    for (std::size_t i = 0; i < length / 2; ++i) {
        int high = hex_digit(hex[2 * i]);
        int low = hex_digit(hex[2 * i + 1]);
        if (high < 0 || low < 0) return nullptr;
        bytes[i] = static_cast<char>(high * 16 + low);
    }
    bytes[length / 2] = '\0';
    return bytes;
}

int fail(const char* what) {
    std::fprintf(stderr, "launch: %s (error %lu)\n", what, GetLastError());
    return launch_failed;
}

HANDLE create_output(const char* path) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    return CreateFileA(path,
                       GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inherit,
                       CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

// The UTF-16LE text whose bytes `bytes` holds (`size` of them, even).
wchar_t* utf16(const char* bytes, std::size_t size) {
    auto* text = static_cast<wchar_t*>(std::malloc((size / 2 + 1) * sizeof(wchar_t)));
    if (text == nullptr) return nullptr;
    for (std::size_t i = 0; i < size / 2; ++i) {
        text[i] = static_cast<wchar_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                       static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    }
    text[size / 2] = L'\0';
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    bool wide = argc > 1 && std::strcmp(argv[1], "-w") == 0;
    if (wide) {
        --argc;
        ++argv;
    }
    if (argc != 3 && argc != 5) {
        std::fprintf(stderr, "usage: launch [-w] PROGRAM LINE [STDOUT STDERR], each hex-encoded\n");
        return launch_failed;
    }
    char* program = decode(argv[1]);
    char* line = decode(argv[2]);
    if (program == nullptr || line == nullptr) return fail("arguments are not hex-encoded");

    STARTUPINFOA startup;
    std::memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    if (argc == 5) {
        char* output_path = decode(argv[3]);
        char* error_path = decode(argv[4]);
        if (output_path == nullptr || error_path == nullptr) {
            return fail("arguments are not hex-encoded");
        }
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = create_output(output_path);
        startup.hStdError = create_output(error_path);
        if (startup.hStdOutput == INVALID_HANDLE_VALUE ||
            startup.hStdError == INVALID_HANDLE_VALUE) {
            return fail("cannot create the output files");
        }
    }

    // Wine (8.0) takes a process's debug channels from the environment it
    // starts with.
    char channels[256];
    DWORD length = GetEnvironmentVariableA("LAUNCH_WINEDEBUG", channels, sizeof channels);
    if (length > 0 && length < sizeof channels) SetEnvironmentVariableA("WINEDEBUG", channels);

    PROCESS_INFORMATION process;
    BOOL started = FALSE;
    if (wide) {
        wchar_t* wide_program = utf16(program, std::strlen(argv[1]) / 2);
        wchar_t* wide_line = utf16(line, std::strlen(argv[2]) / 2);
        if (wide_program == nullptr || wide_line == nullptr) return fail("out of memory");
        STARTUPINFOW wide_startup;
        std::memset(&wide_startup, 0, sizeof wide_startup);
        wide_startup.cb = sizeof wide_startup;
        wide_startup.dwFlags = startup.dwFlags;
        wide_startup.hStdInput = startup.hStdInput;
        wide_startup.hStdOutput = startup.hStdOutput;
        wide_startup.hStdError = startup.hStdError;
        started = CreateProcessW(wide_program,
                                 wide_line,
                                 nullptr,
                                 nullptr,
                                 TRUE,
                                 0,
                                 nullptr,
                                 nullptr,
                                 &wide_startup,
                                 &process);
    } else {
        started = CreateProcessA(
            program, line, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    }
    if (!started) return fail(wide ? "CreateProcessW failed" : "CreateProcessA failed");
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = launch_failed;
    if (!GetExitCodeProcess(process.hProcess, &status)) return fail("no exit status");
    return static_cast<int>(status);
}
