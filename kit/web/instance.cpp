// instance.cpp — one running copy per origin: a Web Lock, which every tab of the site shares. The
// browser drops it when its tab closes or the program ends, however it ends.
#include <emscripten.h>

#include "internal.h"

namespace {

constexpr const char *kLockName = "message-kit-running";

// Takes the lock if no tab holds it: 1 taken, 0 held elsewhere, -1 no Web Locks in this browser
// (or not for this page: they need a secure context, which 127.0.0.1 is).
// clang-format off
EM_ASYNC_JS(int, take_page_lock, (const char *name), {
    if (!navigator.locks) {
        return -1;
    }
    return await new Promise((resolve) => {
        navigator.locks
            .request(UTF8ToString(name), {ifAvailable : true}, (lock) => {
                if (!lock) {
                    resolve(0);
                    return undefined;
                }
                resolve(1);
                // Held until release_page_lock.
                return new Promise((release) => { Module.kitReleaseLock = release; });
            })
            .catch(() => resolve(-1));
    });
});
// clang-format on

// clang-format off
EM_JS(void, release_page_lock, (), {
    if (Module.kitReleaseLock) {
        Module.kitReleaseLock();
        Module.kitReleaseLock = undefined;
    }
});
// clang-format on

}  // namespace

namespace kit {

Claim claim_instance(const DisplayName &, std::string &detail) {
    switch (take_page_lock(kLockName)) {
        case 1:
            return Claim::taken;
        case 0:
            detail = "in another tab of this site";
            return Claim::held;
        default:
            detail = "this browser has no Web Locks";
            return Claim::unavailable;
    }
}

void release_instance() {
    release_page_lock();
}

}  // namespace kit
