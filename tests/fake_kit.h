// fake_kit.h — a recording stand-in for kit.h: calls are appended to a log, keys are scripted.
#pragma once

#include <string>
#include <vector>

namespace fake {

struct Call {
    std::string op;  // the kit operation's name
    int a = 0, b = 0, c = 0, d = 0;
    std::string text;  // string or path argument
};

// Resets the log and the script: start-up succeeds, ProcessMessage allows `ticks` ticks.
void reset(int ticks);

extern int start_result;    // what StartKit returns
extern int picture_handle;  // what LoadPicture returns
extern std::vector<Call> calls;

// Holds key_code down from tick first to tick last (the n-th ProcessMessage begins tick n).
void hold_key(int key_code, int first, int last);

int current_tick();

// The calls of one tick (between its ProcessMessage and the next), without the key queries.
std::vector<Call> tick_calls(int tick);

}  // namespace fake
