// window_sdl.cpp — the real window: SDL2 video without OpenGL, events, pause, paced present.
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "internal.h"

namespace kit {

namespace {

std::atomic<const char *> lost_because{nullptr};

// The pixels of a window whose display or window is gone, kept to the process's end: freeing
// them would send requests to a server that may be lost. Held here (volatile, so that the store
// stays), they are not a leak.
Framebuffer *volatile left_to_the_end = nullptr;

// Drivers that SDL may fall back to without any display behind them.
bool is_off_screen_driver(const char *driver) {
    return driver == nullptr || std::strcmp(driver, "dummy") == 0 ||
           std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "evdev") == 0;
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

constexpr int kEventsPerPump = 1024;

// The keys that toggle full screen on the desktop, as DirectInput codes: F11, and Alt+Enter.
constexpr int kF11 = 87;
constexpr int kLeftAlt = 56;
constexpr int kRightAlt = 184;
constexpr int kEnter = 28;
constexpr int kNumpadEnter = 156;

// Whether the keys ask to toggle full screen: F11 pressed, or Enter pressed while an Alt key is
// down (alt_down).
bool full_screen_asked(const TickKeys &keys, const KeyStates &alt_down) {
    return keys.pressed[kF11] || ((alt_down[kLeftAlt] || alt_down[kRightAlt]) &&
                                  (keys.pressed[kEnter] || keys.pressed[kNumpadEnter]));
}

// The whole factor the desktop's dots per inch ask for: 100 % is 1, 150 % and 200 % are 2.
int scale_for_dpi(double dpi) {
    const long scale = std::lround(dpi / 96);
    return static_cast<int>(std::clamp(scale, 1L, 8L));
}

// The largest factor up to scale at which a window of the frame's size fits the usable part of
// the window's display.
int fitting_scale(SDL_Window *window, int width, int height, int scale) {
    SDL_Rect usable{};
    const int display = SDL_GetWindowDisplayIndex(window);
    if (display < 0 || SDL_GetDisplayUsableBounds(display, &usable) != 0) {
        return 1;
    }
    while (scale > 1 && (width * scale > usable.w || height * scale > usable.h)) {
        --scale;
    }
    return scale;
}

// Where the frame goes on a surface and how large: the largest whole factor that fits, pixel for
// pixel, centred on black; in a surface smaller than the frame, at its top left, unscaled.
struct Layout {
    SDL_Point origin;
    int scale;
};

Layout layout(const SDL_Surface *surface, int width, int height) {
    const int scale = std::max(1, std::min(surface->w / width, surface->h / height));
    return {{std::max(0, (surface->w - width * scale) / 2),
             std::max(0, (surface->h - height * scale) / 2)},
            scale};
}

// SDL's window surface: where SDL keeps a framebuffer for the window (X11, Windows, the web).
class SdlSurface final : public Framebuffer {
  public:
    explicit SdlSurface(SDL_Window *window) : window_(window) {}

    SDL_Surface *pixels(bool &fresh) override {
        SDL_Surface *surface = SDL_GetWindowSurface(window_);
        // A new surface may lie where the old one did.
        fresh = surface != last_ || resized_;
        last_ = surface;
        resized_ = false;
        return surface;
    }

    bool show(const SDL_Rect *rects, int count) override {
        return SDL_UpdateWindowSurfaceRects(window_, rects, count) == 0;
    }

    // SDL makes a new surface.
    void resized() override { resized_ = true; }

    // The window surface still holds the last presented frame.
    void repaint() override { SDL_UpdateWindowSurface(window_); }

  private:
    SDL_Window *window_;
    SDL_Surface *last_ = nullptr;
    bool resized_ = false;
};

class SdlWindow final : public Backend {
  public:
    SdlWindow(std::unique_ptr<VideoSubsystem> video, WindowPtr window,
              std::unique_ptr<Framebuffer> framebuffer, PixelFormat format, int width, int height)
        : video_(std::move(video)),
          window_(std::move(window)),
          framebuffer_(std::move(framebuffer)),
          format_(format),
          width_(width),
          height_(height),
          unshown_(height),
          whole_(height) {
        whole_.add(Rect{0, 0, width, height});
    }

    WindowNews pump_events() override {
        SDL_Event event;
        for (;;) {
            // A bounded batch of events a call, with a quit seen between batches: a flood of
            // events costs a tick a little time, never the run its end.
            int handled = 0;
            while (handled < kEventsPerPump && window_ && !lost() && quit_request() == nullptr &&
                   SDL_PollEvent(&event)) {
                handle(event);
                ++handled;
            }
            if (lost()) {
                return WindowNews::lost;
            }
            if (!window_) {
                return WindowNews::closed;
            }
            if (quit_request() != nullptr) {
                return WindowNews::none;
            }
            if (repaint_) {
                framebuffer_->repaint();
                repaint_ = false;
            }
            if (focused_ && !minimised_) {
                break;
            }
            // Paused: no tick runs until the window is active again.
            if (handled < kEventsPerPump) {
                wait_for_window_events(250);
            }
        }
        pump_key_events();
        return WindowNews::none;
    }

