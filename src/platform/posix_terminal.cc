// Whether a standard stream is a terminal, and a clock for updates in place.
#include <time.h>
#include <unistd.h>

#include "platform/platform.h"

namespace platform {

bool is_terminal(OutputStream stream) {
    return isatty(stream == OutputStream::standard_output ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

std::uint64_t milliseconds_now() {
    struct timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return 0;
    return static_cast<std::uint64_t>(now.tv_sec) * 1000 +
           static_cast<std::uint64_t>(now.tv_nsec) / 1000000;
}

}  // namespace platform
