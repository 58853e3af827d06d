// x11_close — what another X client can do to a window:
//   x11_close WINDOW_ID           asks it to close, as its close box would
//   x11_close destroy WINDOW_ID   destroys it outright
//   x11_close flood WINDOW_ID N   sends it N presses and releases of a key (F5) at once
//   x11_close drawn WINDOW_ID S   says "watching" once it watches the window, then ends with 0 at
//                                 the next drawing into it, or with 1 after S seconds without one
//   x11_close withhold            takes the window manager's part and withholds every map: says
//                                 "managing" once it has the part, and "withheld" at the first
//                                 map it holds back; at a line on standard input, or its end, it
//                                 maps what it held back and ends, giving the part up
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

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

// Waits for the window's next drawing, as the X server's DAMAGE extension reports it.
int drawn(Display *display, Window window, double seconds) {
    int event_base = 0, error_base = 0;
    if (!XDamageQueryExtension(display, &event_base, &error_base)) {
        std::fprintf(stderr, "x11_close: the X server has no DAMAGE extension\n");
        return 1;
    }
    XDamageCreate(display, window, XDamageReportNonEmpty);
    XSync(display, False);
    std::printf("watching\n");
    std::fflush(stdout);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == event_base + XDamageNotify) {
                return 0;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return 1;
        }
        pollfd connection{ConnectionNumber(display), POLLIN, 0};
        poll(&connection, 1, static_cast<int>(left.count()));
    }
}

// A window manager that maps nothing until told to.
int withhold(Display *display) {
    XSelectInput(display, DefaultRootWindow(display), SubstructureRedirectMask);
    // Another window manager would make this fail, and Xlib end the tool.
    XSync(display, False);
    std::printf("managing\n");
    std::fflush(stdout);
    std::vector<Window> held;
    pollfd inputs[2] = {{ConnectionNumber(display), POLLIN, 0}, {0, POLLIN, 0}};
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapRequest) {
                if (held.empty()) {
                    std::printf("withheld\n");
                    std::fflush(stdout);
                }
                held.push_back(event.xmaprequest.window);
            }
        }
        poll(inputs, 2, -1);
        if (inputs[1].revents != 0) {
            break;
        }
    }
    for (const Window window : held) {
        XMapWindow(display, window);
    }
    XSync(display, False);
    XCloseDisplay(display);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    const bool destroy = argc == 3 && std::strcmp(argv[1], "destroy") == 0;
    const bool flooding = argc == 4 && std::strcmp(argv[1], "flood") == 0;
    const bool watching = argc == 4 && std::strcmp(argv[1], "drawn") == 0;
    const bool withholding = argc == 2 && std::strcmp(argv[1], "withhold") == 0;
    if (argc != 2 && !destroy && !flooding && !watching) {
        std::fprintf(stderr,
                     "usage: x11_close [destroy] WINDOW_ID | flood WINDOW_ID N | "
                     "drawn WINDOW_ID S | withhold\n");
        return 2;
    }
    Display *display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "x11_close: cannot open the display\n");
        return 1;
    }
    if (withholding) {
        return withhold(display);
    }
    if (watching) {
        return drawn(display, std::strtoul(argv[2], nullptr, 0), std::strtod(argv[3], nullptr));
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
