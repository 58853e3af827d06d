// make_box_picture — draws the message box and writes it as a JPEG: make_box_picture OUT.jpg
//
// A light 560 x 130 box with a dark frame and a thin inner rule; drawn at (40, 340), it holds
// five lines of black text from (55, 355) to about (535, 451).
#include <cstdio>

#include "jpeg_writer.h"
#include "write_file.h"

namespace {

constexpr int WIDTH = 560;
constexpr int HEIGHT = 130;

struct Colour {
    unsigned char r, g, b;
};

constexpr Colour FRAME = {0x2a, 0x3b, 0x66};
constexpr Colour RULE = {0x8a, 0x9a, 0xc0};
constexpr Colour PAPER_TOP = {0xfb, 0xf8, 0xef};
constexpr Colour PAPER_BOTTOM = {0xee, 0xe7, 0xd4};

// Distance of (x, y) from the nearest edge of the box.
int inset(int x, int y) {
    const int horizontal = x < WIDTH - 1 - x ? x : WIDTH - 1 - x;
    const int vertical = y < HEIGHT - 1 - y ? y : HEIGHT - 1 - y;
    return horizontal < vertical ? horizontal : vertical;
}

Colour colour_at(int x, int y) {
    const int depth = inset(x, y);
    if (depth < 4) {
        return FRAME;
    }
    if (depth == 6) {
        return RULE;
    }
    // The paper darkens slightly from top to bottom.
    auto mix = [y](unsigned char top, unsigned char bottom) {
        return static_cast<unsigned char>(top + (bottom - top) * y / (HEIGHT - 1));
    };
    return {mix(PAPER_TOP.r, PAPER_BOTTOM.r), mix(PAPER_TOP.g, PAPER_BOTTOM.g),
            mix(PAPER_TOP.b, PAPER_BOTTOM.b)};
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_box_picture OUT.jpg\n");
        return 2;
    }
    const Bytes jpeg = write_jpeg(WIDTH, HEIGHT, {}, [](int x, int y, unsigned char *out) {
        const Colour c = colour_at(x, y);
        out[0] = c.r;
        out[1] = c.g;
        out[2] = c.b;
    });
    if (!write_file(argv[1], jpeg)) {
        return 1;
    }
    return 0;
}
