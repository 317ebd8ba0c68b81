#include "args/argument_list.h"
#include "platform/platform.h"
#include "preview/help.h"
#include "preview/preview.h"

int main(int argc, char** argv) {
    platform::start_up();
    platform::read_locale();
    // Asked of the command line as given: a pattern that matches a file
    // named --help is lowren's option group.
    const OwnRequest request = own_request(argc, argv);
    if (request != OwnRequest::none) {
        answer_own_request(request);
        return 0;
    }
    build_argument_vector(argc, argv);
    return run_preview(argument_count, argument_vector);
}
