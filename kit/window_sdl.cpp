// window_sdl.cpp — the real window: SDL2 video without OpenGL, events, pause, paced present.
#include <SDL.h>
#include <SDL_syswm.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "internal.h"

namespace kit {

namespace {

using Clock = std::int64_t;  // nanoseconds on CLOCK_MONOTONIC

Clock now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<Clock>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void sleep_until(Clock deadline) {
    const timespec t{static_cast<time_t>(deadline / 1000000000),
                     static_cast<long>(deadline % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
}

// Drivers that SDL may fall back to without any display behind them.
bool is_off_screen_driver(const char *driver) {
    return driver == nullptr || std::strcmp(driver, "dummy") == 0 ||
           std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "evdev") == 0;
}

// The display a copy runs on, for the single-instance mark: ":1.0" and ":1" are one display.
std::string display_name(const char *driver) {
    const char *name =
        std::getenv(std::strcmp(driver, "wayland") == 0 ? "WAYLAND_DISPLAY" : "DISPLAY");
    std::string display = name != nullptr ? name : "";
    const std::size_t colon = display.rfind(':');
    const std::size_t dot = display.find('.', colon == std::string::npos ? 0 : colon);
    if (dot != std::string::npos) {
        display.erase(dot);
    }
    return std::string(driver) + display;
}

struct WindowDeleter {
    void operator()(SDL_Window *window) const { SDL_DestroyWindow(window); }
};
using WindowPtr = std::unique_ptr<SDL_Window, WindowDeleter>;

// Owns SDL's video subsystem for the lifetime of the backend.
struct VideoSubsystem {
    VideoSubsystem() = default;
    VideoSubsystem(const VideoSubsystem &) = delete;
    VideoSubsystem &operator=(const VideoSubsystem &) = delete;
    ~VideoSubsystem() {
        if (running) {
            SDL_EnableScreenSaver();
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
            SDL_Quit();
        }
    }
    bool running = false;
};

class SdlWindow final : public Backend {
  public:
    SdlWindow(std::unique_ptr<VideoSubsystem> video, WindowPtr window, PixelFormat format,
              int refresh_rate)
        : video_(std::move(video)),
          window_(std::move(window)),
          format_(format),
          refresh_period_(1000000000LL / refresh_rate) {}

    ~SdlWindow() override {
        window_.reset();
        release_instance();
    }

    PixelFormat format() const override { return format_; }

    int process_messages() override {
        SDL_Event event;
        for (;;) {
            while (window_ && !lost() && SDL_PollEvent(&event)) {
                handle(event);
            }
            pumped_ = now();
            if (!window_ || lost()) {
                return -1;
            }
            if (focused_ && !minimised_) {
                return 0;
            }
            // Paused: no tick runs until the window is active again.
            if (SDL_WaitEventTimeout(&event, 250)) {
                handle(event);
            }
        }
    }

    bool key_down(int key_code) override {
        const int scancode = sdl_scancode_for(key_code);
        if (!window_ || scancode == SDL_SCANCODE_UNKNOWN) {
            return false;
        }
        // Events pumped within the last millisecond, as ProcessMessage's are for the keys a
        // tick reads, are current enough.
        const Clock t = now();
        if (t - pumped_ > 1000000) {
            SDL_PumpEvents();
            pumped_ = t;
        }
        return SDL_GetKeyboardState(nullptr)[scancode] != 0;
    }

    void present(const Canvas &back, const RowSpans &touched, const RowSpans &ink,
                 bool paced) override {
        if (paced) {
            wait_for_vertical_blank();
        }
        if (!window_) {
            return;
        }
        SDL_Surface *surface = SDL_GetWindowSurface(window_.get());
        if (surface == nullptr) {
            return;
        }
        // The window surface keeps the frame last shown: only what differs from it is uploaded.
        // A new surface, or one in another format, takes a full copy.
        const bool same_format = surface->format->format == sdl_format() &&
                                 surface->w >= back.width() && surface->h >= back.height();
        if (surface != shown_ || !same_format) {
            shown_ = copy_to(surface, back, ink) && same_format ? surface : nullptr;
            SDL_UpdateWindowSurface(window_.get());
            return;
        }
        if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) {
            return;
        }
        const int left = (surface->w - back.width()) / 2;
        const int top = (surface->h - back.height()) / 2;
        const FrameView frame{static_cast<std::uint8_t *>(surface->pixels) + top * surface->pitch +
                                  left * surface->format->BytesPerPixel,
                              surface->pitch};
        const Changes changes = find_changes(back, frame, touched);
        copy_changes(back, frame, changes);
        if (SDL_MUSTLOCK(surface)) {
            SDL_UnlockSurface(surface);
        }
        if (changes.count == 0) {
            return;
        }
        SDL_Rect rects[kMaxChanges];
        for (int i = 0; i < changes.count; ++i) {
            const Rect &rect = changes.rects[i];
            rects[i] = {rect.x + left, rect.y + top, rect.w, rect.h};
        }
        SDL_UpdateWindowSurfaceRects(window_.get(), rects, changes.count);
    }

    void sleep(long long microseconds) override {
        if (microseconds > 0) {
            sleep_until(now() + microseconds * 1000);
        }
    }

  private:
    // With no vertical blank to wait for, waits for the next boundary of the refresh period,
    // whose phase the first frame presented sets.
    void wait_for_vertical_blank() {
        const Clock t = now();
        if (epoch_ == 0) {
            epoch_ = t;
            return;
        }
        sleep_until(epoch_ + ((t - epoch_) / refresh_period_ + 1) * refresh_period_);
    }

    Uint32 sdl_format() const {
        return format_ == PixelFormat::rgb565 ? SDL_PIXELFORMAT_RGB565 : SDL_PIXELFORMAT_RGB888;
    }

    void handle(const SDL_Event &event) {
        if (event.type == SDL_QUIT) {
            close();
            return;
        }
        if (event.type != SDL_WINDOWEVENT) {
            return;
        }
        switch (event.window.event) {
            case SDL_WINDOWEVENT_CLOSE:
                close();
                break;
            case SDL_WINDOWEVENT_FOCUS_LOST:
                focused_ = false;
                break;
            case SDL_WINDOWEVENT_FOCUS_GAINED:
                focused_ = true;
                break;
            case SDL_WINDOWEVENT_MINIMIZED:
                minimised_ = true;
                break;
            case SDL_WINDOWEVENT_RESTORED:
            case SDL_WINDOWEVENT_SHOWN:
                minimised_ = false;
                break;
            case SDL_WINDOWEVENT_EXPOSED:
                // The window surface still holds the last presented frame.
                SDL_UpdateWindowSurface(window_.get());
                break;
            case SDL_WINDOWEVENT_SIZE_CHANGED:
                // SDL makes a new surface; the next present copies the whole frame into it.
                shown_ = nullptr;
                break;
            default:
                break;
        }
    }

    // Once the display is gone, the window and SDL are left to the process's end: destroying
    // them would wait for answers from the lost server.
    bool lost() {
        if (window_ && connection_lost()) {
            log_line("display: connection lost; the run ends");
            static_cast<void>(window_.release());
            video_->running = false;
        }
        return !window_;
    }

    void close() {
        if (window_) {
            log_line("window closed");
            window_.reset();
        }
    }

    // The whole back buffer, converted to the surface's format: black, then what ink marks
    // as drawn, so the rest of the back buffer is never read. False when it cannot be locked.
    bool copy_to(SDL_Surface *surface, const Canvas &back, const RowSpans &ink) {
        SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
        // Full screen may give a larger surface: the picture sits in its middle.
        const int width = std::min(back.width(), surface->w);
        const int height = std::min(back.height(), surface->h);
        const int left = (surface->w - width) / 2;
        const int top = (surface->h - height) / 2;
        if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) {
            return false;
        }
        const int bpp = surface->format->BytesPerPixel;
        ink.for_each([&](int y, int from, int to) {
            to = std::min(to, width);
            if (y >= height || from >= to) {
                return;
            }
            auto *target = static_cast<std::uint8_t *>(surface->pixels) +
                           (top + y) * surface->pitch + (left + from) * bpp;
            SDL_ConvertPixels(to - from, 1, sdl_format(),
                              back.row(y) + from * bytes_per_pixel(format_), back.pitch(),
                              surface->format->format, target, surface->pitch);
        });
        if (SDL_MUSTLOCK(surface)) {
            SDL_UnlockSurface(surface);
        }
        return true;
    }

