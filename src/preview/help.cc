/*
 * Recognises the two requests the preview answers by itself and writes the answers. main asks
 * own_request first, before the argument vector is built, and calls answer_own_request only for a
 * real request, after which it ends with status 0. No state is kept between the two calls.
 */
#include "preview/help.h"

#include <cstring>

#include "report.h"

namespace {

// The statuses listed here must stay in step with run_preview, which returns them, and with the
// 255 of planning.cc.
void write_help() {
    write_message(platform::OutputStream::standard_output,
                  "Usage: lowren-preview [-options] filename(s)\n"
                  "Says what lowren, given the same command line, would do with each name, in\n"
                  "lowren's order. It renames nothing and creates nothing. The options, the\n"
                  "patterns and the usage text are lowren's:\n"
                  "  -f   rename files even when their names hold lower-case letters\n"
                  "  -d   rename directories too, to lower case\n"
                  "  -D   rename directories too, to lower case with a capital first letter\n"
                  "  -h   show the usage text\n"
                  "\n"
                  "One line for each name, on standard output:\n"
                  "  OLD -> NEW                              lowren would rename OLD to NEW\n"
                  "  NAME: REASON                            it would leave NAME alone, and why\n"
                  "  NAME: cannot be known beforehand (WHY)  only trying would show\n"
                  "A name in a line may be pasted into a shell, where it names the same entry;\n"
                  "a whole line is no command: never paste one.\n"
                  "\n"
                  "Exit status:\n"
                  "  0    every name would be renamed, or left alone as the options say\n"
                  "  1    the usage text was shown\n"
                  "  2    some name would be left alone for another reason\n"
                  "  3    some outcome cannot be known beforehand, and no name gives status 2\n"
                  "  255  memory ran out\n"
                  "\n"
                  "lowren-preview --help alone shows this help, --version alone the version.\n");
}

}  // namespace

OwnRequest own_request(int count, char** arguments) {
    // The count includes the program's name, so 2 means exactly one argument. A bare call has 1
    // and "--help x" has 3; both give `none`, and arguments[1] is not read for them.
    if (count != 2) return OwnRequest::none;
    if (std::strcmp(arguments[1], "--help") == 0) return OwnRequest::help;
    if (std::strcmp(arguments[1], "--version") == 0) return OwnRequest::version;
    return OwnRequest::none;
}

void answer_own_request(OwnRequest request) {
    switch (request) {
        case OwnRequest::help: write_help(); break;
        case OwnRequest::version: write_program_version("lowren-preview"); break;
        case OwnRequest::none: break;
    }
    // main returns right after this call, so the text has to leave the buffers here.
    flush_lines();
}
