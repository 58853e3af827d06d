// clock.cpp — the window's waits on Windows: Sleep, with the system timer raised to
// 1 ms for the run; at its default of 15.6 ms, a tick of 100 ms would come up to 15 ms late.
#include <windows.h>
// After windows.h, whose types it uses.
#include <mmsystem.h>

#include <algorithm>

#include "internal.h"

namespace kit {

void sleep_until(SteadyClock::time_point deadline) {
    for (;;) {
        const SteadyClock::duration left = deadline - SteadyClock::now();
        if (left <= SteadyClock::duration::zero()) {
            return;
        }
        // Rounded up; a Sleep that returns a little early goes round again.
        const long long milliseconds = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        Sleep(static_cast<DWORD>(std::min<long long>(milliseconds, 1000000)));
    }
}

PreciseTiming::PreciseTiming() {
    TIMECAPS caps{};
    const UINT period = timeGetDevCaps(&caps, sizeof caps) == MMSYSERR_NOERROR
                            ? std::max<UINT>(caps.wPeriodMin, 1)
                            : 1;
    if (timeBeginPeriod(period) == TIMERR_NOERROR) {
        period_ = period;
        log_line("clock: timer resolution raised to %u ms for the run", period);
    } else {
        log_line("clock: the timer resolution cannot be raised; waits may be up to 16 ms late");
    }
}

PreciseTiming::~PreciseTiming() {
    if (period_ != 0) {
        timeEndPeriod(period_);
    }
}

}  // namespace kit
