// kit.cpp — the public operations: the state every backend shares, the back buffer and what was
// drawn on it, the keys, and the rules the operations follow.
#include "kit.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "internal.h"

namespace {

using Clock = std::chrono::steady_clock;

// The most bytes of a string kept as text: a string's drawn characters, the font's bound of 256,
// fit in them.
constexpr std::size_t kMaxTextBytes = 512;

// Strings drawn and where, top to bottom, then left to right; a string drawn where another was
// replaces it. The strings are reused, so that a steady tick allocates nothing.
class Texts {
  public:
    void clear() { count_ = 0; }

    // Throws std::bad_alloc, leaving the texts as they were, when there is no memory.
    void add(int x, int y, const char *text) {
        const std::size_t length = strnlen(text, kMaxTextBytes);
        if (length == 0) {
            return;  // nothing drawn
        }
        std::size_t at = 0;
        while (at < count_ && (texts_[at].y < y || (texts_[at].y == y && texts_[at].x < x))) {
            ++at;
        }
        const bool new_place = at == count_ || texts_[at].x != x || texts_[at].y != y;
        if (new_place) {
            if (count_ == texts_.size()) {
                texts_.emplace_back();
            }
            // The spare one at the end comes to its place.
            std::rotate(texts_.begin() + static_cast<std::ptrdiff_t>(at),
                        texts_.begin() + static_cast<std::ptrdiff_t>(count_),
                        texts_.begin() + static_cast<std::ptrdiff_t>(count_ + 1));
            ++count_;
            texts_[at].x = x;
            texts_[at].y = y;
            texts_[at].bytes.clear();
        }
        try {
            texts_[at].bytes.assign(text, length);
        } catch (const std::bad_alloc &) {
            if (new_place) {
                texts_.erase(texts_.begin() + static_cast<std::ptrdiff_t>(at));
                --count_;
            }
            throw;
        }
    }

    bool operator==(const Texts &other) const {
        return std::equal(begin(), end(), other.begin(), other.end(),
                          [](const kit::ShownText &a, const kit::ShownText &b) {
                              return a.x == b.x && a.y == b.y && a.bytes == b.bytes;
                          });
    }

    // Becomes other, into the strings it has. Throws std::bad_alloc, left empty, when there is no
    // memory.
    void copy(const Texts &other) {
        clear();
        if (texts_.size() < other.count_) {
            texts_.resize(other.count_);
        }
        std::copy(other.begin(), other.end(), texts_.begin());
        count_ = other.count_;
    }

    const kit::ShownText *begin() const { return texts_.data(); }
    const kit::ShownText *end() const { return texts_.data() + count_; }
    std::size_t size() const { return count_; }

