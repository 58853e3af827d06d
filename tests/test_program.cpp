// test_program.cpp — the program description of the frame and text tests.
#include "test_program.h"

#include "frame.h"

char test_message[512];
std::function<void()> test_tick = [] {};

namespace {

void run_test_tick() {
    test_tick();
}

}  // namespace

const program_description program = {
    test_message,  55, {1, 2, 3}, /*loads_box_picture=*/true, /*clears_each_tick=*/true,
    run_test_tick,
};
