// window_system.cpp — what the window needs of X11 (or of Wayland, through wayland.cpp) beyond
// SDL: the display the environment names, a visual SDL can draw into, a black background until
// the first frame, a map that waits for the window manager as long as no quit is asked for, the
// keys, and surviving the connection failing under it.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/XKBlib.h>
#include <X11/Xproto.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "internal.h"
#include "wayland.h"

// Last: it defines min and max as macros. XESetWireToEvent, the hook on events as they are read.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace kit {

namespace {

Window watched = 0;
Display *watched_display = nullptr;  // the connection SDL made the window on
char protocol_error[160];

// Xlib ends the process once this returns, and SDL does not survive a handler that lets Xlib's
// calls fail instead (it reads what a failed request did not return). So a lost display ends the
// start as a failed one, or the run as a lost window ends it.
int on_io_error(Display *) {
    if (watched == 0) {
        report_failure("display: connection lost during start-up");
        close_log();
        std::_Exit(255);
    }
    end_run_at_once("display: connection lost");
}

// An error about the window itself means it is gone; any other is logged and passed over.
int on_protocol_error(Display *display, XErrorEvent *error) {
    char text[96];
    XGetErrorText(display, error->error_code, text, sizeof text);
    if (error->resourceid == watched && window_lost() == nullptr) {
        std::snprintf(protocol_error, sizeof protocol_error,
                      "window: gone (%s, request %d, from another client?)", text,
                      error->request_code);
        report_window_lost(protocol_error);
    } else if (error->resourceid != watched) {
        log_line("display: %s (request %d, resource 0x%lx); passed over", text, error->request_code,
                 error->resourceid);
    }
    return 0;
}

// The key events and the keymaps the server sends, told to the kit. Xlib calls these hooks as it
// reads each event off the connection, before the event is queued: the key events are kept from
// SDL, which would otherwise look through its whole queue for a repeat at every key release and
// so take quadratic time over a flood of them.
Bool (*pass_keymap)(Display *, XEvent *, xEvent *) = nullptr;

// The DirectInput code of a key by the X server's keycode, 0 for a key it has none for. An X
// server's keycode is the Linux input code plus 8. Linux numbers the main block of keys, Escape 1
// to F12 88, as the PC scan codes DirectInput uses; the keys an E0 prefix extends have codes of
// their own on each side.
int key_code_for(int keycode) {
    struct Pair {
        int linux_code, key_code;
    };
    static constexpr Pair extended[] = {
        {96, 0x9C},  {97, 0x9D},  {98, 0xB5},  {99, 0xB7},  {100, 0xB8}, {102, 0xC7}, {103, 0xC8},
        {104, 0xC9}, {105, 0xCB}, {106, 0xCD}, {107, 0xCF}, {108, 0xD0}, {109, 0xD1}, {110, 0xD2},
        {111, 0xD3}, {119, 0xC5}, {124, 0x7D}, {125, 0xDB}, {126, 0xDC}, {127, 0xDD},
    };
    const int linux_code = keycode - 8;
    if ((linux_code >= 1 && linux_code <= 83) || linux_code == 87 || linux_code == 88) {
        return linux_code;
    }
    for (const Pair &pair : extended) {
        if (pair.linux_code == linux_code) {
            return pair.key_code;
        }
    }
    return 0;
}

Bool on_key_event(Display *, XEvent *, xEvent *wire) {
    const int code = key_code_for(wire->u.u.detail);
    if (code != 0) {
        report_key(code, (wire->u.u.type & 0x7f) == KeyPress);
    }
    return False;  // nothing to queue
}

// Tells the keys of a keymap: bit k of the 32 bytes is keycode k. A key down when first seen
// counts as a press.
void take_keymap(const char *keymap) {
    for (int keycode = 8; keycode < 256; ++keycode) {
        const int code = key_code_for(keycode);
        if (code != 0) {
            report_key(code, (keymap[keycode / 8] & (1 << (keycode % 8))) != 0);
        }
    }
}

// The server's word on every key, after the window gains the focus.
Bool on_keymap(Display *display, XEvent *event, xEvent *wire) {
    char keymap[32] = {};
    std::memcpy(keymap + 1, reinterpret_cast<const xKeymapEvent *>(wire)->map, 31);
    take_keymap(keymap);
    return pass_keymap(display, event, wire);
}

// Whether SDL, trying its drivers as SDL_VIDEODRIVER lists them, else X11's before Wayland's,
// starts Wayland's: X11's starts wherever an X display is named.
bool wayland_comes_first(bool x11_named, bool wayland_named) {
    const char *drivers = std::getenv("SDL_VIDEODRIVER");
    if (drivers == nullptr || drivers[0] == '\0') {
        return !x11_named && wayland_named;
    }
    const std::string list = drivers;
    for (std::size_t start = 0; start <= list.size();) {
        const std::size_t end = std::min(list.find(',', start), list.size());
        const std::string driver = list.substr(start, end - start);
        if (SDL_strcasecmp(driver.c_str(), "x11") == 0 && x11_named) {
            return false;
        }
        if (SDL_strcasecmp(driver.c_str(), "wayland") == 0) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

std::unique_ptr<Display, int (*)(Display *)> open_display() {
    return {XOpenDisplay(nullptr), XCloseDisplay};
}

// The kit reads keys, never typed text. Without a session bus in the environment SDL would have
// libdbus fork dbus-launch to start one, for input methods and the screensaver; and libX11 would
// parse the locale's whole compose table for the input method. Neither is needed, and a user's
// own settings stand.
void keep_to_keys() {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
        // Where libdbus would look before starting a bus of its own.
        const char *runtime = std::getenv("XDG_RUNTIME_DIR");
        const std::string bus = runtime != nullptr ? std::string(runtime) + "/bus" : "";
        struct stat info {};
        const bool found = !bus.empty() && stat(bus.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
        setenv("DBUS_SESSION_BUS_ADDRESS", found ? ("unix:path=" + bus).c_str() : "disabled:", 0);
    }
    setenv("XCOMPOSEFILE", "/dev/null", 0);
    // libxkbcommon, for SDL on Wayland, reads XCOMPOSEFILE too: it parses no compose table either,
    // but would say so on standard error at every start.
    setenv("XKB_LOG_LEVEL", "critical", 0);
}

}  // namespace

bool open_window_system(DisplayName &display, std::string &reason) {
    keep_to_keys();
    XSetIOErrorHandler(on_io_error);
    const char *x11_display = std::getenv("DISPLAY");
    const char *wayland_display = std::getenv("WAYLAND_DISPLAY");
    const bool x11_named = x11_display != nullptr && x11_display[0] != '\0';
    const bool wayland_named = wayland_display != nullptr && wayland_display[0] != '\0';
    if (!x11_named && !wayland_named && std::getenv("SDL_VIDEODRIVER") == nullptr) {
        reason = "no display: DISPLAY is not set, so there is no screen for a window";
        return false;
    }
    // With only an X display named, SDL tries that and nothing else (SDL_VIDEODRIVER stands).
    if (x11_named && !wayland_named) {
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    }
    const bool on_wayland = wayland_comes_first(x11_named, wayland_named);
    const char *compositor = wayland_named ? wayland_display : "wayland-0";
    if (on_wayland && !compositor_can_have_window(compositor, reason)) {
        return false;
    }
    display.name = x11_named ? x11_display : on_wayland ? compositor : "of SDL_VIDEODRIVER";
    display.x_server = x11_named;
    return true;
}

bool use_8_bit_visual(int &depth) {
    depth = 0;
    const char *driver = SDL_GetCurrentVideoDriver();
    if (driver == nullptr || std::strcmp(driver, "x11") != 0) {
        return false;
    }
    const auto display = open_display();
    if (!display) {
        return false;
    }
    depth = DefaultDepth(display.get(), DefaultScreen(display.get()));
    if (depth <= 24) {
        return false;  // SDL draws these itself
    }
    XVisualInfo wanted{};
    wanted.screen = DefaultScreen(display.get());
    wanted.c_class = TrueColor;
    int count = 0;
    XVisualInfo *visuals =
        XGetVisualInfo(display.get(), VisualScreenMask | VisualClassMask, &wanted, &count);
    VisualID chosen = 0;
    int chosen_depth = 0;
    for (int i = 0; i < count; ++i) {
        const XVisualInfo &v = visuals[i];
        const bool eight_bits =
            v.red_mask == 0xff0000 && v.green_mask == 0xff00 && v.blue_mask == 0xff;
        // Depth 24 rather than 32, whose windows the server has to composite.
        if (eight_bits && (v.depth == 24 || (v.depth == 32 && chosen_depth != 24))) {
            chosen = v.visualid;
            chosen_depth = v.depth;
        }
    }
    if (visuals != nullptr) {
        XFree(visuals);
    }
    if (chosen == 0) {
        return false;
    }
    char id[32];
    std::snprintf(id, sizeof id, "%lu", static_cast<unsigned long>(chosen));
    SDL_SetHint(SDL_HINT_VIDEO_X11_WINDOW_VISUALID, id);
    log_line("display: drawing through visual 0x%lx, depth %d, 8 bits a channel",
             static_cast<unsigned long>(chosen), chosen_depth);
    return true;
}

// The window is shown at its own size, which the screen must hold; its pixels are the text.
const bool kFitsWindowToScreen = false;

// Xft.dpi from the X server's resources, the desktop's own word for its scale (GNOME, KDE and
// xrdb set it); 96 without it, and on Wayland.
double display_dpi(SDL_Window *window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) {
        return 96;
    }
    const char *resources = XResourceManagerString(info.info.x11.display);
    if (resources == nullptr) {
        return 96;
    }
    XrmInitialize();
    XrmDatabase database = XrmGetStringDatabase(resources);
    char *type = nullptr;
    XrmValue value{};
    double dpi = 96;
    if (XrmGetResource(database, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr != nullptr) {
        char *end = nullptr;
        const double read = std::strtod(value.addr, &end);
        if (end != value.addr && std::isfinite(read) && read > 0) {
            dpi = read;
        }
    }
    XrmDestroyDatabase(database);
    return dpi;
}

double moved_to_dpi() {
    return 0;
}

bool window_view(WindowView &) {
    return false;
}

void show_text(const ShownText *, std::size_t) {}

void pump_key_events() {
    pump_wayland_key_events();
}

// Not SDL_WaitEventTimeout on X11: whenever SDL queues an event during that wait, the close box's
// too, it wakes the wait by sending an event to the window from a second connection of its own.
// The kit destroys the window at once on the close box, and the server may come to that event
// after the window is gone: the BadWindow reaches SDL only as it closes that connection at the
// end, after it has put back Xlib's default handler, which exits with status 1. The window's own
// connection is waited on instead, so nothing is ever sent to the window.
void wait_for_window_events(int milliseconds) {
    if (watched_display == nullptr) {
        SDL_WaitEventTimeout(nullptr, milliseconds);
        return;
    }
    if (XEventsQueued(watched_display, QueuedAfterFlush) > 0) {
        return;
    }
    pollfd connection{ConnectionNumber(watched_display), POLLIN, 0};
    poll(&connection, 1, milliseconds);
}

namespace {

// The window's pixels on X11, put with XPutImage and only flushed: SDL's own framebuffer waits for
// the server's answer (XSync) after each update, which wakes the thread a second time each tick.
// The pixels go into the request as it is written, so the next present may change them at once.
class X11Pixels final : public Framebuffer {
  public:
    X11Pixels(SDL_Window *sdl_window, Display *display, Window window, Visual *visual, int depth,
              Uint32 format)
        : sdl_window_(sdl_window),
          display_(display),
          window_(window),
          visual_(visual),
          depth_(depth),
          format_(format),
          gc_(XCreateGC(display, window, 0, nullptr)) {}

    X11Pixels(const X11Pixels &) = delete;
    X11Pixels &operator=(const X11Pixels &) = delete;

    ~X11Pixels() override {
        drop_image();
        XFreeGC(display_, gc_);
    }

    SDL_Surface *pixels(bool &fresh) override {
        int width = 0;
        int height = 0;
        SDL_GetWindowSize(sdl_window_, &width, &height);
        fresh = !surface_ || surface_->w != width || surface_->h != height;
        if (!fresh) {
            return surface_.get();
        }
        drop_image();
        surface_.reset(
            SDL_CreateRGBSurfaceWithFormat(0, width, height, SDL_BITSPERPIXEL(format_), format_));
        if (!surface_) {
            return nullptr;
        }
        image_ = XCreateImage(display_, visual_, static_cast<unsigned>(depth_), ZPixmap, 0,
                              static_cast<char *>(surface_->pixels), static_cast<unsigned>(width),
                              static_cast<unsigned>(height), 32, surface_->pitch);
        if (image_ == nullptr) {
            surface_.reset();
            SDL_SetError("XCreateImage failed for %dx%d", width, height);
            return nullptr;
        }
        // The pixels are in this machine's order; Xlib swaps them for a server of the other.
        image_->byte_order = SDL_BYTEORDER == SDL_LIL_ENDIAN ? LSBFirst : MSBFirst;
        return surface_.get();
    }

    bool show(const SDL_Rect *rects, int count) override {
        if (image_ == nullptr) {
            return false;
        }
        for (int i = 0; i < count; ++i) {
            XPutImage(display_, window_, gc_, image_, rects[i].x, rects[i].y, rects[i].x,
                      rects[i].y, static_cast<unsigned>(rects[i].w),
                      static_cast<unsigned>(rects[i].h));
        }
        XFlush(display_);
        return true;
    }

    // The next pixels() finds the window's size.
    void resized() override {}

    void repaint() override {
        if (surface_) {
            const SDL_Rect whole{0, 0, surface_->w, surface_->h};
            show(&whole, 1);
        }
    }

  private:
    struct SurfaceDeleter {
        void operator()(SDL_Surface *surface) const { SDL_FreeSurface(surface); }
    };

    // The image borrows the surface's pixels: they are not its to free.
    void drop_image() {
        if (image_ != nullptr) {
            image_->data = nullptr;
            XDestroyImage(image_);
            image_ = nullptr;
        }
    }

    SDL_Window *sdl_window_;
    Display *display_;
    Window window_;
    Visual *visual_;
    int depth_;
    Uint32 format_;
    GC gc_;
    std::unique_ptr<SDL_Surface, SurfaceDeleter> surface_;
    XImage *image_ = nullptr;
};

// The SDL pixel format of a visual's pixels as XPutImage takes them, or 0 for one it has none for.
Uint32 format_of(Display *display, const Visual *visual, int depth) {
    int count = 0;
    XPixmapFormatValues *formats = XListPixmapFormats(display, &count);
    int bits = 0;
    for (int i = 0; i < count; ++i) {
        if (formats[i].depth == depth) {
            bits = formats[i].bits_per_pixel;
        }
    }
    if (formats != nullptr) {
        XFree(formats);
    }
    if (bits != 16 && bits != 32) {
        return SDL_PIXELFORMAT_UNKNOWN;
    }
    return SDL_MasksToPixelFormatEnum(bits, static_cast<Uint32>(visual->red_mask),
                                      static_cast<Uint32>(visual->green_mask),
                                      static_cast<Uint32>(visual->blue_mask), 0);
}

// Maps the window and waits until the server has mapped it: at once without a window manager,
// whenever the manager does with one. SDL_ShowWindow waits the same way, but without end and deaf
// to a quit request, while a manager may hold the map back as long as it likes (the window put on
// a desktop not shown, or a request it missed), as it may keep a paused window hidden. Whether the
// window was mapped; false when a quit was asked for first.
bool map_and_wait(Display *display, Window window) {
    XMapRaised(display, window);
    const auto say_at = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    bool said = false;
    XEvent event;
    // SDL has the window's structure events sent to it, MapNotify among them.
    while (XCheckTypedWindowEvent(display, window, MapNotify, &event) == False) {
        if (quit_request() != nullptr) {
            return false;
        }
        if (!said && std::chrono::steady_clock::now() >= say_at) {
            log_line("window: waiting for the window manager to show it");
            said = true;
        }
        pollfd connection{ConnectionNumber(display), POLLIN, 0};
        poll(&connection, 1, 250);
    }
    return true;
}

}  // namespace

// On Wayland the kit's own shared-memory buffers; on X11 pixels put without waiting for the
// server; SDL's window surface for a visual they have no format for.
std::unique_ptr<Framebuffer> own_framebuffer(SDL_Window *window) {
    if (std::unique_ptr<Framebuffer> wayland = wayland_framebuffer(window)) {
        return wayland;
    }
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
        return nullptr;
    }
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(info.info.x11.display, info.info.x11.window, &attributes) == 0) {
        return nullptr;
    }
    const Uint32 format = format_of(info.info.x11.display, attributes.visual, attributes.depth);
    if (format == SDL_PIXELFORMAT_UNKNOWN) {
        return nullptr;
    }
    return std::make_unique<X11Pixels>(window, info.info.x11.display, info.info.x11.window,
                                       attributes.visual, attributes.depth, format);
}

void show_window(SDL_Window *window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
        SDL_ShowWindow(window);
        return;
    }
    Display *display = info.info.x11.display;
    // Until the first frame is shown, the server paints the window black by itself.
    XSetWindowBackground(display, info.info.x11.window, 0);
    if (map_and_wait(display, info.info.x11.window)) {
        // Mapped already, so SDL does not wait for it again.
        SDL_ShowWindow(window);
    }
    // From here a lost connection or window ends the run, no longer the start.
    watched = info.info.x11.window;
    watched_display = display;
    XSetErrorHandler(on_protocol_error);
    // A key already down when the window appears counts until it goes up.
    char keymap[32];
    XQueryKeymap(display, keymap);
    take_keymap(keymap);
    // A key held down repeats as presses alone, not as a release and a press each time.
    XkbSetDetectableAutoRepeat(display, True, nullptr);
    XESetWireToEvent(display, KeyPress, on_key_event);
    XESetWireToEvent(display, KeyRelease, on_key_event);
    pass_keymap = XESetWireToEvent(display, KeymapNotify, on_keymap);
}

int key_code_for_linux_code(int linux_code) {
    return key_code_for(linux_code + 8);
}

}  // namespace kit
