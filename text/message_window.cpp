// message_window.cpp — the typewriter and the message box it types into.
#include "message_window.h"

#include <cstring>

#include "frame.h"
#include "kit.h"
#include "line_cutter.h"

int reveal_count = 0;
int line_count = 0;

void type_message(int first_y, int end_y) {
    const int message_chars = count_sjis_chars(message);
    if (message_chars > reveal_count) {
        ++reveal_count;
    }
    // A full line with more to come: the next line starts, empty until the next tick.
    if (reveal_count % LINE_CHARS == 0 && message_chars > reveal_count) {
        ++line_count;
    }
    for (int line = 0, y = first_y; y < end_y; ++line, y += LINE_PITCH) {
        const int first_char = LINE_CHARS * line;
        if (line == line_count) {
            draw_message_line(first_char, reveal_count - first_char, y);
            break;
        }
        draw_message_line(first_char, LINE_CHARS, y);
    }
}

void draw_message_box() {
    DrawPicture(BOX_X, BOX_Y, box_picture, 0);
    type_message(BOX_TEXT_TOP, BOX_TEXT_END);
}

void draw_message_window() {
    if (strnlen(message, MESSAGE_CAPACITY) == 0) {
        return;
    }
    draw_message_box();
}
