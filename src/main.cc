#include "args/argument_list.h"
#include "lowren.h"

int main(int argc, char** argv) {
    build_argument_vector(argc, argv);
    return lowren_main(argument_count, argument_vector);
}
