#include "args/argument_list.h"
#include "platform/platform.h"
#include "preview/preview.h"

int main(int argc, char** argv) {
    platform::start_up();
    platform::read_locale();
    build_argument_vector(argc, argv);
    return run_preview(argument_count, argument_vector);
}
