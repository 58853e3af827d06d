// What a present sends to the window: the rectangles where the back buffer differs from the frame
// on show, looked for only where draws touched it. Copying them over the frame on show must give
// exactly the back buffer, as a full copy would.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "internal.h"

namespace kit {

bool operator==(const Rect &a, const Rect &b) {
    return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

std::ostream &operator<<(std::ostream &out, const Rect &r) {
    return out << "{" << r.x << ", " << r.y << ", " << r.w << ", " << r.h << "}";
}

namespace {

int differing_pixels(const Canvas &a, const Canvas &b) {
    int count = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            count += a.pixel(x, y) != b.pixel(x, y);
        }
    }
    return count;
}

void fill_rect(Canvas &canvas, const Rect &rect, std::uint32_t colour) {
    for (int y = rect.y; y < rect.y + rect.h; ++y) {
        for (int x = rect.x; x < rect.x + rect.w; ++x) {
            canvas.set_pixel(x, y, colour);
        }
    }
}

// A back buffer kept as the kit keeps it: what draws touched since the last present, and what
// they drew on since the last clear, outside which it is black.
struct Back {
    Canvas canvas;
    RowSpans touched;
    RowSpans ink;

    Back(int width, int height, PixelFormat format)
        : canvas(width, height, format), touched(height), ink(height) {}

    void fill(const Rect &rect, std::uint32_t colour) {
        fill_rect(canvas, rect, colour);
        touched.add(rect);
        ink.add(rect);
    }

    void clear() {
        clear_spans(canvas, ink);
        touched.add(ink);
        ink.clear();
    }

