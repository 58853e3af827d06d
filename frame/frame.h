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

// Runs the program from start-up to shut-down; returns the process's exit code.
int run_frame(const program_description &description);
