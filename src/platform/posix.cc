// POSIX services that need no file system: the argument vector comes from
// main, already split by the shell; names are plain bytes; errors go to
// descriptor 2 unbuffered. The directory search is in posix_search.cc, the
// status query and the rename in posix_rename.cc.
#include <unistd.h>

#include <cstddef>

#include "platform/platform.h"

namespace platform {

const char* raw_command_line() { return nullptr; }

const char* program_path() { return ""; }

// Every character of a name is one byte here.
void start_up() {}

bool is_separator(char c) { return c == '/'; }

void write_error(const char* bytes, std::size_t size) {
    ssize_t ignored = write(STDERR_FILENO, bytes, size);
    (void)ignored;
}

void exit_process(int status) { _exit(status); }

}  // namespace platform