    void follow_keys(const TickKeys &keys) override {
        if (!kFitsWindowToScreen) {
            follow_the_desktop(keys);
        }
    }

    bool present(const Canvas &back, const RowSpans &touched) override {
        if (!window_) {
            return false;
        }
        bool fresh = false;
        SDL_Surface *surface = framebuffer_->pixels(fresh);
        if (surface == nullptr) {
            // Kept for the next present that reaches the window; said once.
            unshown_.add(touched);
            if (!unshown_logged_ && window_lost() == nullptr) {
                log_line("window: a frame cannot be shown (%s)", SDL_GetError());
                unshown_logged_ = true;
            }
            return false;
        }
        const RowSpans *written = &touched;
        if (!unshown_.empty()) {
            unshown_.add(touched);
            written = &unshown_;
        }
        // The pixels hold the frame on show: only what differs from it goes into them and to the
        // window. Fresh pixels start black, as the window is until its first frame; once the
        // window has had a frame (fresh pixels: the window resized), they take the whole frame,
        // sent whole.
        const bool resized = fresh && frame_sent_;
        if (fresh) {
            SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
        }
        const Layout place = layout(surface, back.width(), back.height());
        note_view(place.scale);
        const Changes changes =
            update_shown(back, resized ? whole_ : *written, frame(surface, back, place));
        unshown_.clear();
        frame_sent_ = true;
        if (resized) {
            const SDL_Rect whole{0, 0, surface->w, surface->h};
            return framebuffer_->show(&whole, 1);
        }
        SDL_Rect rects[kMaxChanges];
        for (int i = 0; i < changes.count; ++i) {
            const Rect &rect = changes.rects[i];
            rects[i] = {place.origin.x + rect.x * place.scale,
                        place.origin.y + rect.y * place.scale, rect.w * place.scale,
                        rect.h * place.scale};
        }
        return changes.count == 0 || framebuffer_->show(rects, changes.count);
    }

    void sleep(long long microseconds) override {
        if (microseconds > 0) {
            sleep_until(SteadyClock::now() + std::chrono::microseconds(microseconds));
        }
    }

  private:
    Uint32 sdl_format() const {
        return format_ == PixelFormat::rgb565 ? SDL_PIXELFORMAT_RGB565 : SDL_PIXELFORMAT_RGB888;
    }

    // Copies rect of back to target, rows pitch bytes apart, in format; opaque where the format
    // has an alpha channel (the web's canvas), which SDL leaves at 0 coming from one without.
    void convert(const Canvas &back, const Rect &rect, std::uint8_t *target, int pitch,
                 Uint32 format) const {
        SDL_ConvertPixels(rect.w, rect.h, sdl_format(),
                          back.row(rect.y) + rect.x * bytes_per_pixel(format_), back.pitch(),
                          format, target, pitch);
        int bits = 0;
        Uint32 red = 0, green = 0, blue = 0, alpha = 0;
        if (!SDL_ISPIXELFORMAT_ALPHA(format) || SDL_BYTESPERPIXEL(format) != 4 ||
            !SDL_PixelFormatEnumToMasks(format, &bits, &red, &green, &blue, &alpha)) {
            return;
        }
        for (int y = 0; y < rect.h; ++y) {
            std::uint8_t *row = target + static_cast<std::ptrdiff_t>(y) * pitch;
            for (int x = 0; x < rect.w; ++x) {
                Uint32 pixel;
                std::memcpy(&pixel, row + x * 4, 4);
                pixel |= alpha;
                std::memcpy(row + x * 4, &pixel, 4);
            }
        }
    }

    // The part of the locked surface that shows the back buffer, as update_shown sees it.
    ShownFrame frame(SDL_Surface *surface, const Canvas &back, const Layout &place) const {
        const SDL_Point origin = place.origin;
        ShownFrame shown;
        shown.bytes_per_pixel = surface->format->BytesPerPixel;
        shown.pitch = surface->pitch;
        shown.pixels = static_cast<std::uint8_t *>(surface->pixels) + origin.y * surface->pitch +
                       origin.x * shown.bytes_per_pixel;
        shown.scale = place.scale;
        shown.width = std::min(back.width(), (surface->w - origin.x) / place.scale);
        shown.height = std::min(back.height(), (surface->h - origin.y) / place.scale);
        const Uint32 format = surface->format->format;
        if (format != sdl_format()) {
            shown.convert_row = [this, format](const Canvas &next, int x, int y, int count,
                                               std::uint8_t *row) {
                convert(next, Rect{x, y, count, 1}, row, count * SDL_BYTESPERPIXEL(format), format);
            };
        }
        return shown;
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
                repaint_ = true;
                break;
            case SDL_WINDOWEVENT_SIZE_CHANGED:
                // The next present copies the whole frame into new pixels.
                framebuffer_->resized();
                break;
            default:
                break;
        }
    }

