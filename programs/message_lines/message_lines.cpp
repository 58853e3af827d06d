// message_lines — the fixed message typed out in white at the top left, without a picture.
#include "fixed_message.h"
#include "message_window.h"
#include "programs.h"

namespace {

const char *const message_text = FIXED_MESSAGE;

constexpr int TEXT_TOP = 100;
constexpr int TEXT_END = 200;  // five lines: 100, 120, 140, 160, 180

void type_lines() {
    type_message(TEXT_TOP, TEXT_END);
}

}  // namespace

const program_description message_lines = {
    .message = message_text,
    .text_x = 50,
    .text_rgb = {255, 255, 255},
    .loads_box_picture = false,
    .clears_each_tick = true,
    .tick_work = type_lines,
};