    std::unique_ptr<VideoSubsystem> video_;
    WindowPtr window_;
    PixelFormat format_;
    Clock refresh_period_;
    Clock epoch_ = 0;               // a boundary of the refresh period; 0 until the first frame
    SDL_Surface *shown_ = nullptr;  // the surface holding the frame last shown, in our format
    Clock pumped_ = 0;              // when events were last pumped
    bool focused_ = true;
    bool minimised_ = false;
};

// The kit reads keys, never typed text. Without a session bus in the environment SDL would have
// libdbus fork dbus-launch to start one, for input methods and the screensaver; and libX11 would
// parse the locale's whole compose table for the input method. Neither is needed, and a user's
// own settings stand.
void skip_text_input_setup() {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
        // Where libdbus would look before starting a bus of its own.
        const char *runtime = std::getenv("XDG_RUNTIME_DIR");
        const std::string bus = runtime != nullptr ? std::string(runtime) + "/bus" : "";
        struct stat info {};
        const bool found = !bus.empty() && stat(bus.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
        setenv("DBUS_SESSION_BUS_ADDRESS", found ? ("unix:path=" + bus).c_str() : "disabled:", 0);
    }
    setenv("XCOMPOSEFILE", "/dev/null", 0);
}

// Until the first frame is shown, the server paints the window black by itself.
void paint_background_black(SDL_Window *window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
        return;
    }
    Display *display = info.info.x11.display;
    XSetWindowBackground(display, info.info.x11.window,
                         BlackPixel(display, DefaultScreen(display)));
}

}  // namespace

