// main.cpp — message_prefix's entry point.
#include "programs.h"

int main() {
    return run_frame(message_prefix);
}
