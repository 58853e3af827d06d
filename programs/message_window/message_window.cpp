// message_window — one fixed message typed out in the message box.
#include "message_window.h"

#include "fixed_message.h"
#include "programs.h"

namespace {

const char *const message_text = FIXED_MESSAGE;

}  // namespace

// The message is never empty, so the box is drawn on every tick.
const program_description message_window = {
    .message = message_text,
    .text_x = 55,
    .text_rgb = {0, 0, 0},
    .loads_box_picture = true,
    .clears_each_tick = true,
    .tick_work = draw_message_box,
};