    // Once the display or the window is gone, the window and SDL are left to the process's end:
    // destroying them would wait for answers from a lost server, or fail again.
    bool lost() {
        if (window_lost() == nullptr) {
            return false;
        }
        if (window_) {
            left_to_the_end = framebuffer_.release();
            static_cast<void>(window_.release());
            video_->running = false;
        }
        return true;
    }

    void close() {
        framebuffer_.reset();
        window_.reset();
    }

    // F11 or Alt+Enter, pressed, toggle the desktop's own full screen; a move to a screen of
    // another scale gives the window that screen's size, unless it fills its screen.
    void follow_the_desktop(const TickKeys &keys) {
        // Alt counts while down at this tick or the last: a quick Alt+Enter may let Alt go
        // between the two. Each press of F11 or Enter toggles once, however long it is held.
        KeyStates alt_down = keys.down;
        for (const int alt : {kLeftAlt, kRightAlt}) {
            alt_down[alt] = alt_down[alt] || last_down_[alt];
        }
        last_down_ = keys.down;
        if (full_screen_asked(keys, alt_down)) {
            const bool full = (SDL_GetWindowFlags(window_.get()) & SDL_WINDOW_FULLSCREEN) != 0;
            if (SDL_SetWindowFullscreen(window_.get(), full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP) !=
                0) {
                log_line("window: full screen cannot be %s (%s)", full ? "left" : "entered",
                         SDL_GetError());
            }
        }
        const double dpi = moved_to_dpi();
        const Uint32 filling = SDL_WINDOW_FULLSCREEN | SDL_WINDOW_MAXIMIZED;
        if (dpi > 0 && (SDL_GetWindowFlags(window_.get()) & filling) == 0) {
            const int scale = fitting_scale(window_.get(), width_, height_, scale_for_dpi(dpi));
            SDL_SetWindowSize(window_.get(), width_ * scale, height_ * scale);
        }
    }

    // Logs how the window is shown when its scale or full screen has changed: as the platform
    // shows it where it scales the window itself, else as the present places the frame.
    void note_view(int scale) {
        WindowView view;
        if (!window_view(view)) {
            view.scale = scale;
            view.full_screen = (SDL_GetWindowFlags(window_.get()) & SDL_WINDOW_FULLSCREEN) != 0;
        }
        if (std::abs(view.scale - view_.scale) < 0.005 && view.full_screen == view_.full_screen) {
            return;
        }
        view_ = view;
        log_line("window: shown at %.3gx%s", view.scale, view.full_screen ? ", full screen" : "");
    }

    PreciseTiming timing_;
    std::unique_ptr<VideoSubsystem> video_;
    WindowPtr window_;
    std::unique_ptr<Framebuffer> framebuffer_;  // goes before the window
    PixelFormat format_;
    int width_;  // the frame's size
    int height_;
    RowSpans unshown_;             // written, but not yet in a frame the window had
    RowSpans whole_;               // every pixel of the frame
    KeyStates last_down_{};        // the keys down at the last tick
    bool unshown_logged_ = false;  // a frame that could not be shown is in the log
    bool frame_sent_ = false;      // the window has had a frame
    bool repaint_ = false;         // the window asked for its frame again
    bool focused_ = true;
    bool minimised_ = false;
    WindowView view_;  // as last logged; at first as SDL made it
};

}  // namespace

void report_window_lost(const char *why) {
    const char *none = nullptr;
    lost_because.compare_exchange_strong(none, why);
}

const char *window_lost() {
    return lost_because;
}