std::unique_ptr<Backend> start_window(const ScreenRequest &request) {
    skip_text_input_setup();
    // The window's own framebuffer, never an OpenGL context behind it, whatever the environment
    // says: SDL would otherwise remake the window for OpenGL at the first present.
    SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_OVERRIDE);
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "0");
    SDL_SetHint(SDL_HINT_IME_SHOW_UI, "0");
    auto video = std::make_unique<VideoSubsystem>();
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        log_line("display: cannot open (%s)", SDL_GetError());
        return nullptr;
    }
    video->running = true;
    const char *driver = SDL_GetCurrentVideoDriver();
    if (is_off_screen_driver(driver)) {
        log_line("display: none (video driver %s)", driver != nullptr ? driver : "none");
        return nullptr;
    }
    SDL_DisplayMode desktop{};
    if (SDL_GetDesktopDisplayMode(0, &desktop) != 0) {
        log_line("display: cannot read its mode (%s)", SDL_GetError());
        return nullptr;
    }
    const int bits = SDL_BITSPERPIXEL(desktop.format);
    const int bytes = SDL_BYTESPERPIXEL(desktop.format);
    log_line("display: %s, %dx%d, %d bits in %d bytes, %d Hz", driver, desktop.w, desktop.h, bits,
             bytes, desktop.refresh_rate);
    if (desktop.w < request.width || desktop.h < request.height) {
        log_line("display: smaller than %dx%d", request.width, request.height);
        return nullptr;
    }
    PixelFormat format;
    if (bytes == 2 && bits == 16) {
        format = PixelFormat::rgb565;
    } else if (bytes == 4 && bits == 24) {
        format = PixelFormat::xrgb8888;
    } else {
        log_line("display: %d-bit pixels in %d bytes are not supported", bits, bytes);
        return nullptr;
    }
    if (!claim_instance(display_name(driver).c_str())) {
        return nullptr;
    }
    const Uint32 flags = (request.windowed ? 0 : SDL_WINDOW_FULLSCREEN) | SDL_WINDOW_HIDDEN;
    WindowPtr window(SDL_CreateWindow(program_invocation_short_name, SDL_WINDOWPOS_CENTERED,
                                      SDL_WINDOWPOS_CENTERED, request.width, request.height,
                                      flags));
    if (!window) {
        log_line("window: cannot create (%s)", SDL_GetError());
        release_instance();
        return nullptr;
    }
    paint_background_black(window.get());
    SDL_ShowWindow(window.get());
    watch_connection(window.get());
    SDL_StopTextInput();
    SDL_DisableScreenSaver();
    const int refresh = desktop.refresh_rate > 0 ? desktop.refresh_rate : 60;
    log_line("window: %s, %dx%d client area, presents at %d Hz", program_invocation_short_name,
             request.width, request.height, refresh);
    auto backend =
        std::make_unique<SdlWindow>(std::move(video), std::move(window), format, refresh);
    return backend;
}

}  // namespace kit
