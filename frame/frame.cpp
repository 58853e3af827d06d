// frame.cpp — start-up, the tick loop and shut-down, written once for every program.
#include "frame.h"

#include "kit.h"

const char *message = "";
int text_x = 0;
int text_colour = 0;
int box_picture = -1;

namespace {

// The program being run, from start_frame on.
program_description running = {};

}  // namespace

int start_frame(const program_description &description) {
    ChangeWindowMode(1);
    RequestScreenMode(SCREEN_WIDTH, SCREEN_HEIGHT, SCREEN_COLOUR_BITS, SCREEN_REFRESH_RATE);
    if (StartKit() == -1) {
        return -1;
    }
    SelectDrawTarget(KIT_SCREEN_BACK);
    running = description;
    message = description.message;
    text_x = description.text_x;
    text_colour = ColourValue(description.text_rgb.red, description.text_rgb.green,
                              description.text_rgb.blue);
    if (description.loads_box_picture) {
        box_picture = LoadPicture(BOX_PICTURE_PATH, 0);
    }
    return 0;
}

void draw_tick() {
    if (running.clears_each_tick) {
        ClearDrawTarget();
    }
    running.tick_work();
}

bool run_tick() {
    // Escape is tested before the clear, so the tick that sees it draws nothing.
    if (ProcessMessage() != 0 || KeyState(KEY_ESCAPE) != 0) {
        return false;
    }
    draw_tick();
    Sleep(TICK_MS);
    PresentBackBuffer();
    return true;
}

int end_frame() {
    // The kit's shut-down fails only for a headless run that lost frames it was asked to save.
    return EndKit() == 0 ? 0 : 1;
}

int run_frame(const program_description &description) {
    if (start_frame(description) == -1) {
        return -1;
    }
    while (run_tick()) {
    }
    return end_frame();
}
