// message_window — one fixed message typed out in the message box.
#include "message_window.h"

#include "fixed_message.h"
#include "frame.h"

namespace {

const char *const message_text = FIXED_MESSAGE;

}  // namespace

// The message is never empty, so the box is drawn on every tick.
const program_description program = {
    message_text,     55, {0, 0, 0}, /*loads_box_picture=*/true, /*clears_each_tick=*/true,
    draw_message_box,
};
