// line_cutter.cpp — cuts a line of a Shift-JIS message by characters and draws it.
#include "line_cutter.h"

#include <cstring>

#include "frame.h"
#include "kit.h"

char line_scratch[LINE_SCRATCH_BYTES];

bool is_sjis_lead_byte(unsigned char byte) {
    return (byte >= 0x81 && byte <= 0x9f) || (byte >= 0xe0 && byte <= 0xfc);
}

namespace {

// Bytes of the character at p: 1 or 2, or 0 at the end of the message. A lead byte with the
// terminator behind it is no character: it ends the message instead of reading past the end.
int char_bytes(const char *p) {
    if (*p == '\0') {
        return 0;
    }
    if (!is_sjis_lead_byte(static_cast<unsigned char>(*p))) {
        return 1;
    }
    return p[1] == '\0' ? 0 : 2;
}

}  // namespace

int count_sjis_chars(const char *message) {
    int count = 0;
    for (int step = char_bytes(message); step != 0; step = char_bytes(message)) {
        message += step;
        ++count;
    }
    return count;
}

int cut_message_line(const char *message, int first_char, int char_count, char *out) {
    const int length = static_cast<int>(std::strlen(message));

    // Walk to the line's start, one character at a time.
    int start = 0;
    for (int passed = 0; passed < first_char; ++passed) {
        const int step = char_bytes(message + start);
        if (step == 0) {
            return -1;
        }
        start += step;
    }
    if (start >= length) {
        return -1;
    }

    // Copy whole characters, so a line never ends between the two bytes of one.
    int copied = 0;
    for (int taken = 0; taken < char_count && taken < LINE_CHARS; ++taken) {
        const int step = char_bytes(message + start + copied);
        if (step == 0) {
            break;
        }
        std::memcpy(out + copied, message + start + copied, step);
        copied += step;
    }
    out[copied] = '\0';
    return copied;
}

void draw_message_line(int first_char, int char_count, int y) {
    if (cut_message_line(message, first_char, char_count, line_scratch) < 0) {
        return;
    }
    DrawString(text_x, y, line_scratch, text_colour, 0);
}
