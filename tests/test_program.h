// test_program.h — the program description the frame and text tests run: a message buffer
// the test fills, and tick work the test sets.
#pragma once

#include <functional>

extern char test_message[512];
extern std::function<void()> test_tick;
