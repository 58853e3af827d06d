// wayland.cpp — the window on a Wayland compositor, beside SDL's Wayland driver. SDL 2.26 gives a
// window there no framebuffer of its own (its window surface would draw through an OpenGL
// renderer), so the kit shows the frame from buffers of shared memory it attaches to SDL's
// wl_surface, and reads the keys from a wl_keyboard of its own, by Linux input code as on X11.
// The kit's objects live on an event queue of their own: SDL reads the connection as it pumps its
// events, and the kit handles what came for it when it reads the keys or shows a frame.
#include "wayland.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "internal.h"
#include "posix/file_descriptor.h"

namespace kit {

namespace {

// What a compositor offers, counted from its globals.
struct Offers {
    int outputs = 0;
    int seats = 0;
};

void count_global(void *data, wl_registry *, std::uint32_t, const char *interface, std::uint32_t) {
    auto *offers = static_cast<Offers *>(data);
    if (std::strcmp(interface, wl_output_interface.name) == 0) {
        ++offers->outputs;
    } else if (std::strcmp(interface, wl_seat_interface.name) == 0) {
        ++offers->seats;
    }
}

void pass_over_global_removal(void *, wl_registry *, std::uint32_t) {}

const wl_registry_listener kCountGlobals = {count_global, pass_over_global_removal};

// The buffers a window's frame may be spread over while the compositor reads them: one on show,
// one written, and one more where the compositor holds both.
constexpr std::size_t kMaxBuffers = 3;

// One buffer of XRGB8888 pixels in shared memory, as a surface SDL can convert into.
struct Buffer {
    Buffer() = default;
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;
    ~Buffer() {
        if (surface != nullptr) {
            SDL_FreeSurface(surface);
        }
        if (buffer != nullptr) {
            wl_buffer_destroy(buffer);
        }
        if (pixels != nullptr) {
            munmap(pixels, size);
        }
    }

    wl_buffer *buffer = nullptr;
    void *pixels = nullptr;
    std::size_t size = 0;
    SDL_Surface *surface = nullptr;
    bool busy = false;  // the compositor may read it until it says otherwise
    RowSpans stale;     // where it differs from the frame on show
};

void on_buffer_release(void *data, wl_buffer *) {
    static_cast<Buffer *>(data)->busy = false;
}

const wl_buffer_listener kBufferListener = {on_buffer_release};

class WaylandWindow;
WaylandWindow *watching = nullptr;  // the window whose keys pump_key_events hands on
char connection_lost[160];

// A connection in error never recovers. libdecor, which SDL's pump calls first, then waits for
// ever for events that can no longer be handled: the run ends before SDL is pumped again.
bool still_connected(wl_display *display) {
    const int error = wl_display_get_error(display);
    if (error != 0 && window_lost() == nullptr) {
        std::snprintf(connection_lost, sizeof connection_lost,
                      "display: connection to the compositor lost (%s)", std::strerror(error));
        report_window_lost(connection_lost);
    }
    return error == 0;
}

// SDL asks the run to end when it finds the connection broken.
int on_sdl_event(void *data, SDL_Event *event) {
    if (event->type == SDL_QUIT) {
        still_connected(static_cast<wl_display *>(data));
    }
    return 1;
}

class WaylandWindow final : public Framebuffer {
  public:
    WaylandWindow(SDL_Window *window, wl_display *display, wl_surface *surface)
        : window_(window), display_(display), surface_(surface) {
        queue_ = wl_display_create_queue(display_);
        auto *wrapped = static_cast<wl_display *>(wl_proxy_create_wrapper(display_));
        if (queue_ == nullptr || wrapped == nullptr) {
            trouble_ = "no event queue of the kit's own";
            return;
        }
        wl_proxy_set_queue(reinterpret_cast<wl_proxy *>(wrapped), queue_);
        registry_ = wl_display_get_registry(wrapped);
        wl_proxy_wrapper_destroy(wrapped);
        wl_registry_add_listener(registry_, &kRegistryListener, this);
        // The globals, then what the seats say of themselves (their keyboards).
        if (wl_display_roundtrip_queue(display_, queue_) < 0 ||
            wl_display_roundtrip_queue(display_, queue_) < 0) {
            trouble_ = std::string("connection to the compositor lost (") +
                       std::strerror(wl_display_get_error(display_)) + ")";
        } else if (shm_ == nullptr) {
            trouble_ = "the compositor offers no shared memory (wl_shm) for the frame";
        } else {
            show_black();
        }
        watching = this;
        SDL_AddEventWatch(on_sdl_event, display_);
    }

