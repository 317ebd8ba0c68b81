/*
 * Starts the platform layer, builds the argument vector, then returns lowren_main's result.
 */
#include "args/argument_list.h"
#include "lowren.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    platform::start_up();
    build_argument_vector(argc, argv);
    return lowren_main(argument_count, argument_vector);
}
