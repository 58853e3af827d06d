// fake_kit.cpp — records what the frame and the programs ask of the kit.
#include "fake_kit.h"

#include "kit.h"

namespace fake {

int start_result = 0;
int picture_handle = 7;
std::vector<Call> calls;

namespace {

struct Hold {
    int key_code, first, last;
};
std::vector<Hold> holds;
int ticks_allowed = 0;
int tick = 0;

void record(const char *op, int a = 0, int b = 0, int c = 0, int d = 0, const char *text = "") {
    calls.push_back({op, a, b, c, d, text});
}

}  // namespace

void reset(int ticks) {
    start_result = 0;
    picture_handle = 7;
    calls.clear();
    holds.clear();
    ticks_allowed = ticks;
    tick = 0;
}

void hold_key(int key_code, int first, int last) {
    holds.push_back({key_code, first, last});
}

int current_tick() {
    return tick;
}

std::vector<Call> tick_calls(int wanted) {
    std::vector<Call> result;
    int seen = 0;
    for (const Call &call : calls) {
        if (call.op == "ProcessMessage") {
            ++seen;
        } else if (seen == wanted && call.op != "KeyState") {
            result.push_back(call);
        }
    }
    return result;
}

}  // namespace fake

using fake::record;

int ChangeWindowMode(int windowed) {
    record("ChangeWindowMode", windowed);
    return 0;
}

int RequestScreenMode(int width, int height, int colour_bits, int refresh_rate) {
    record("RequestScreenMode", width, height, colour_bits, refresh_rate);
    return 0;
}

int StartKit() {
    record("StartKit");
    return fake::start_result;
}

int EndKit() {
    record("EndKit");
    return 0;
}

int ProcessMessage() {
    record("ProcessMessage");
    if (fake::tick >= fake::ticks_allowed) {
        return -1;
    }
    ++fake::tick;
    return 0;
}

void Sleep(int milliseconds) {
    record("Sleep", milliseconds);
}

int SelectDrawTarget(int target) {
    record("SelectDrawTarget", target);
    return 0;
}

// A recognisable packing, so tests see which triple a colour came from.
int ColourValue(int red, int green, int blue) {
    record("ColourValue", red, green, blue);
    return red << 16 | green << 8 | blue;
}

int ClearDrawTarget() {
    record("ClearDrawTarget");
    return 0;
}

int LoadPicture(const char *path, int flags) {
    record("LoadPicture", flags, 0, 0, 0, path);
    return fake::picture_handle;
}

int DrawPicture(int x, int y, int handle, int transparent) {
    record("DrawPicture", x, y, handle, transparent);
    return handle >= 0 ? 0 : -1;
}

int DrawString(int x, int y, const char *text, int colour, int edge_colour) {
    record("DrawString", x, y, colour, edge_colour, text);
    return 0;
}

int PresentBackBuffer() {
    record("PresentBackBuffer");
    return 0;
}

int KeyState(int key_code) {
    record("KeyState", key_code);
    for (const auto &hold : fake::holds) {
        if (hold.key_code == key_code && hold.first <= fake::tick && fake::tick <= hold.last) {
            return 1;
        }
    }
    return 0;
}
