// message_prefix run headless: what its window shows, tick by tick.
#include <gtest/gtest.h>

#include "headless.h"

namespace {

// はろーhe
const char prefix[] =
    "\x82\xcd\x82\xeb\x81\x5b"
    "he";

// Only an exact 0xffffff counts, so any other shade is left out. The count serves to prove that an
// expected screen holds text.
int white_pixels(const kit::Canvas &canvas) {
    int count = 0;
    for (int y = 0; y < canvas.height(); ++y) {
        for (int x = 0; x < canvas.width(); ++x) {
            count += canvas.pixel(x, y) == 0xffffff;
        }
    }
    return count;
}

}  // namespace

TEST(HeadlessPrefix, ShowsTheFiveCharacterCutOnEveryTick) {
    WorkDir dir;
    ASSERT_EQ(run_headless(MESSAGE_PREFIX, dir, {"", "1,50", 50, 24}), 0);
    const kit::Canvas expected = screen_with_text(50, 100, prefix);
    // Without this guard, two blank screens would agree and the loop below would pass with no text
    // drawn.
    ASSERT_GT(white_pixels(expected), 100);
    // Tick 1 must already match the whole text, which a program typing one character per tick
    // would fail.
    for (int tick : {1, 50}) {
        const kit::Canvas frame = saved_frame(dir, tick);
        ASSERT_FALSE(frame.empty()) << "tick " << tick;
        EXPECT_EQ(differing_pixels(frame, expected), 0) << "tick " << tick;
    }
    EXPECT_NE(dir.read("Log.txt").find("shut down"), std::string::npos);
}

TEST(HeadlessPrefix, SixteenBitScreenShowsTheSameShape) {
    WorkDir dir;
    ASSERT_EQ(run_headless(MESSAGE_PREFIX, dir, {"", "3", 3, 16}), 0);
    // White survives 5-6-5 packing exactly, black too.
    EXPECT_EQ(differing_pixels(saved_frame(dir, 3), screen_with_text(50, 100, prefix)), 0);
}

TEST(HeadlessPrefix, EscapeEndsTheRunBeforeItsTickDraws) {
    WorkDir dir;
    // Key 1 is Escape, pressed on tick 3 of 10. Every tick is to be saved, so frame 2 must be the
    // last.
    ASSERT_EQ(run_headless(MESSAGE_PREFIX, dir, {"1@3", "all", 10, 24}), 0);
    EXPECT_FALSE(saved_frame(dir, 2).empty());
    EXPECT_TRUE(saved_frame(dir, 3).empty());
}
