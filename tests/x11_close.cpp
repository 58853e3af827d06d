// x11_close — what another X client can do to a window:
//   x11_close WINDOW_ID           asks it to close, as its close box would
//   x11_close destroy WINDOW_ID   destroys it outright
//   x11_close flood WINDOW_ID N   sends it N presses and releases of a key (F5) at once
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// Key events as a window's client reads them, sent all at once.
int flood(Display *display, Window window, long count) {
    XEvent event{};
    event.xkey.display = display;
    event.xkey.window = window;
    event.xkey.root = DefaultRootWindow(display);
    event.xkey.keycode = 8 + 63;  // F5
    event.xkey.same_screen = True;
    for (long i = 0; i < count; ++i) {
        for (const int type : {KeyPress, KeyRelease}) {
            event.xkey.type = type;
            event.xkey.time = static_cast<Time>(i * 2 + (type == KeyRelease));
            XSendEvent(display, window, False, KeyPressMask | KeyReleaseMask, &event);
        }
    }
    XSync(display, False);
    XCloseDisplay(display);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    const bool destroy = argc == 3 && std::strcmp(argv[1], "destroy") == 0;
    const bool flooding = argc == 4 && std::strcmp(argv[1], "flood") == 0;
    if (argc != 2 && !destroy && !flooding) {
        std::fprintf(stderr, "usage: x11_close [destroy] WINDOW_ID | flood WINDOW_ID N\n");
        return 2;
    }
    Display *display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "x11_close: cannot open the display\n");
        return 1;
    }
    if (flooding) {
        return flood(display, std::strtoul(argv[2], nullptr, 0), std::strtol(argv[3], nullptr, 0));
    }
    const Window window = std::strtoul(argv[argc - 1], nullptr, 0);
    if (destroy) {
        XDestroyWindow(display, window);
        // Round trip: the window is gone before this tool says so.
        XSync(display, False);
        XCloseDisplay(display);
        return 0;
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const Status sent = XSendEvent(display, window, False, NoEventMask, &event);
    XCloseDisplay(display);
    return sent != 0 ? 0 : 1;
}
