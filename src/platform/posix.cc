// POSIX services that need no file system: the argument vector comes from
// main, already split by the shell; names are plain bytes; errors go to
// descriptor 2 unbuffered.
#include <langinfo.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstddef>
#include <cstring>

#include "names.h"
#include "platform/platform.h"

namespace platform {

const Utf16Unit* raw_command_line() { return nullptr; }

const Utf16Unit* program_path() { return u""; }

// With no raw command line there is no UTF-16 text to convert: names are
// the bytes of argv as they stand.
std::size_t to_code_page(const Utf16Unit* /*text*/, std::size_t /*length*/, char* /*bytes*/,
                         std::size_t /*size*/) {
    return 0;
}

std::size_t from_code_page(const char* /*bytes*/, std::size_t /*size*/, Utf16Unit* /*text*/,
                           std::size_t /*length*/) {
    return 0;
}

// Every character of a name is one byte here, and "/" alone separates.
void start_up() { set_separators("/"); }

void write_error(const char* bytes, std::size_t size) {
    ssize_t ignored = write(STDERR_FILENO, bytes, size);
    (void)ignored;
}

namespace {

QuoteStyle quoting = QuoteStyle::posix_shell;

}  // namespace

void read_locale() {
    if (std::setlocale(LC_CTYPE, "") == nullptr) return;  // a locale that is not installed
    const char* code_set = nl_langinfo(CODESET);
    if (code_set != nullptr && std::strcmp(code_set, "UTF-8") == 0) {
        quoting = QuoteStyle::posix_shell_utf8;
    }
    std::setlocale(LC_CTYPE, "C");
}

QuoteStyle name_quoting() { return quoting; }

// Terminals take the bytes as they are; a write cut short by a signal or a
// full pipe goes on where it stopped.
void write_lines(OutputStream stream, const char* bytes, std::size_t size) {
    const int fd = stream == OutputStream::standard_output ? STDOUT_FILENO : STDERR_FILENO;
    while (size > 0) {
        const ssize_t written = write(fd, bytes, size);
        if (written < 0 && errno == EINTR) continue;
        // A closed pipe: where SIGPIPE is held, the process is told as if
        // it were not, so that the run stops as it would have been stopped.
        if (written < 0 && errno == EPIPE) kill(getpid(), SIGPIPE);
        if (written <= 0) return;
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
}

void exit_process(int status) { _exit(status); }

}  // namespace platform
