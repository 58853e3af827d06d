// make_icon — draws the programs' icon and writes it as a Windows icon file: make_icon OUT.ico
//
// The window in small: black, with the message box across its lower part (the box picture's
// colours) and three lines of text typed into it, the last one half done. 16, 32 and 48 pixels
// square, each a 32-bit image with its alpha, as Windows Vista and later read them.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "write_file.h"

namespace {

struct Colour {
    unsigned char r, g, b, a;
};

constexpr Colour CLEAR = {0, 0, 0, 0};
constexpr Colour WINDOW = {0, 0, 0, 0xff};
constexpr Colour EDGE = {0x55, 0x5d, 0x70, 0xff};
constexpr Colour FRAME = {0x2a, 0x3b, 0x66, 0xff};
constexpr Colour PAPER = {0xf6, 0xf1, 0xe3, 0xff};
constexpr Colour INK = {0x10, 0x10, 0x10, 0xff};

// The picture at (x, y) of a size x size icon, drawn on a grid of 32 units.
Colour colour_at(int x, int y, int size) {
    const double u = 32.0 / size;
    const double cx = (x + 0.5) * u, cy = (y + 0.5) * u;  // the pixel's centre, in units
    if (cx < 1 || cx > 31 || cy < 3 || cy > 29) {
        return CLEAR;
    }
    if (cx < 2 || cx > 30 || cy < 4 || cy > 28) {
        return EDGE;
    }
    if (cx < 4 || cx > 28 || cy < 13 || cy > 26) {
        return WINDOW;
    }
    if (cx < 5 || cx > 27 || cy < 14 || cy > 25) {
        return FRAME;
    }
    // Three lines of text, each two units high; the third is half typed.
    for (int line = 0; line < 3; ++line) {
        const double top = 16 + 3 * line;
        const double right = line == 2 ? 15 : 25;
        if (cy >= top && cy < top + 2 && cx >= 7 && cx < right) {
            return INK;
        }
    }
    return PAPER;
}

void put16(std::vector<unsigned char> &out, unsigned value) {
    out.push_back(static_cast<unsigned char>(value));
    out.push_back(static_cast<unsigned char>(value >> 8));
}

void put32(std::vector<unsigned char> &out, std::uint32_t value) {
    put16(out, value & 0xffff);
    put16(out, value >> 16);
}

// One image as an icon file holds it: a BITMAPINFOHEADER of twice the height, the colour rows
// bottom up in BGRA, then the 1-bit mask (all zero: the alpha decides).
std::vector<unsigned char> icon_image(int size) {
    const int mask_row = (size + 31) / 32 * 4;
    std::vector<unsigned char> out;
    put32(out, 40);
    put32(out, static_cast<std::uint32_t>(size));
    put32(out, static_cast<std::uint32_t>(size * 2));
    put16(out, 1);   // planes
    put16(out, 32);  // bits per pixel
    put32(out, 0);   // no compression
    put32(out, static_cast<std::uint32_t>(size * size * 4 + mask_row * size));
    for (int field = 0; field < 4; ++field) {
        put32(out, 0);
    }
    for (int y = size - 1; y >= 0; --y) {
        for (int x = 0; x < size; ++x) {
            const Colour c = colour_at(x, y, size);
            out.insert(out.end(), {c.b, c.g, c.r, c.a});
        }
    }
    out.insert(out.end(), static_cast<std::size_t>(mask_row * size), 0);
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_icon OUT.ico\n");
        return 2;
    }
    const int sizes[] = {16, 32, 48};
    constexpr unsigned count = sizeof sizes / sizeof sizes[0];
    std::vector<std::vector<unsigned char>> images;
    for (const int size : sizes) {
        images.push_back(icon_image(size));
    }
    // The directory: a header, then per image its size, format, length and offset.
    std::vector<unsigned char> file;
    put16(file, 0);
    put16(file, 1);  // an icon
    put16(file, count);
    std::uint32_t offset = 6 + 16 * count;
    for (unsigned i = 0; i < count; ++i) {
        file.push_back(static_cast<unsigned char>(sizes[i]));
        file.push_back(static_cast<unsigned char>(sizes[i]));
        file.push_back(0);  // no palette
        file.push_back(0);
        put16(file, 1);
        put16(file, 32);
        put32(file, static_cast<std::uint32_t>(images[i].size()));
        put32(file, offset);
        offset += static_cast<std::uint32_t>(images[i].size());
    }
    for (const auto &image : images) {
        file.insert(file.end(), image.begin(), image.end());
    }
    if (!write_file(argv[1], file)) {
        return 1;
    }
    return 0;
}
