// window_sdl.cpp — the real window: SDL2 video without OpenGL, events, pause, paced present.
#include <SDL.h>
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
          refresh_period_(1000000000LL / refresh_rate),
          epoch_(now()) {}

    ~SdlWindow() override {
        window_.reset();
        release_instance();
    }

    PixelFormat format() const override { return format_; }

    int process_messages() override {
        SDL_Event event;
        for (;;) {
            while (window_ && SDL_PollEvent(&event)) {
                handle(event);
            }
            if (!window_) {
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
        SDL_PumpEvents();
        return SDL_GetKeyboardState(nullptr)[scancode] != 0;
    }

    void present(const Canvas &back, bool paced) override {
        if (paced) {
            // With no vertical blank to wait for, wait for the next boundary of the refresh period.
            const Clock elapsed = now() - epoch_;
            sleep_until(epoch_ + (elapsed / refresh_period_ + 1) * refresh_period_);
        }
        if (!window_) {
            return;
        }
        SDL_Surface *surface = SDL_GetWindowSurface(window_.get());
        if (surface == nullptr) {
            return;
        }
        copy_to(surface, back);
        SDL_UpdateWindowSurface(window_.get());
    }

    void sleep(int milliseconds) override {
        if (milliseconds > 0) {
            sleep_until(now() + milliseconds * 1000000LL);
        }
    }

  private:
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
            default:
                break;
        }
    }

    void close() {
        if (window_) {
            log_line("window closed");
            window_.reset();
        }
    }

    void copy_to(SDL_Surface *surface, const Canvas &back) {
        const Uint32 back_format =
            format_ == PixelFormat::rgb565 ? SDL_PIXELFORMAT_RGB565 : SDL_PIXELFORMAT_RGB888;
        // Full screen may give a larger surface: the picture sits in its middle.
        const int width = std::min(back.width(), surface->w);
        const int height = std::min(back.height(), surface->h);
        const int left = (surface->w - width) / 2;
        const int top = (surface->h - height) / 2;
        if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) {
            return;
        }
        auto *target = static_cast<std::uint8_t *>(surface->pixels) + top * surface->pitch +
                       left * surface->format->BytesPerPixel;
        SDL_ConvertPixels(width, height, back_format, back.row(0), back.pitch(),
                          surface->format->format, target, surface->pitch);
        if (SDL_MUSTLOCK(surface)) {
            SDL_UnlockSurface(surface);
        }
    }

    std::unique_ptr<VideoSubsystem> video_;
    WindowPtr window_;
    PixelFormat format_;
    Clock refresh_period_;
    Clock epoch_;
    bool focused_ = true;
    bool minimised_ = false;
};

}  // namespace

std::unique_ptr<Backend> start_window(const ScreenRequest &request) {
    // The window's own framebuffer, never an OpenGL context behind it.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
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
    const Uint32 flags = request.windowed ? 0 : SDL_WINDOW_FULLSCREEN;
    WindowPtr window(SDL_CreateWindow(program_invocation_short_name, SDL_WINDOWPOS_CENTERED,
                                      SDL_WINDOWPOS_CENTERED, request.width, request.height,
                                      flags));
    if (!window) {
        log_line("window: cannot create (%s)", SDL_GetError());
        release_instance();
        return nullptr;
    }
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
