#include <cstring>

#include "args/argument_list.h"
#include "platform/platform.h"

namespace {

struct RuntimeMessage {
    int code;
    const char* text;
};

const RuntimeMessage runtime_messages[] = {
    {8, "R6008\r\n- not enough space for arguments\r\n"},
    {252, "\r\n"},
    {255, "runtime error "},
};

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
    write_runtime_message(252);
    write_runtime_message(255);
    write_runtime_message(code);
    platform::exit_process(255);
}
