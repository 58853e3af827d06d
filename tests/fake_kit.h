// fake_kit.h — a recording stand-in for kit.h: calls are appended to a log, keys are scripted.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct program_description;

namespace fake {

// One call of a kit operation; the fields it does not take stay 0 or empty.
struct Call {
    std::string op;  // the operation's name
    int x = 0, y = 0;
    int width = 0, height = 0, colour_bits = 0, refresh_rate = 0;  // RequestScreenMode
    int red = 0, green = 0, blue = 0;                              // ColourValue
    int value = 0;         // ChangeWindowMode's windowed, SelectDrawTarget's target, LoadPicture's
                           // flags, DrawPicture's transparent, DrawString's edge colour
    int handle = 0;        // DrawPicture
    int colour = 0;        // DrawString
    int key_code = 0;      // KeyState
    int milliseconds = 0;  // Sleep
    std::string text;      // DrawString's text, LoadPicture's path
};

struct KeyHold {
    int key_code, first, last;  // held from tick first to tick last
};

// Resets the log and the script: start-up succeeds, ProcessMessage allows `ticks` ticks.
void reset(int ticks);

extern int start_result;    // what StartKit returns
extern int picture_handle;  // what LoadPicture returns
extern std::vector<Call> calls;

// Holds key_code down from tick first to tick last (the n-th ProcessMessage begins tick n).
void hold_key(int key_code, int first, int last);

// The calls of one tick (between its ProcessMessage and the next), without the key queries.
std::vector<Call> tick_calls(const std::vector<Call> &log, int tick);
inline std::vector<Call> tick_calls(int tick) {
    return tick_calls(calls, tick);
}

// What a fresh start of a program records: run_frame in a child process, so program-wide state
// begins as it does at a real start, for `ticks` ticks with keys held as given. report, when
// given, runs in the child after the program and says what the test wants to know of its state.
struct Run {
    int exit_code = 0;
    std::vector<Call> calls;
    std::string report;
};
Run run_fresh(const program_description &program, int ticks, const std::vector<KeyHold> &holds = {},
              const std::function<std::string()> &report = {});

}  // namespace fake
