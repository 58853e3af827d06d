// damage.cpp — what was written to the back buffer, and what of it differs from the frame shown.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "internal.h"

namespace kit {

namespace {

// Changed rows this close below a rectangle join it: fewer, larger uploads.
constexpr int kJoinGap = 8;

// Index of the first byte that differs; the bytes are known to differ somewhere.
std::size_t first_difference(const std::uint8_t *a, const std::uint8_t *b, std::size_t size) {
    // Whole words are compared first. On a little-endian machine the lowest set bit of x ^ y lies
    // in the earliest differing byte, so if bytes 0 to 2 match and byte 3 differs, the count of
    // trailing zeros is 24 to 31, and dividing by 8 gives 3.
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) {
            return i + static_cast<std::size_t>(__builtin_ctzll(x ^ y)) / 8;
        }
    }
    // Fewer than 8 bytes are left. The loop has no bound of its own: it stops only because a
    // difference is known to exist.
    while (a[i] == b[i]) {
        ++i;
    }
    return i;
}

// Index of the last byte that differs; the bytes are known to differ somewhere.
std::size_t last_difference(const std::uint8_t *a, const std::uint8_t *b, std::size_t size) {
    // Words are taken from the end backwards, so the odd bytes left for the last loop are those at
    // the start. With end 16 and byte 13 the last to differ, 16 to 23 leading zeros give 15 - 2 =
    // 13.
    std::size_t end = size;
    for (; end >= 8; end -= 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a + end - 8, 8);
        std::memcpy(&y, b + end - 8, 8);
        if (x != y) {
            return end - 1 - static_cast<std::size_t>(__builtin_clzll(x ^ y)) / 8;
        }
    }
    while (a[end - 1] == b[end - 1]) {
        --end;
    }
    return end - 1;
}

// Calls copy with the pixel's size, a constant where it is 2 or 4 bytes: each pixel's copy is
// then one move, not a call.
template <typename Copy>
void with_pixel_size(int bpp, Copy &&copy) {
    if (bpp == 4) {
        copy(std::integral_constant<std::size_t, 4>{});
    } else if (bpp == 2) {
        copy(std::integral_constant<std::size_t, 2>{});
    } else {
        copy(static_cast<std::size_t>(bpp));
    }
}

// Writes count pixels as squares of scale × scale from target on, rows pitch bytes apart.
void put_scaled(const std::uint8_t *pixels, std::size_t count, std::uint8_t *target, int pitch,
                int bpp, int scale) {
    std::uint8_t *out = target;
    with_pixel_size(bpp, [&](auto size) {
        for (std::size_t i = 0; i < count; ++i) {
            for (int copy = 0; copy < scale; ++copy) {
                std::memcpy(out, pixels + i * size, size);
                out += size;
            }
        }
    });
    // The first row is built pixel by pixel, then copied to the scale - 1 rows below: at scale 2,
    // pixels A B become A A B B, twice. Only row_bytes are copied, so the rest of each row stays
    // as it was.
    const auto row_bytes = static_cast<std::size_t>(out - target);
    for (int row = 1; row < scale; ++row) {
        std::memcpy(target + static_cast<std::ptrdiff_t>(row) * pitch, target, row_bytes);
    }
}

}  // namespace

// An empty rectangle adds nothing, not even its position; otherwise an empty one at 0,0 would
// stretch the result to the corner.
Rect unite(const Rect &a, const Rect &b) {
    if (a.empty()) {
        return b;
    }
    if (b.empty()) {
        return a;
    }
    const int left = std::min(a.x, b.x);
    const int top = std::min(a.y, b.y);
    const int right = std::max(a.x + a.w, b.x + b.w);
    const int bottom = std::max(a.y + a.h, b.y + b.h);
    return {left, top, right - left, bottom - top};
}

// A negative height counts as 0. first_ starts one past the last row, so that the first row added
// becomes the minimum.
RowSpans::RowSpans(int height)
    : spans_(static_cast<std::size_t>(std::max(height, 0))), first_(std::max(height, 0)) {}

// Each row keeps a single span, so two rectangles apart on one row also mark the columns between
// them. Rows outside the height are dropped here; right edges are kept as given and cut to the
// width by the readers below.
void RowSpans::add(const Rect &rect) {
    if (rect.empty()) {
        return;
    }
    const int top = std::max(rect.y, 0);
    const int bottom = std::min(rect.y + rect.h, static_cast<int>(spans_.size()));
    for (int y = top; y < bottom; ++y) {
        Span &span = spans_[static_cast<std::size_t>(y)];
        if (span.left < span.right) {
            span.left = std::min(span.left, rect.x);
            span.right = std::max(span.right, rect.x + rect.w);
        } else {
            span = {rect.x, rect.x + rect.w};
        }
    }
    if (top < bottom) {
        first_ = std::min(first_, top);
        last_ = std::max(last_, bottom - 1);
    }
}

