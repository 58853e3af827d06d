// x11_connection.cpp — the X server going away under an open window. Xlib's own handlers end
// the process from inside whichever call met the dead connection; these only mark the
// connection lost, and the window ends the run at its next tick without touching it again.
#include <SDL.h>
#include <SDL_syswm.h>

#include <atomic>

#include "internal.h"

namespace kit {

namespace {

std::atomic<bool> lost{false};

int on_io_error(Display *) {
    lost = true;
    return 0;
}

// Returning, instead of exiting, leaves the display marked broken: later calls fail at once.
void on_io_error_exit(Display *, void *) {
    lost = true;
}

}  // namespace

void watch_connection(SDL_Window *window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
        return;
    }
    XSetIOErrorHandler(on_io_error);
    XSetIOErrorExitHandler(info.info.x11.display, on_io_error_exit, nullptr);
}

bool connection_lost() {
    return lost;
}

}  // namespace kit
