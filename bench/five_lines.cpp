// five_lines — a program that fills the message box: 150 double-byte characters, five full lines.
#include "frame.h"
#include "message_window.h"

namespace {

// あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほ, five times.
#define THIRTY_KANA                                                                    \
    "\x82\xa0\x82\xa2\x82\xa4\x82\xa6\x82\xa8\x82\xa9\x82\xab\x82\xad\x82\xaf\x82\xb1" \
    "\x82\xb3\x82\xb5\x82\xb7\x82\xb9\x82\xbb\x82\xbd\x82\xbf\x82\xc2\x82\xc4\x82\xc6" \
    "\x82\xc8\x82\xc9\x82\xca\x82\xcb\x82\xcc\x82\xcd\x82\xd0\x82\xd3\x82\xd6\x82\xd9"

// Each repeat is 30 two-byte characters, 60 bytes, so five give 300 plus the terminating null.
constexpr char five_kana_lines[] = THIRTY_KANA THIRTY_KANA THIRTY_KANA THIRTY_KANA THIRTY_KANA;
static_assert(sizeof five_kana_lines == 300 + 1, "150 double-byte characters");

}  // namespace

// A namespace-scope const has internal linkage in C++; this earlier extern declaration makes the
// definition visible to tick_bench.cpp, which would otherwise fail to link.
extern const program_description five_lines;
// start_frame loads the box picture once; draw_tick then clears the target before each
// draw_message_box call.
const program_description five_lines = {
    .message = five_kana_lines,
    .text_x = 55,
    .text_rgb = {0, 0, 0},
    .loads_box_picture = true,
    .clears_each_tick = true,
    .tick_work = draw_message_box,
};