    ~WaylandWindow() override {
        SDL_DelEventWatch(on_sdl_event, display_);
        watching = nullptr;
        buffers_.clear();
        retired_.clear();
        for (auto &seat : seats_) {
            drop_keyboard(*seat);
            if (wl_seat_get_version(seat->seat) >= WL_SEAT_RELEASE_SINCE_VERSION) {
                wl_seat_release(seat->seat);
            } else {
                wl_seat_destroy(seat->seat);
            }
        }
        if (shm_ != nullptr) {
            wl_shm_destroy(shm_);
        }
        if (registry_ != nullptr) {
            wl_registry_destroy(registry_);
        }
        wl_display_flush(display_);
        if (queue_ != nullptr) {
            wl_event_queue_destroy(queue_);
        }
    }

    WaylandWindow(const WaylandWindow &) = delete;
    WaylandWindow &operator=(const WaylandWindow &) = delete;

    SDL_Surface *pixels(bool &fresh) override {
        fresh = false;
        if (!trouble_.empty()) {
            SDL_SetError("%s", trouble_.c_str());
            return nullptr;
        }
        // A call fails only once the connection is in error, which still_connected tells.
        wl_display_dispatch_queue_pending(display_, queue_);
        if (!still_connected(display_)) {
            SDL_SetError("connection to the compositor lost");
            return nullptr;
        }
        int width = 0, height = 0;
        SDL_GetWindowSizeInPixels(window_, &width, &height);
        if (width <= 0 || height <= 0) {
            SDL_SetError("the window has no size (%dx%d)", width, height);
            return nullptr;
        }
        if (buffers_.empty() || width != width_ || height != height_ || resized_) {
            // Kept until the next frame is shown, which replaces the one they hold.
            for (auto &buffer : buffers_) {
                retired_.push_back(std::move(buffer));
            }
            buffers_.clear();
            shown_ = nullptr;
            width_ = width;
            height_ = height;
            resized_ = false;
            fresh = true;
        }
        Buffer *next = free_buffer();
        if (next == nullptr && buffers_.size() < kMaxBuffers) {
            next = add_buffer();
        }
        if (next == nullptr) {
            // The compositor gives a buffer back some time after a later one is on show (a busy
            // one, a repaint or two later); ask it where it is.
            wl_display_roundtrip_queue(display_, queue_);
            if (!still_connected(display_)) {
                SDL_SetError("connection to the compositor lost");
                return nullptr;
            }
            next = free_buffer();
        }
        if (next == nullptr) {
            if (buffers_.size() == kMaxBuffers) {
                SDL_SetError("the compositor holds all %zu buffers", kMaxBuffers);
            }
            return nullptr;
        }
        catch_up(*next);
        writing_ = next;
        return next->surface;
    }

    bool show(const SDL_Rect *rects, int count) override {
        if (writing_ == nullptr) {
            return false;
        }
        Buffer &buffer = *writing_;
        writing_ = nullptr;
        wl_surface_attach(surface_, buffer.buffer, 0, 0);
        const bool in_buffer_pixels =
            wl_surface_get_version(surface_) >= WL_SURFACE_DAMAGE_BUFFER_SINCE_VERSION;
        for (int i = 0; i < count; ++i) {
            const SDL_Rect &r = rects[i];
            if (in_buffer_pixels) {
                wl_surface_damage_buffer(surface_, r.x, r.y, r.w, r.h);
            } else {
                wl_surface_damage(surface_, r.x, r.y, r.w, r.h);
            }
        }
        wl_surface_commit(surface_);
        buffer.busy = true;
        for (auto &other : buffers_) {
            if (other.get() != &buffer) {
                for (int i = 0; i < count; ++i) {
                    other->stale.add(Rect{rects[i].x, rects[i].y, rects[i].w, rects[i].h});
                }
            }
        }
        shown_ = &buffer;
        retired_.clear();
        // A full socket (EAGAIN) sends the rest with the next flush, SDL's or the kit's.
        return (wl_display_flush(display_) >= 0 || errno == EAGAIN) && still_connected(display_);
    }

    void resized() override { resized_ = true; }

    // The compositor keeps the buffer on show, and draws the window from it when it needs to.
    void repaint() override {}

    // Handles what came for the kit's objects: the key events among it go to report_key.
    void pump_keys() {
        wl_display_dispatch_queue_pending(display_, queue_);
        if (!still_connected(display_)) {
            report_keys_lost();
        }
    }

  private:
    // A surface shows nothing until it has a buffer: the window appears black, as an X server
    // paints a window until its first frame.
    void show_black() {
        bool fresh = false;
        SDL_Surface *black = pixels(fresh);
        if (black == nullptr) {
            trouble_ = SDL_GetError();
            return;
        }
        const SDL_Rect whole{0, 0, black->w, black->h};
        show(&whole, 1);
    }

