// clock.cpp — the window's waits in a web page: the program sleeps through Asyncify, so the
// browser runs its own work, draws the canvas and delivers key events meanwhile.
#include <emscripten.h>

#include "internal.h"

namespace kit {

void sleep_until(SteadyClock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - SteadyClock::now())
                .count();
        if (left <= 0) {
            return;
        }
        // The browser's timers keep whole milliseconds; the last part rounds up.
        emscripten_sleep(static_cast<unsigned>((left + 999) / 1000));
    }
}

// The browser's timers are as precise as it lets them be.
PreciseTiming::PreciseTiming() = default;
PreciseTiming::~PreciseTiming() = default;

}  // namespace kit