  private:
    std::vector<kit::ShownText> texts_;
    std::size_t count_ = 0;
};

struct KitState {
    kit::ScreenRequest request;
    kit::DisplayName display;
    std::unique_ptr<kit::Backend> backend;
    bool headless = false;
    kit::Screen screen;
    kit::Canvas back;
    kit::RowSpans touched;  // written since the last present
    kit::RowSpans ink;      // written since the last clear; black everywhere else
    Texts texts;            // drawn since the last clear
    Texts texts_shown;      // as the platform was last told
    // The keys as the window system told them: down now, and gone down since the last tick's read.
    kit::KeyStates keys_held{};
    kit::KeyStates keys_pressed{};
    kit::TickKeys keys;  // as the last ProcessMessage read them
    bool window_gone = false;
    bool frame_shown = false;  // since start-up
    bool draws_to_front = true;
    Clock::time_point refresh_epoch;  // a tick of the refresh timer, once one has passed
    bool refresh_started = false;
    // The tick of the refresh timer the last Sleep ended on, when no present has come since.
    Clock::time_point slept_to_tick;
    bool slept_to_refresh = false;
};

KitState state;

bool started() {
    return state.backend != nullptr;
}

// Whether the run goes on after what the backend reported; when it ends, the log says why, and
// from then on no key is down and nothing more is shown.
bool run_goes_on(kit::WindowNews news) {
    const char *request = kit::quit_request();
    if (news == kit::WindowNews::none && request == nullptr) {
        return true;
    }
    switch (news) {
        case kit::WindowNews::closed:
            kit::log_line("window closed");
            break;
        case kit::WindowNews::lost:
            kit::log_line("%s; the run ends", kit::window_lost());
            break;
        case kit::WindowNews::finished:
            break;
        case kit::WindowNews::none:
            kit::log_line("%s: the run ends", request);
            break;
    }
    state.window_gone = true;
    state.keys = kit::TickKeys();
    return false;
}

// Reads the keys for the tick that begins: a key pressed since the last read counts now even if
// it is up again, so that a tap between two ticks is seen.
void read_keys() {
    for (std::size_t code = 0; code < state.keys.down.size(); ++code) {
        state.keys.down[code] = state.keys_held[code] || state.keys_pressed[code];
    }
    state.keys.pressed = state.keys_pressed;
    state.keys_pressed.fill(false);
}

bool any_key_told() {
    const auto down = [](bool key) { return key; };
    return std::any_of(state.keys_held.begin(), state.keys_held.end(), down) ||
           std::any_of(state.keys_pressed.begin(), state.keys_pressed.end(), down);
}

// Waits for the font being opened, at most for its bound. The window keeps answering meanwhile:
// a quit request or a closed window gives the font up, and a key pressed ends this wait, so that
// the program sees it (the text is not drawn this time).
void wait_for_font() {
    while (!kit::font_settled(std::chrono::milliseconds(20))) {
        if (kit::quit_request() != nullptr) {
            kit::give_up_font("the run is asked to end first");
            return;
        }
        if (state.headless) {
            continue;  // a headless run's keys and ticks come only through ProcessMessage
        }
        // The next ProcessMessage finds the run ended, or reads the key.
        if (!run_goes_on(state.backend->pump_events())) {
            kit::give_up_font("the window is gone first");
            return;
        }
        if (any_key_told()) {
            return;
        }
    }
}

Clock::duration refresh_period() {
    return std::chrono::nanoseconds(1000000000 / state.screen.refresh_rate);
}

// The first tick of the refresh timer at or after when.
Clock::time_point refresh_tick_from(Clock::time_point when) {
    const Clock::duration period = refresh_period();
    const Clock::duration since = when - state.refresh_epoch;
    return state.refresh_epoch + (since / period + (since % period > Clock::duration(0))) * period;
}

long long microseconds_until(Clock::time_point when, Clock::time_point now) {
    return std::chrono::duration_cast<std::chrono::microseconds>(when - now).count();
}

// There is no vertical blank to wait for: a timer at the display's refresh rate stands in for
// it, with its phase set by the first present. A present right after a Sleep, which ended on a
// tick of the timer, shows at that tick without waiting again.
void wait_for_refresh() {
    const Clock::time_point now = Clock::now();
    if (!state.refresh_started) {
        state.refresh_epoch = now;
        state.refresh_started = true;
        return;
    }
    if (state.slept_to_refresh && now - state.slept_to_tick < refresh_period()) {
        return;
    }
    const Clock::time_point next = refresh_tick_from(now + Clock::duration(1));
    state.backend->sleep(microseconds_until(next, now));
}

// Tells the platform the text on show, when it has changed since it was last told.
void show_text() {
    if (state.texts == state.texts_shown) {
        return;
    }
    kit::show_text(state.texts.begin(), state.texts.size());
    try {
        state.texts_shown.copy(state.texts);
    } catch (const std::bad_alloc &) {
        // Left empty: the next present tells it again.
    }
}

// Sends the window what differs from the frame it shows, and the text on show.
void present() {
    if (!state.window_gone && state.backend->present(state.back, state.touched)) {
        show_text();
        if (!state.frame_shown) {
            kit::log_line("first frame shown");
            state.frame_shown = true;
        }
    }
    state.touched.clear();
    state.slept_to_refresh = false;
}

// Notes what a draw covered; on the front screen it shows at once.
void drew(const kit::Rect &covered) {
    state.touched.add(covered);
    state.ink.add(covered);
    if (state.draws_to_front) {
        present();
    }
}

// The back buffer and what tracks it, for a screen of the requested size.
bool make_back_buffer() {
    try {
        const int width = state.request.width, height = state.request.height;
        state.back = kit::Canvas(width, height, state.screen.format);
        state.touched = kit::RowSpans(height);
        state.ink = kit::RowSpans(height);
    } catch (const std::bad_alloc &) {
        kit::report_failure("back buffer: out of memory");
        return false;
    }
    return true;
}

void release_everything() {
    kit::release_quit_requests();
    kit::release_pictures();
    kit::release_font();
    state.backend.reset();
    kit::release_instance();
    state.back = kit::Canvas();
    state.touched = kit::RowSpans();
    state.ink = kit::RowSpans();
    state.texts = Texts();
    state.texts_shown = Texts();
}

// One running copy: false, with the reason told, when another copy holds the mark or the display
// cannot be reached to ask. Where no mark can be had, the copy runs unmarked: unmarked says why.
bool claim_the_mark(std::string &unmarked) {
    std::string detail;
    switch (kit::claim_instance(state.display, detail)) {
        case kit::Claim::taken:
            return true;
        case kit::Claim::held:
            kit::report_failure("single instance: another copy runs %s", detail.c_str());
            return false;
        case kit::Claim::unavailable:
            unmarked = detail;
            return true;
        case kit::Claim::unreachable:
            kit::report_failure("%s", detail.c_str());
            return false;
    }
    return false;
}

// Ends a start that failed once Log.txt was open.
int failed_start() {
    release_everything();
    kit::log_line("start-up failed");
    kit::close_log();
    return -1;
}

}  // namespace