    struct Seat {
        WaylandWindow *window = nullptr;
        wl_seat *seat = nullptr;
        wl_keyboard *keyboard = nullptr;
    };

    // The buffer on show when the compositor is done reading it (the whole frame is there
    // already), else any other it is done with.
    Buffer *free_buffer() {
        if (shown_ != nullptr && !shown_->busy) {
            return shown_;
        }
        for (auto &buffer : buffers_) {
            if (!buffer->busy) {
                return buffer.get();
            }
        }
        return nullptr;
    }

    // A new buffer of the window's size: black, and to be brought up to the frame on show.
    Buffer *add_buffer() {
        auto buffer = std::make_unique<Buffer>();
        const int pitch = width_ * 4;
        buffer->size = static_cast<std::size_t>(pitch) * static_cast<std::size_t>(height_);
        const FileDescriptor memory(memfd_create("message-kit-frame", MFD_CLOEXEC));
        if (memory.get() < 0 || ftruncate(memory.get(), static_cast<off_t>(buffer->size)) != 0) {
            SDL_SetError("%zu bytes of shared memory cannot be had: %s", buffer->size,
                         std::strerror(errno));
            return nullptr;
        }
        void *pixels =
            mmap(nullptr, buffer->size, PROT_READ | PROT_WRITE, MAP_SHARED, memory.get(), 0);
        if (pixels == MAP_FAILED) {
            SDL_SetError("%zu bytes of shared memory cannot be mapped: %s", buffer->size,
                         std::strerror(errno));
            return nullptr;
        }
        buffer->pixels = pixels;
        buffer->surface = SDL_CreateRGBSurfaceWithFormatFrom(pixels, width_, height_, 32, pitch,
                                                             SDL_PIXELFORMAT_RGB888);
        if (buffer->surface == nullptr) {
            return nullptr;  // SDL says why
        }
        wl_shm_pool *pool =
            wl_shm_create_pool(shm_, memory.get(), static_cast<std::int32_t>(buffer->size));
        buffer->buffer =
            wl_shm_pool_create_buffer(pool, 0, width_, height_, pitch, WL_SHM_FORMAT_XRGB8888);
        wl_shm_pool_destroy(pool);
        wl_buffer_add_listener(buffer->buffer, &kBufferListener, buffer.get());
        buffer->stale = RowSpans(height_);
        if (shown_ != nullptr) {
            buffer->stale.add(Rect{0, 0, width_, height_});
        }
        buffers_.push_back(std::move(buffer));
        return buffers_.back().get();
    }

    // Copies into buffer what it lacks of the frame on show.
    void catch_up(Buffer &buffer) {
        if (&buffer == shown_ || buffer.stale.empty()) {
            buffer.stale.clear();
            return;
        }
        const int pitch = buffer.surface->pitch;
        const auto *from = static_cast<const std::uint8_t *>(shown_->pixels);
        auto *to = static_cast<std::uint8_t *>(buffer.pixels);
        buffer.stale.for_each([&](int y, int left, int right) {
            left = std::max(left, 0);
            right = std::min(right, width_);
            if (left < right) {
                const std::size_t at = static_cast<std::size_t>(y) * pitch + left * 4;
                std::memcpy(to + at, from + at, static_cast<std::size_t>(right - left) * 4);
            }
        });
        buffer.stale.clear();
    }

    static void on_global(void *data, wl_registry *registry, std::uint32_t name,
                          const char *interface, std::uint32_t version) {
        auto *self = static_cast<WaylandWindow *>(data);
        if (std::strcmp(interface, wl_shm_interface.name) == 0 && self->shm_ == nullptr) {
            self->shm_ =
                static_cast<wl_shm *>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
        } else if (std::strcmp(interface, wl_seat_interface.name) == 0) {
            auto seat = std::make_unique<Seat>();
            seat->window = self;
            seat->seat = static_cast<wl_seat *>(
                wl_registry_bind(registry, name, &wl_seat_interface, std::min(version, 5U)));
            wl_seat_add_listener(seat->seat, &kSeatListener, seat.get());
            self->seats_.push_back(std::move(seat));
        }
    }

