// main.cpp — the entry point: the program's description, run by the frame.
#include "frame.h"

int main() {
    return run_frame(program);
}
