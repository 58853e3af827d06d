// Each program's ticks against the real kit, headless: once its message is out, a whole pass of
// the frame loop (present, messages, keys, clear, tick work) allocates nothing on the heap.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "count_allocations.h"
#include "programs.h"
#include "test_support.h"

namespace {

constexpr int kTicks = 150;
constexpr int kSteadyFrom = 100;  // every message is typed out well before

std::uint64_t allocations_before[kTicks + 2];
int ticks_seen = 0;
const program_description *counted = nullptr;

void count_then_tick() {
    if (ticks_seen <= kTicks) {
        allocations_before[ticks_seen] = counted_allocations();
    }
    ++ticks_seen;
    counted->tick_work();
}

void *volatile sink = nullptr;

TEST(TickAllocations, NoneOnceTheMessageIsOut) {
    const std::uint64_t before = counted_allocations();
    sink = std::malloc(64);
    std::free(sink);
    ASSERT_GT(counted_allocations(), before) << "allocations are not being counted";

    const WorkDir dir;
    copy_box_picture(dir);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    setenv("KIT_HEADLESS", "1", 1);
    setenv("KIT_TICKS", std::to_string(kTicks).c_str(), 1);
    setenv("KIT_KEYS", "60@1", 1);  // F2, which message_select types; the others ignore it
    unsetenv("KIT_SAVE");

    const struct {
        const char *name;
        const program_description &program;
    } programs[] = {{"message_select", message_select},
                    {"message_window", message_window},
                    {"message_lines", message_lines},
                    {"message_prefix", message_prefix}};
    for (const auto &p : programs) {
        SCOPED_TRACE(p.name);
        counted = &p.program;
        ticks_seen = 0;
        program_description counting = p.program;
        counting.tick_work = count_then_tick;
        ASSERT_EQ(run_frame(counting), 0);
        ASSERT_EQ(ticks_seen, kTicks);

        // From one tick's work to the next's: the present, ProcessMessage, KeyState and the
        // clear between them too.
        for (int tick = kSteadyFrom; tick + 1 < kTicks; ++tick) {
            EXPECT_EQ(allocations_before[tick + 1] - allocations_before[tick], 0u)
                << "tick " << tick + 1;
        }
    }
}

}  // namespace
