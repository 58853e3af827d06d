// clock.cpp — the window's waits on POSIX systems: an absolute sleep on the monotonic clock,
// which std::chrono::steady_clock reads too.
#include <time.h>

#include <cerrno>

#include "internal.h"

namespace kit {

void sleep_until(SteadyClock::time_point deadline) {
    const auto since_epoch =
        std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
    const timespec t{static_cast<time_t>(since_epoch / 1000000000),
                     static_cast<long>(since_epoch % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
}

// Timers keep to well under a millisecond already.
PreciseTiming::PreciseTiming() = default;
PreciseTiming::~PreciseTiming() = default;

}  // namespace kit
