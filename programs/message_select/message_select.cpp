// message_select — F1, F2 and F3 choose which message the message box types out.
#include <cstring>

#include "kit.h"
#include "message_window.h"
#include "programs.h"

namespace {

// All zero at start: the window stays black until a message is chosen.
char message_buffer[MESSAGE_CAPACITY];

// Each message is stored zero-padded to the buffer's size, so a message that would not leave
// room for its terminator does not compile.
struct message_choice {
    int key_code;
    char message[MESSAGE_CAPACITY];
};

// Tested in this order; the first key down wins.
const message_choice choices[] = {
    // はろーわーるど (7 characters, 14 bytes)
    {KEY_F1, "\x82\xcd\x82\xeb\x81\x5b\x82\xed\x81\x5b\x82\xe9\x82\xc7"},
    // HELLO WORLD!あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほまみむめもやゆよ
    // らりるれろわをん (58 characters, 104 bytes)
    {KEY_F2,
     "HELLO WORLD!"
     "\x82\xa0\x82\xa2\x82\xa4\x82\xa6\x82\xa8\x82\xa9\x82\xab\x82\xad\x82\xaf\x82\xb1"
     "\x82\xb3\x82\xb5\x82\xb7\x82\xb9\x82\xbb\x82\xbd\x82\xbf\x82\xc2\x82\xc4\x82\xc6"
     "\x82\xc8\x82\xc9\x82\xca\x82\xcb\x82\xcc\x82\xcd\x82\xd0\x82\xd3\x82\xd6\x82\xd9"
     "\x82\xdc\x82\xdd\x82\xde\x82\xdf\x82\xe0\x82\xe2\x82\xe4\x82\xe6\x82\xe7\x82\xe8"
     "\x82\xe9\x82\xea\x82\xeb\x82\xed\x82\xf0\x82\xf1"},
    // The empty message, which blanks the window.
    {KEY_F3, ""},
};

void select_and_draw() {
    for (const message_choice &choice : choices) {
        if (KeyState(choice.key_code) != 0) {
            reveal_count = 0;
            line_count = 0;
            // The text, then zero bytes up to the end, as strncpy over the whole buffer would
            // leave it: nothing of an older, longer message survives.
            std::memcpy(message_buffer, choice.message, MESSAGE_CAPACITY);
            break;
        }
    }
    draw_message_window();
}

}  // namespace

const program_description message_select = {
    .message = message_buffer,
    .text_x = 55,
    .text_rgb = {0, 0, 0},
    .loads_box_picture = true,
    .clears_each_tick = true,
    .tick_work = select_and_draw,
};
