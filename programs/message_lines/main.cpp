// main.cpp — message_lines's entry point.
#include "programs.h"

int main() {
    return run_frame(message_lines);
}