    static void on_capabilities(void *data, wl_seat *, std::uint32_t capabilities) {
        auto *seat = static_cast<Seat *>(data);
        const bool has_keyboard = (capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
        if (has_keyboard && seat->keyboard == nullptr) {
            seat->keyboard = wl_seat_get_keyboard(seat->seat);
            wl_keyboard_add_listener(seat->keyboard, &kKeyboardListener, seat);
        } else if (!has_keyboard && seat->keyboard != nullptr) {
            seat->window->drop_keyboard(*seat);
        }
    }

    static void on_seat_name(void *, wl_seat *, const char *) {}

    void drop_keyboard(Seat &seat) {
        if (seat.keyboard == nullptr) {
            return;
        }
        if (wl_keyboard_get_version(seat.keyboard) >= WL_KEYBOARD_RELEASE_SINCE_VERSION) {
            wl_keyboard_release(seat.keyboard);
        } else {
            wl_keyboard_destroy(seat.keyboard);
        }
        seat.keyboard = nullptr;
        report_keys_lost();
    }

    // The keymap is the compositor's business: the keys are read by their Linux input codes.
    static void on_keymap(void *, wl_keyboard *, std::uint32_t, std::int32_t fd, std::uint32_t) {
        close(fd);
    }

    // The keys already down when the window gains the focus count until they go up.
    static void on_enter(void *data, wl_keyboard *, std::uint32_t, wl_surface *surface,
                         wl_array *keys) {
        WaylandWindow &self = *static_cast<Seat *>(data)->window;
        report_keys_lost();
        self.focused_ = surface == self.surface_;
        if (!self.focused_) {
            return;
        }
        const auto *codes = static_cast<const std::uint32_t *>(keys->data);
        for (std::size_t i = 0; i < keys->size / sizeof *codes; ++i) {
            press(codes[i], true);
        }
    }

    static void on_leave(void *data, wl_keyboard *, std::uint32_t, wl_surface *) {
        WaylandWindow &self = *static_cast<Seat *>(data)->window;
        report_keys_lost();
        self.focused_ = false;
    }

    static void on_key(void *data, wl_keyboard *, std::uint32_t, std::uint32_t, std::uint32_t key,
                       std::uint32_t state) {
        WaylandWindow &self = *static_cast<Seat *>(data)->window;
        if (self.focused_) {
            press(key, state == WL_KEYBOARD_KEY_STATE_PRESSED);
        }
    }

    static void on_modifiers(void *, wl_keyboard *, std::uint32_t, std::uint32_t, std::uint32_t,
                             std::uint32_t, std::uint32_t) {}

    static void on_repeat_info(void *, wl_keyboard *, std::int32_t, std::int32_t) {}

    static void press(std::uint32_t linux_code, bool down) {
        if (linux_code < 256) {
            report_key(key_code_for_linux_code(static_cast<int>(linux_code)), down);
        }
    }

    static constexpr wl_registry_listener kRegistryListener = {on_global, pass_over_global_removal};
    static constexpr wl_seat_listener kSeatListener = {on_capabilities, on_seat_name};
    static constexpr wl_keyboard_listener kKeyboardListener = {
        on_keymap, on_enter, on_leave, on_key, on_modifiers, on_repeat_info};

    SDL_Window *window_;
    wl_display *display_;
    wl_surface *surface_;
    wl_event_queue *queue_ = nullptr;
    wl_registry *registry_ = nullptr;
    wl_shm *shm_ = nullptr;
    std::vector<std::unique_ptr<Seat>> seats_;
    std::string trouble_;  // why no frame can be shown, once known
    std::vector<std::unique_ptr<Buffer>> buffers_;
    std::vector<std::unique_ptr<Buffer>> retired_;  // of the window's size before
    Buffer *shown_ = nullptr;                       // the buffer on show
    Buffer *writing_ = nullptr;                     // the buffer pixels() gave
    int width_ = 0, height_ = 0;
    bool resized_ = false;
    bool focused_ = false;
};

}  // namespace

bool compositor_can_have_window(const char *name, std::string &reason) {
    // WAYLAND_SOCKET hands over one connection, which a look of the kit's own would take from SDL.
    if (std::getenv("WAYLAND_SOCKET") != nullptr) {
        return true;
    }
    wl_display *display = wl_display_connect(nullptr);
    if (display == nullptr) {
        return true;
    }
    Offers offers;
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kCountGlobals, &offers);
    const bool answered = wl_display_roundtrip(display) >= 0;
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    if (!answered) {
        return true;
    }
    if (offers.outputs == 0) {
        reason =
            std::string("display ") + name + ": the compositor has no output to show a window on";
        return false;
    }
    if (offers.seats == 0) {
        reason = std::string("display ") + name +
                 ": the compositor has no seat (no keyboard or pointer), which SDL's Wayland "
                 "driver cannot start without";
        return false;
    }
    return true;
}

std::unique_ptr<Framebuffer> wayland_framebuffer(SDL_Window *window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_WAYLAND) {
        return nullptr;
    }
    return std::make_unique<WaylandWindow>(window, info.info.wl.display, info.info.wl.surface);
}

void pump_wayland_key_events() {
    if (watching != nullptr) {
        watching->pump_keys();
    }
}

}  // namespace kit
