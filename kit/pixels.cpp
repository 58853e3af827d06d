// pixels.cpp — pixel formats and the canvas that the back buffer and pictures share.
#include <algorithm>
#include <cstring>
#include <new>

#include "internal.h"

namespace kit {

// Packs colours into 16-bit or 32-bit pixels and keeps them in a canvas, a zeroed block of bytes
// addressed by row. Single pixels go through pixel and set_pixel, while fill and blit copy whole
// runs of bytes. Pixel values carry no format of their own, so the same format must be used to
// pack and unpack them.
std::uint32_t pack_colour(PixelFormat format, int red, int green, int blue) {
    const auto r = static_cast<std::uint32_t>(std::clamp(red, 0, 255));
    const auto g = static_cast<std::uint32_t>(std::clamp(green, 0, 255));
    const auto b = static_cast<std::uint32_t>(std::clamp(blue, 0, 255));
    if (format == PixelFormat::rgb565) {
        // Drops the low bits to leave 5, 6 and 5: 255, 128, 0 gives 31 << 11 | 32 << 5 | 0 =
        // 0xfc00.
        return (r >> 3) << 11 | (g >> 2) << 5 | b >> 3;
    }
    return r << 16 | g << 8 | b;
}

void unpack_colour(PixelFormat format, std::uint32_t pixel, std::uint8_t rgb[3]) {
    if (format == PixelFormat::rgb565) {
        const std::uint32_t r = pixel >> 11 & 0x1f, g = pixel >> 5 & 0x3f, b = pixel & 0x1f;
        // The top bits are repeated in the low ones so that the full range is reached: 31 gives
        // 248 | 7 = 255, and 0 stays 0.
        rgb[0] = static_cast<std::uint8_t>(r << 3 | r >> 2);
        rgb[1] = static_cast<std::uint8_t>(g << 2 | g >> 4);
        rgb[2] = static_cast<std::uint8_t>(b << 3 | b >> 2);
        return;
    }
    rgb[0] = static_cast<std::uint8_t>(pixel >> 16);
    rgb[1] = static_cast<std::uint8_t>(pixel >> 8);
    rgb[2] = static_cast<std::uint8_t>(pixel);
}

Canvas::Canvas(int width, int height, PixelFormat format)
    : width_(width),
      height_(height),
      format_(format),
      bytes_(zeroed_array<std::uint8_t>(static_cast<std::size_t>(width) * height *
                                        bytes_per_pixel(format))) {
    // Null counts as a failure only when the canvas has pixels to hold.
    if (!bytes_ && !empty()) {
        throw std::bad_alloc();
    }
}

Canvas::Canvas(const Canvas &other) : Canvas(other.width_, other.height_, other.format_) {
    if (!empty()) {
        std::memcpy(bytes_.get(), other.bytes_.get(), static_cast<std::size_t>(pitch()) * height_);
    }
}

Canvas &Canvas::operator=(const Canvas &other) {
    // The copy is built before this canvas changes, so a bad_alloc leaves it as it was.
    if (this != &other) {
        *this = Canvas(other);
    }
    return *this;
}

std::uint32_t Canvas::pixel(int x, int y) const {
    const std::uint8_t *p = row(y) + x * bytes_per_pixel(format_);
    if (format_ == PixelFormat::rgb565) {
        std::uint16_t value;
        std::memcpy(&value, p, sizeof value);
        return value;
    }
    std::uint32_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// x and y are not checked here; the caller keeps them inside the canvas.
void Canvas::set_pixel(int x, int y, std::uint32_t value) {
    std::uint8_t *p = row(y) + x * bytes_per_pixel(format_);
    if (format_ == PixelFormat::rgb565) {
        const auto narrow = static_cast<std::uint16_t>(value);
        std::memcpy(p, &narrow, sizeof narrow);
    } else {
        std::memcpy(p, &value, sizeof value);
    }
}

void Canvas::fill(std::uint32_t value) {
    // Zero is all zero bytes in either format, so one memset does.
    if (value == 0) {
        std::memset(bytes_.get(), 0, static_cast<std::size_t>(pitch()) * height_);
        return;
    }
    for (int x = 0; x < width_; ++x) {
        set_pixel(x, 0, value);
    }
    for (int y = 1; y < height_; ++y) {
        std::memcpy(row(y), row(0), pitch());
    }
}

// Both canvases must have the same format, as the target's pixel size steps through both. With x =
// -3, a source 10 wide and a target 100 wide, columns 0 to 6 are covered, read from source column
// 3 on. Returns the covered part in the target's coordinates, or an empty rectangle.
Rect blit(Canvas &target, const Canvas &source, int x, int y) {
    const int left = std::max(x, 0);
    const int top = std::max(y, 0);
    const int right = std::min(x + source.width(), target.width());
    const int bottom = std::min(y + source.height(), target.height());
    if (left >= right || top >= bottom) {
        return {};
    }
    const int bpp = bytes_per_pixel(target.format());
    for (int row = top; row < bottom; ++row) {
        std::memcpy(target.row(row) + left * bpp, source.row(row - y) + (left - x) * bpp,
                    static_cast<std::size_t>(right - left) * bpp);
    }
    return {left, top, right - left, bottom - top};
}

}  // namespace kit
