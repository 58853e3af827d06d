// kit.cpp — the public operations: state shared by every backend, and the answers to queries.
#include "kit.h"

#include <cerrno>
#include <ctime>

#include "internal.h"

namespace {

struct KitState {
    kit::ScreenRequest request;
    std::unique_ptr<kit::Backend> backend;
    kit::Canvas back;
    bool draws_to_front = true;
};

KitState state;

bool started() {
    return state.backend != nullptr;
}

// After a draw into the front screen, the change shows at once.
void show_if_front() {
    if (state.draws_to_front) {
        state.backend->present(state.back, false);
    }
}

}  // namespace

int ChangeWindowMode(int windowed) {
    state.request.windowed = windowed != 0;
    return 0;
}

int RequestScreenMode(int width, int height, int /*colour_bits*/, int refresh_rate) {
    if (started() || width <= 0 || height <= 0 || width > 4096 || height > 4096) {
        return -1;
    }
    state.request.width = width;
    state.request.height = height;
    state.request.refresh_rate = refresh_rate;
    return 0;
}

int StartKit() {
    if (started()) {
        return -1;
    }
    kit::open_log("Log.txt");
    kit::log_line("start-up: %s, %dx%d, %s", program_invocation_short_name, state.request.width,
                  state.request.height, state.request.windowed ? "windowed" : "full screen");
    state.backend = kit::headless_requested() ? kit::start_headless(state.request)
                                              : kit::start_window(state.request);
    if (!state.backend) {
        kit::log_line("start-up failed");
        kit::close_log();
        return -1;
    }
    state.back = kit::Canvas(state.request.width, state.request.height, state.backend->format());
    state.draws_to_front = true;
    state.backend->present(state.back, false);
    kit::log_line("back buffer: %dx%d, %s", state.back.width(), state.back.height(),
                  state.back.format() == kit::PixelFormat::rgb565
                      ? "16-bit 5-6-5"
                      : "24-bit 8-8-8 in 32-bit pixels");
    kit::open_default_font();
    kit::log_line("start-up done");
    return 0;
}

int EndKit() {
    if (!started()) {
        return 0;
    }
    kit::release_pictures();
    kit::release_font();
    state.backend.reset();
    state.back = kit::Canvas();
    kit::log_line("shut down");
    kit::close_log();
    return 0;
}

int ProcessMessage() {
    return started() ? state.backend->process_messages() : -1;
}

void Sleep(int milliseconds) {
    if (started()) {
        state.backend->sleep(milliseconds);
        return;
    }
    timespec rest{milliseconds / 1000, milliseconds % 1000 * 1000000L};
    while (milliseconds > 0 && nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}

int SelectDrawTarget(int target) {
    if (!started() || (target != KIT_SCREEN_FRONT && target != KIT_SCREEN_BACK)) {
        return -1;
    }
    state.draws_to_front = target == KIT_SCREEN_FRONT;
    return 0;
}

int ColourValue(int red, int green, int blue) {
    const kit::PixelFormat format =
        started() ? state.backend->format() : kit::PixelFormat::xrgb8888;
    return static_cast<int>(kit::pack_colour(format, red, green, blue));
}

int ClearDrawTarget() {
    if (!started()) {
        return -1;
    }
    state.back.fill(0);
    show_if_front();
    return 0;
}

int LoadPicture(const char *path, int /*flags*/) {
    if (!started()) {
        kit::log_line("picture %s: the kit has not started", path != nullptr ? path : "(null)");
        return -1;
    }
    if (path == nullptr) {
        kit::log_line("picture: no path given");
        return -1;
    }
    return kit::load_picture(path, state.back.format());
}

int DrawPicture(int x, int y, int handle, int /*transparent*/) {
    if (!started()) {
        return -1;
    }
    const int result = kit::draw_picture(state.back, x, y, handle);
    if (result == 0) {
        show_if_front();
    }
    return result;
}

int DrawString(int x, int y, const char *text, int colour, int /*edge_colour*/) {
    if (!started() || text == nullptr) {
        return -1;
    }
    const int result = kit::draw_string(state.back, x, y, text, static_cast<std::uint32_t>(colour));
    if (result == 0) {
        show_if_front();
    }
    return result;
}

int PresentBackBuffer() {
    if (!started()) {
        return -1;
    }
    state.backend->present(state.back, true);
    return 0;
}

int KeyState(int key_code) {
    return started() && state.backend->key_down(key_code) ? 1 : 0;
}
