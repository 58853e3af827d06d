// main.cpp — message_select's entry point.
#include "programs.h"

int main() {
    return run_frame(message_select);
}
