// main.cpp — message_window's entry point.
#include "programs.h"

int main() {
    return run_frame(message_window);
}
