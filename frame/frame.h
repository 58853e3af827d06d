// frame.h — the application frame every program runs: start-up, the tick loop, shut-down.
#pragma once

constexpr int SCREEN_WIDTH = 640;
constexpr int SCREEN_HEIGHT = 480;
constexpr int SCREEN_COLOUR_BITS = 16;
constexpr int SCREEN_REFRESH_RATE = 60;
constexpr int TICK_MS = 100;
constexpr char BOX_PICTURE_PATH[] = "./Pic/boxd3.jpg";

struct rgb_triple {
    int red;
    int green;
    int blue;
};

// What a program brings to the frame; its entry point hands it to run_frame.
struct program_description {
    const char *message;     // the NUL-terminated Shift-JIS text the line cutter reads
    int text_x;              // left edge of every text line
    rgb_triple text_rgb;     // made into `text_colour` at start-up
    bool loads_box_picture;  // loads BOX_PICTURE_PATH into `box_picture`
    bool clears_each_tick;   // clears the back buffer before the tick work
    void (*tick_work)();     // what one tick draws
};

// Program-wide state, set at start-up from the description and kept until the program ends.
extern const char *message;  // what the text routines read
extern int text_x;
extern int text_colour;
extern int box_picture;

// Runs the program from start-up to shut-down; returns the process's exit code. It is the loop
// of the three steps below, which a benchmark or a test may also take one at a time.
int run_frame(const program_description &description);

// Sets the window mode, starts the kit, selects the back buffer and makes the program-wide
// state from the description. 0, or -1 when the kit cannot start (nothing to shut down then).
int start_frame(const program_description &description);

// One pass of the loop: the messages, then Escape, then draw_tick, the sleep and the present.
// False, with nothing drawn, once the window is closed or Escape is down.
bool run_tick();

// One tick's drawing, without the sleep and the present: the clear where the program has one,
// then the program's tick work.
void draw_tick();

// Shuts the kit down after a start_frame that returned 0; returns the exit code, 0 or 1 (a
// headless run that lost frames it was asked to save).
int end_frame();
