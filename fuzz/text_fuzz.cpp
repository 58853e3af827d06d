// text_fuzz — any bytes as a message: counted and cut into lines, typed tick by tick into the
// message box, and drawn whole as one string at a position taken from the input. The bytes
// need not be Shift-JIS: lead bytes may stand alone, before the end or before another lead.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "frame.h"
#include "internal.h"
#include "kit.h"
#include "line_cutter.h"
#include "message_window.h"

namespace {

char input[512];

// How many ticks each input is typed for: enough to fill three lines.
constexpr int kTypedTicks = 3 * LINE_CHARS + 5;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // The real kit, headless; its Log.txt goes to the working directory.
    setenv("KIT_HEADLESS", "1", 1);
    if (StartKit() != 0) {
        std::abort();
    }
    SelectDrawTarget(KIT_SCREEN_BACK);
    text_colour = ColourValue(255, 255, 255);
    text_x = 55;
    message = input;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    // The first two bytes place the whole-string drawing, at and past every edge.
    const int x = (static_cast<std::int8_t>(data[0])) * 6;
    const int y = (static_cast<std::int8_t>(data[1])) * 4;
    data += 2;
    size -= 2;
    const std::size_t length = size < sizeof input - 1 ? size : sizeof input - 1;
    std::memcpy(input, data, length);
    input[length] = '\0';
    const std::size_t text_length = std::strlen(message);

    // Every line cut is whole characters of the message, in order, and at most a line long.
    const int characters = count_sjis_chars(message);
    char line[LINE_SCRATCH_BYTES];
    std::size_t offset = 0;
    for (int first = 0; first <= characters + 1; first += LINE_CHARS) {
        const int bytes = cut_message_line(message, first, LINE_CHARS, line);
        if (bytes < 0) {
            if (first < characters) {
                __builtin_trap();
            }
            break;
        }
        if (bytes > 2 * LINE_CHARS || std::strlen(line) != static_cast<std::size_t>(bytes) ||
            offset + bytes > text_length || std::memcmp(line, message + offset, bytes) != 0) {
            __builtin_trap();
        }
        offset += static_cast<std::size_t>(bytes);
    }

    reveal_count = 0;
    line_count = 0;
    for (int tick = 0; tick < kTypedTicks; ++tick) {
        type_message(BOX_TEXT_TOP, BOX_TEXT_END);
        if (reveal_count > characters || line_count * LINE_CHARS > reveal_count) {
            __builtin_trap();
        }
    }
    DrawString(x, y, message, text_colour, 0);
    return 0;
}