std::unique_ptr<Backend> start_window(const DisplayName &display_name, const ScreenRequest &request,
                                      Screen &screen) {
    // The window's own framebuffer, never an OpenGL context behind it, whatever the environment
    // says: SDL would otherwise remake the window for OpenGL at the first present.
    SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_OVERRIDE);
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "0");
    SDL_SetHint(SDL_HINT_IME_SHOW_UI, "0");
    // The kit catches the quit signals itself, the same way with a window and without.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    const char *display = display_name.name.c_str();
    auto video = std::make_unique<VideoSubsystem>();
    errno = 0;
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        // SDL says only that no driver started; a lack of descriptors is the likelier cause, though
        // errno may no longer say so: SDL needs two connections to an X server, and one for each
        // library it loads.
        int error = errno;
        if (error != EMFILE && error != ENFILE) {
            error = descriptor_shortage(3);
        }
        report_failure("display %s cannot be opened (%s)", display,
                       error != 0 ? std::strerror(error) : SDL_GetError());
        return nullptr;
    }
    video->running = true;
    const char *driver = SDL_GetCurrentVideoDriver();
    if (is_off_screen_driver(driver)) {
        report_failure("display %s cannot be opened (SDL fell back to its %s driver)", display,
                       driver != nullptr ? driver : "no");
        return nullptr;
    }
    SDL_DisplayMode desktop{};
    if (SDL_GetDesktopDisplayMode(0, &desktop) != 0) {
        report_failure("display: cannot read its mode (%s)", SDL_GetError());
        return nullptr;
    }
    const Uint32 desktop_format = desktop.format;
    log_line("display: %s, %dx%d, %s pixels, %d Hz", driver, desktop.w, desktop.h,
             SDL_GetPixelFormatName(desktop_format), desktop.refresh_rate);
    if (!kFitsWindowToScreen && (desktop.w < request.width || desktop.h < request.height)) {
        report_failure("display: %dx%d is smaller than %dx%d", desktop.w, desktop.h, request.width,
                       request.height);
        return nullptr;
    }
    // The back buffer keeps 16 bits where the screen has no more, 8 bits a channel elsewhere;
    // the present converts to the window's own format, keeping the high bits.
    const bool true_colour =
        SDL_ISPIXELFORMAT_PACKED(desktop_format) && SDL_BITSPERPIXEL(desktop_format) >= 15;
    int depth = 0;
    if (true_colour) {
        screen.format =
            SDL_BITSPERPIXEL(desktop_format) <= 16 ? PixelFormat::rgb565 : PixelFormat::xrgb8888;
    } else if (use_8_bit_visual(depth)) {
        // Deeper than SDL can draw (30 bits): a window of 8 bits a channel on the same screen.
        screen.format = PixelFormat::xrgb8888;
    } else {
        report_failure("display: cannot draw on a screen of %s pixels (depth %d)",
                       SDL_GetPixelFormatName(desktop_format), depth);
        return nullptr;
    }
    // On the desktop the window may take any size (maximised, tiled, full screen): the frame
    // scales to it.
    const Uint32 flags = (request.windowed ? 0 : SDL_WINDOW_FULLSCREEN) | SDL_WINDOW_HIDDEN |
                         (kFitsWindowToScreen ? 0 : SDL_WINDOW_RESIZABLE);
    WindowPtr window(SDL_CreateWindow(program_name(), SDL_WINDOWPOS_CENTERED,
                                      SDL_WINDOWPOS_CENTERED, request.width, request.height,
                                      flags));
    if (!window) {
        report_failure("window: cannot create (%s)", SDL_GetError());
        return nullptr;
    }
    // Its first size is the frame's at the desktop's scale, as far as the screen holds it.
    int scale = 1;
    if (!kFitsWindowToScreen && request.windowed) {
        const double dpi = display_dpi(window.get());
        scale = fitting_scale(window.get(), request.width, request.height, scale_for_dpi(dpi));
        if (scale > 1) {
            SDL_SetWindowSize(window.get(), request.width * scale, request.height * scale);
            SDL_SetWindowPosition(window.get(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
        }
        if (dpi != 96) {
            log_line("window: the desktop's scale is %g dots an inch; opened at %dx", dpi, scale);
        }
    }
    show_window(window.get());
    std::unique_ptr<Framebuffer> framebuffer = own_framebuffer(window.get());
    if (!framebuffer) {
        framebuffer = std::make_unique<SdlSurface>(window.get());
    }
    // A window whose frame cannot be shown fails the start, rather than run unseen. Its pixels
    // hold the frame on show, black until the first present.
    bool fresh = false;
    SDL_Surface *pixels = framebuffer->pixels(fresh);
    if (pixels == nullptr) {
        report_failure("window: no pixels to show the frame in (%s)", SDL_GetError());
        return nullptr;
    }
    SDL_FillRect(pixels, nullptr, SDL_MapRGB(pixels->format, 0, 0, 0));
    SDL_StopTextInput();
    SDL_DisableScreenSaver();
    screen.refresh_rate = desktop.refresh_rate > 0 ? desktop.refresh_rate : 60;
    log_line("window: %s, %dx%d client area, presents at %d Hz", program_name(),
             request.width * scale, request.height * scale, screen.refresh_rate);
    return std::make_unique<SdlWindow>(std::move(video), std::move(window), std::move(framebuffer),
                                       screen.format, request.width, request.height);
}

}  // namespace kit
