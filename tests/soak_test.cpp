// message_select headless for a long run of random key presses: it must end normally, still
// type as on its first ticks, and its peak memory after 200,000 ticks must be no more than
// after 1,000, measurement noise aside.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "headless.h"

namespace {

constexpr int kShortRun = 1000, kLongRun = 200000;

// Identical runs differ in peak resident memory by up to about 200 KiB, as the kernel maps
// file pages already cached around each fault. A leak of a single small allocation a tick
// comes to megabytes over the long run.
constexpr long kNoiseKib = 512;

// Each run ends with F2 pressed alone kTyped ticks before its end.
constexpr int kTyped = 51;

// F1, F2 (typed to its end) and F3 early, so that the short run meets every character too;
// then presses of those and of keys the program ignores, each held for 1 to 4 ticks, about one
// every 100 ticks, over the whole long run, but for the quiet end of each run.
std::string random_presses() {
    const int keys[] = {59, 60, 61, 30, 57, 28, 200, 203};
    std::mt19937 random(2024);
    std::uniform_int_distribution<int> key(0, 7), gap(20, 180), hold(0, 3);
    std::string script = "59@10,60@100-101,61@400";
    const auto quiet = [](int tick) {
        return (tick > kShortRun - kTyped - 10 && tick <= kShortRun) ||
               tick > kLongRun - kTyped - 10;
    };
    for (int tick = 500; tick < kLongRun; tick += gap(random)) {
        if (!quiet(tick)) {
            script += ',';
            script += std::to_string(keys[key(random)]);
            script += '@';
            script += std::to_string(tick);
            script += '-';
            script += std::to_string(tick + hold(random));
        }
    }
    for (const int end : {kShortRun, kLongRun}) {
        script += ",60@" + std::to_string(end - kTyped + 1);
    }
    return script;
}

TEST(Soak, PeakMemoryAfter200000TicksIsNoMoreThanAfter1000) {
    // What F2 shows kTyped ticks after it is pressed, in a run that has done nothing else.
    WorkDir fresh;
    copy_box_picture(fresh);
    const std::string typed = std::to_string(kTyped);
    ASSERT_EQ(run_headless(MESSAGE_SELECT, fresh, {"60@1", typed, kTyped, 24}), 0);
    const kit::Canvas expected = saved_frame(fresh, kTyped);
    ASSERT_FALSE(expected.empty());

    const std::string keys = random_presses();
    long peak_kib[2] = {};
    const int ticks[2] = {kShortRun, kLongRun};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(testing::Message() << ticks[i] << " ticks");
        WorkDir dir;
        copy_box_picture(dir);
        const HeadlessRun run{keys, std::to_string(ticks[i]), ticks[i], 24};
        RunExtras extras;
        extras.peak_kib = &peak_kib[i];
        ASSERT_EQ(run_headless(MESSAGE_SELECT, dir, run, extras), 0) << dir.read("Log.txt");
        EXPECT_EQ(differing_pixels(saved_frame(dir, ticks[i]), expected), 0);
        EXPECT_NE(dir.read("Log.txt").find("shut down"), std::string::npos);
    }
    std::printf("peak resident memory: %ld KiB after %d ticks, %ld KiB after %d ticks\n",
                peak_kib[0], kShortRun, peak_kib[1], kLongRun);
    EXPECT_LE(peak_kib[1], peak_kib[0] + kNoiseKib);
}

}  // namespace