void RowSpans::add(const RowSpans &other) {
    other.for_each([this](int y, int left, int right) { add(Rect{left, y, right - left, 1}); });
}

// Visits only the rows between first_ and last_, then leaves that range inverted, so clearing
// again without an add does nothing.
void RowSpans::clear() {
    for (int y = first_; y <= last_; ++y) {
        spans_[static_cast<std::size_t>(y)] = {};
    }
    first_ = static_cast<int>(spans_.size());
    last_ = -1;
}

void clear_spans(Canvas &canvas, const RowSpans &spans) {
    const int bpp = bytes_per_pixel(canvas.format());
    spans.for_each([&](int y, int left, int right) {
        if (y < canvas.height()) {
            right = std::min(right, canvas.width());
            std::memset(canvas.row(y) + left * bpp, 0,
                        static_cast<std::size_t>(right - left) * bpp);
        }
    });
}

// The result points into the canvas's own pixels, so update_shown writes there, and the canvas
// must outlive it. Scale and convert_row keep their defaults.
ShownFrame on_show(Canvas &canvas) {
    ShownFrame shown;
    shown.pixels = canvas.row(0);
    shown.pitch = canvas.pitch();
    shown.width = canvas.width();
    shown.height = canvas.height();
    shown.bytes_per_pixel = bytes_per_pixel(canvas.format());
    return shown;
}

// Brings the shown frame up to date with next in the touched rows and returns rectangles around
// what changed, in unscaled pixels. A row that was written but ended up the same costs a
// comparison and reports nothing. Without convert_row, next must already have the shown frame's
// pixel layout.
Changes update_shown(const Canvas &next, const RowSpans &touched, const ShownFrame &shown) {
    Changes changes;
    const int bpp = shown.bytes_per_pixel;
    const int scale = shown.scale;
    std::uint8_t converted[kMaxScreenSide * 4];
    std::uint8_t sampled[kMaxScreenSide * 4];
    touched.for_each([&](int y, int left, int right) {
        right = std::min(right, shown.width);
        if (y >= shown.height || left >= right) {
            return;
        }
        const std::uint8_t *a = next.row(y) + left * bytes_per_pixel(next.format());
        if (shown.convert_row) {
            shown.convert_row(next, left, y, right - left, converted);
            a = converted;
        }
        std::uint8_t *b = shown.pixels + static_cast<std::ptrdiff_t>(y) * scale * shown.pitch +
                          static_cast<std::ptrdiff_t>(left) * scale * bpp;
        const auto size = static_cast<std::size_t>(right - left) * bpp;
        // Scaled, the top-left pixel of each square stands for it.
        const std::uint8_t *shown_row = b;
        if (scale > 1) {
            with_pixel_size(bpp, [&](auto size) {
                for (int i = 0; i < right - left; ++i) {
                    std::memcpy(sampled + i * size, b + static_cast<std::size_t>(i) * scale * size,
                                size);
                }
            });
            shown_row = sampled;
        }
        // This test must come before the two searches, which would run off the row if it had no
        // difference.
        if (std::memcmp(a, shown_row, size) == 0) {
            return;
        }
        // Byte positions are widened to whole pixels: at 4 bytes a pixel, differences from byte 6
        // to byte 9 give first_byte 4 and end_byte 12, which is pixels 1 and 2.
        const std::size_t first_byte = first_difference(a, shown_row, size) / bpp * bpp;
        const std::size_t end_byte = (last_difference(a, shown_row, size) / bpp + 1) * bpp;
        if (scale == 1) {
            std::memcpy(b + first_byte, a + first_byte, end_byte - first_byte);
        } else {
            put_scaled(a + first_byte, (end_byte - first_byte) / bpp, b + first_byte * scale,
                       shown.pitch, bpp, scale);
        }
        const int first = left + static_cast<int>(first_byte) / bpp;
        const Rect row{first, y, static_cast<int>(end_byte - first_byte) / bpp, 1};
        if (changes.count > 0) {
            Rect &previous = changes.rects[changes.count - 1];
            // A previous rectangle covering rows 10 to 14 takes in a row at 23 (gap 8), but a row
            // at 24 starts a new one. Once the array is full, the last rectangle absorbs whatever
            // follows, so unchanged pixels may be covered but no change is lost.
            if (y - (previous.y + previous.h) <= kJoinGap || changes.count == kMaxChanges) {
                previous = unite(previous, row);
                return;
            }
        }
        changes.rects[changes.count++] = row;
    });
    return changes;
}

}  // namespace kit
