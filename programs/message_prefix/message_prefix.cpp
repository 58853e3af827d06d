// message_prefix — the first five characters of a fixed message, in white, on every tick.
#include "line_cutter.h"
#include "programs.h"

namespace {

// はろーhelloわーるど (12 characters, 19 bytes)
const char message_text[] =
    "\x82\xcd\x82\xeb\x81\x5b"
    "hello"
    "\x82\xed\x81\x5b\x82\xe9\x82\xc7";

void draw_prefix() {
    draw_message_line(0, 5, 100);
}

}  // namespace

const program_description message_prefix = {
    .message = message_text,
    .text_x = 50,
    .text_rgb = {255, 255, 255},
    .loads_box_picture = false,
    .clears_each_tick = false,
    .tick_work = draw_prefix,
};