    // Sends the changes to the frame on show, as the window's present does.
    Changes present(Canvas &shown) {
        const FrameView view{shown.row(0), shown.pitch()};
        const Changes changes = find_changes(canvas, view, touched);
        copy_changes(canvas, view, changes);
        touched.clear();
        return changes;
    }
};

TEST(Changes, ListExactlyWhatDiffers) {
    constexpr std::uint32_t kBox = 0x00f0e0c0, kInk = 0x00202020;
    const Rect box{40, 340, 560, 130};
    struct Fill {
        Rect rect;
        std::uint32_t colour;
    };
    struct Case {
        const char *what;
        bool clear;               // the tick begins with a clear
        std::vector<Fill> fills;  // then fills these
        std::vector<Rect> expected;
    };
    const Case cases[] = {
        {"nothing drawn", false, {}, {}},
        {"the same frame drawn again over a clear", true, {{box, kBox}}, {}},
        {"one more character", false, {{{100, 360, 12, 16}, kInk}}, {{100, 360, 12, 16}}},
        {"two characters far apart",
         false,
         {{{60, 360, 12, 16}, kInk}, {{500, 440, 12, 16}, kInk}},
         {{60, 360, 12, 16}, {500, 440, 12, 16}}},
        {"rows a few apart join",
         false,
         {{{60, 360, 12, 16}, kInk}, {{300, 380, 12, 16}, kInk}},
         {{60, 360, 252, 36}}},
        {"cleared to black", true, {}, {box}},
        {"a character drawn twice, and a fill in the colour already there",
         false,
         {{{100, 360, 12, 16}, kInk}, {{100, 360, 12, 16}, kInk}, {{200, 400, 10, 10}, kBox}},
         {{100, 360, 12, 16}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Back back(640, 480, PixelFormat::xrgb8888);
        Canvas shown(640, 480, PixelFormat::xrgb8888);
        back.fill(box, kBox);
        back.present(shown);
        if (c.clear) {
            back.clear();
        }
        for (const Fill &fill : c.fills) {
            back.fill(fill.rect, fill.colour);
        }
        const Changes changes = back.present(shown);
        EXPECT_EQ(std::vector<Rect>(changes.rects, changes.rects + changes.count), c.expected);
        EXPECT_EQ(differing_pixels(shown, back.canvas), 0);
    }
}

// Random fills, clears and presents in both formats: after every present the frame on show is
// the back buffer, and after every clear the back buffer is black.
TEST(Changes, KeepTheFrameOnShowEqualToTheBackBuffer) {
    for (const PixelFormat format : {PixelFormat::xrgb8888, PixelFormat::rgb565}) {
        SCOPED_TRACE(format == PixelFormat::rgb565 ? "5-6-5" : "8-8-8");
        std::mt19937 random(format == PixelFormat::rgb565 ? 7 : 8);
        const auto below = [&random](int n) {
            return std::uniform_int_distribution<int>(0, n - 1)(random);
        };
        constexpr int kWidth = 160, kHeight = 120;
        const std::uint32_t colours[] = {0, pack_colour(format, 255, 255, 255),
                                         pack_colour(format, 200, 100, 50)};
        Back back(kWidth, kHeight, format);
        Canvas shown(kWidth, kHeight, format);
        Canvas expected(kWidth, kHeight, format);  // drawn plainly
        for (int step = 0; step < 3000; ++step) {
            const int action = below(10);
            if (action < 6) {
                const int x = below(kWidth), y = below(kHeight);
                const Rect rect{x, y, 1 + below(kWidth - x), 1 + below(std::min(24, kHeight - y))};
                const std::uint32_t colour = colours[below(3)];
                back.fill(rect, colour);
                fill_rect(expected, rect, colour);
            } else if (action < 7) {
                back.clear();
                expected.fill(0);
            } else {
                const bool differed = differing_pixels(shown, back.canvas) > 0;
                const Changes changes = back.present(shown);
                ASSERT_EQ(changes.count > 0, differed) << "step " << step;
                ASSERT_LE(changes.count, kMaxChanges);
                ASSERT_EQ(differing_pixels(shown, back.canvas), 0) << "step " << step;
            }
            ASSERT_EQ(differing_pixels(back.canvas, expected), 0) << "step " << step;
        }
    }
}

// More separate changes than a present lists still arrive: the last rectangle takes the rest.
TEST(Changes, ManySeparateChangesAllArrive) {
    Back back(64, 20 * (kMaxChanges + 4), PixelFormat::xrgb8888);
    Canvas shown(back.canvas.width(), back.canvas.height(), PixelFormat::xrgb8888);
    for (int i = 0; i < kMaxChanges + 4; ++i) {
        back.fill({i, 20 * i, 3, 2}, 0x00ffffff);
    }
    const Changes changes = back.present(shown);
    EXPECT_EQ(changes.count, kMaxChanges);
    EXPECT_EQ(differing_pixels(shown, back.canvas), 0);
}

// Text reports every pixel it changes, wherever it is cut off by the canvas's edges.
TEST(Changes, TextReportsEverythingItDraws) {
    ASSERT_TRUE(open_default_font());
    // "あいうえおHello" in Shift-JIS
    const std::string text = "\x82\xa0\x82\xa2\x82\xa4\x82\xa6\x82\xa8Hello";
    const int places[][2] = {{10, 10}, {-7, -5}, {-100, 30}, {120, 110}, {150, -12}, {0, 119}};
    for (const auto &place : places) {
        SCOPED_TRACE(testing::Message() << "at " << place[0] << ", " << place[1]);
        Canvas canvas(160, 120, PixelFormat::xrgb8888);
        Rect drawn;
        ASSERT_EQ(draw_string(canvas, place[0], place[1], text.c_str(), 0x00ffffff, &drawn), 0);
        int outside = 0, inside = 0;
        for (int y = 0; y < canvas.height(); ++y) {
            for (int x = 0; x < canvas.width(); ++x) {
                if (canvas.pixel(x, y) != 0) {
                    const bool in = x >= drawn.x && x < drawn.x + drawn.w && y >= drawn.y &&
                                    y < drawn.y + drawn.h;
                    (in ? inside : outside) += 1;
                }
            }
        }
        EXPECT_EQ(outside, 0);
        EXPECT_GE(drawn.x, 0);
        EXPECT_GE(drawn.y, 0);
        EXPECT_LE(drawn.x + drawn.w, canvas.width());
        EXPECT_LE(drawn.y + drawn.h, canvas.height());
        EXPECT_EQ(inside > 0, !drawn.empty());
    }
    release_font();
}

}  // namespace
}  // namespace kit