namespace kit {

void report_key(int key_code, bool down) {
    if (key_code <= 0 || key_code >= kKeyCodes) {
        return;
    }
    const auto code = static_cast<std::size_t>(key_code);
    if (down && !state.keys_held[code]) {
        state.keys_pressed[code] = true;
    }
    state.keys_held[code] = down;
}

void report_keys_lost() {
    state.keys_held.fill(false);
    state.keys_pressed.fill(false);
}

void end_run_at_once(const char *why) {
    log_line("%s; the run ends", why);
    log_line("shut down");
    close_log();
    std::_Exit(0);
}

}  // namespace kit

int ChangeWindowMode(int windowed) {
    state.request.windowed = windowed != 0;
    return 0;
}

int RequestScreenMode(int width, int height, int /*colour_bits*/, int refresh_rate) {
    if (started() || width <= 0 || height <= 0 || width > kit::kMaxScreenSide ||
        height > kit::kMaxScreenSide || refresh_rate < 0) {
        return -1;
    }
    state.request.width = width;
    state.request.height = height;
    return 0;
}

namespace {

// The address space the rest of the start maps: the font's thread's stack (8 MiB), and the
// window system's libraries, connections and buffers; about 12.5 MiB with X11.
constexpr std::size_t kStartRoom = std::size_t{16} << 20;

// StartKit's steps; std::bad_alloc may come from any of them.
int start() {
    kit::make_standard_streams_valid();
    // Libraries under the kit do not all survive memory running out inside them: Xlib aborts in
    // a request, SDL's input set-up crashes, and an exception cannot be thrown once the C++
    // runtime had no memory for its own. So the start first makes sure it has the room it needs.
    if (!kit::room_to_map(kStartRoom)) {
        kit::report_failure("start-up: %zu MiB of memory cannot be had (%s)", kStartRoom >> 20,
                            std::strerror(errno));
        return -1;
    }
    // First, so that a quit asked for at any moment of the start ends the run as it should.
    kit::catch_quit_requests();
    bool headless = false;
    if (!kit::read_headless_setting(headless)) {
        kit::release_quit_requests();
        return -1;
    }
    // The display is named, and a display gone from then on is a failed start, before the mark's
    // own connection to it is made.
    std::string no_display;
    const bool display_named = headless || kit::open_window_system(state.display, no_display);
    // Claimed before Log.txt is touched, so a refused copy leaves the running copy's log alone.
    std::string unmarked;
    if (!headless && display_named && !claim_the_mark(unmarked)) {
        kit::release_quit_requests();
        return -1;
    }
    kit::open_log("Log.txt");
    kit::log_line("start-up: %s, %dx%d, %s", kit::program_name(), state.request.width,
                  state.request.height, state.request.windowed ? "windowed" : "full screen");
    if (!unmarked.empty()) {
        kit::log_line("single instance: %s; running unmarked", unmarked.c_str());
    }
    if (!display_named) {
        kit::report_failure("%s", no_display.c_str());
        return failed_start();
    }
    // The font opens while the window system starts.
    kit::start_opening_font();
    // Keys already down as the window appears are told from here on.
    kit::report_keys_lost();
    state.headless = headless;
    state.backend = headless ? kit::start_headless(state.request, state.screen)
                             : kit::start_window(state.display, state.request, state.screen);
    if (!state.backend || !make_back_buffer()) {
        return failed_start();
    }
    state.keys = kit::TickKeys();
    state.window_gone = false;
    state.frame_shown = false;
    state.draws_to_front = true;
    state.refresh_started = false;
    state.slept_to_refresh = false;
    kit::log_line("back buffer: %dx%d, %s", state.back.width(), state.back.height(),
                  state.back.format() == kit::PixelFormat::rgb565
                      ? "16-bit 5-6-5"
                      : "24-bit 8-8-8 in 32-bit pixels");
    kit::log_line("start-up done");
    return 0;
}

}  // namespace

