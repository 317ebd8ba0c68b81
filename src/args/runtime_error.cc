/*
 * Reports a fatal error by writing a line break, the banner and the code's text from one table, in
 * that order, then exits with status 255.
 */
#include <cstring>

#include "args/argument_list.h"
#include "platform/platform.h"

namespace {

struct RuntimeMessage {
    int code;
    const char* text;
};

// Every failure message is written after these two.
constexpr int line_break = 252;
constexpr int runtime_error_banner = 255;

const RuntimeMessage runtime_messages[] = {
    {not_enough_space_for_arguments, "R6008\r\n- not enough space for arguments\r\n"},
    {line_break, "\r\n"},
    {runtime_error_banner, "runtime error "},
};

// A code with no table entry writes nothing and reports nothing back, so runtime_error_exit then
// ends after the bare banner.
void write_runtime_message(int code) {
    for (const RuntimeMessage& message : runtime_messages) {
        if (message.code == code) {
            platform::write_error(message.text, std::strlen(message.text));
            return;
        }
    }
}

}  // namespace

void runtime_error_exit(int code) {
    write_runtime_message(line_break);
    write_runtime_message(runtime_error_banner);
    write_runtime_message(code);
    platform::exit_process(255);
}