int StartKit() {
    if (started()) {
        return -1;
    }
    // Memory may run out anywhere in the start, which then fails as any other failed start does.
    try {
        return start();
    } catch (const std::bad_alloc &) {
        kit::report_failure("start-up: out of memory (%s)", std::strerror(ENOMEM));
        return failed_start();
    }
}

int EndKit() {
    if (!started()) {
        return 0;
    }
    release_everything();
    kit::log_line("shut down");
    kit::close_log();
    // A headless run that could not save the frames it was asked for must not look successful.
    return kit::headless_frames_lost() ? -1 : 0;
}

int ProcessMessage() {
    if (!started() || state.window_gone) {
        return -1;
    }
    if (!run_goes_on(state.backend->pump_events())) {
        return -1;
    }
    read_keys();
    state.backend->follow_keys(state.keys);
    return 0;
}

void Sleep(int milliseconds) {
    if (started()) {
        const Clock::time_point now = Clock::now();
        if (milliseconds <= 0 || !state.refresh_started) {
            state.backend->sleep(milliseconds * 1000LL);
            return;
        }
        // On to the refresh timer's next tick: the present that follows shows then, and the
        // thread wakes once for both.
        state.slept_to_tick = refresh_tick_from(now + std::chrono::milliseconds(milliseconds));
        state.slept_to_refresh = true;
        state.backend->sleep(microseconds_until(state.slept_to_tick, now));
        return;
    }
    if (milliseconds > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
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
    const kit::PixelFormat format = started() ? state.screen.format : kit::PixelFormat::xrgb8888;
    return static_cast<int>(kit::pack_colour(format, red, green, blue));
}

int ClearDrawTarget() {
    if (!started()) {
        return -1;
    }
    // Only what was drawn since the last clear can be other than black.
    kit::clear_spans(state.back, state.ink);
    state.touched.add(state.ink);
    state.ink.clear();
    state.texts.clear();
    if (state.draws_to_front) {
        present();
    }
    return 0;
}

int LoadPicture(const char *path, int /*flags*/) {
    if (!started()) {
        kit::log_line("picture %s: the kit has not started", path != nullptr ? path : "(null)");
        return -1;
    }
    return kit::load_picture(path, state.screen.format);
}

int DrawPicture(int x, int y, int handle, int /*transparent*/) {
    if (!started() || !kit::picture_exists(handle)) {
        return -1;
    }
    kit::Rect covered;
    kit::draw_picture(state.back, x, y, handle, &covered);
    drew(covered);
    return 0;
}

int DrawString(int x, int y, const char *text, int colour, int /*edge_colour*/) {
    if (!started() || text == nullptr) {
        return -1;
    }
    wait_for_font();
    if (!kit::font_ready()) {
        return -1;
    }
    kit::Rect covered;
    const int drawn =
        kit::draw_string(state.back, x, y, text, static_cast<std::uint32_t>(colour), &covered);
    try {
        state.texts.add(x, y, text);
    } catch (const std::bad_alloc &) {
        // The pixels are drawn; only the text offered besides them misses the string.
        kit::log_line("text: no memory to keep a string drawn (%s)", std::strerror(ENOMEM));
    }
    drew(covered);
    return drawn;
}

int PresentBackBuffer() {
    if (!started()) {
        return -1;
    }
    wait_for_refresh();
    present();
    return 0;
}

int KeyState(int key_code) {
    if (!started() || key_code < 0 || key_code >= kit::kKeyCodes) {
        return 0;
    }
    return state.keys.down[static_cast<std::size_t>(key_code)] ? 1 : 0;
}
