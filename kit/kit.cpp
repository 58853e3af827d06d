// kit.cpp — the public operations: state shared by every backend, and the answers to queries.
#include "kit.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <system_error>
#include <thread>
#include <utility>

#include "internal.h"

namespace {

// Draws into the back buffer wait in a list until the present, or a sleep before it, runs them.
// Every draw sets pixels to values of its own, whatever was there, so draws whose result the
// back buffer holds need not run again: only those after them, or a last text that has grown.
class DrawList {
  public:
    enum class Kind { clear, picture, text };

    void reserve() {
        draws_.reserve(kMaxDraws);
        text_.reserve(kMaxText);
    }

    void clear() {
        draws_.clear();
        text_.clear();
    }

    // value is the picture's handle or the text's colour. False, with nothing added, when full.
    bool add(Kind kind, int x, int y, int value, const char *text) {
        const std::size_t length = kind == Kind::text ? strnlen(text, kMaxText) : 0;
        if (draws_.size() == kMaxDraws || text_.size() + length + 1 > kMaxText) {
            return false;
        }
        if (kind == Kind::clear) {
            clear();  // what came before is covered
        }
        draws_.push_back({kind, x, y, value, text_.size(), length});
        if (kind == Kind::text) {
            text_.insert(text_.end(), text, text + length);
            text_.push_back('\0');
        }
        return true;
    }

    // Given the back buffer holds the result of before, the index of this list's first draw
    // that can change it: before.size() when before begins this list; before's last index when
    // the two differ only in that last draw, a text this list's draw continues; otherwise 0.
    std::size_t first_to_run(const DrawList &before) const {
        const std::size_t common = std::min(draws_.size(), before.draws_.size());
        std::size_t i = 0;
        while (i < common && same(draws_[i], before, before.draws_[i], false)) {
            ++i;
        }
        if (i == before.draws_.size()) {
            return i;
        }
        if (i + 1 == before.draws_.size() && i < draws_.size() &&
            same(draws_[i], before, before.draws_[i], true)) {
            return i;
        }
        return 0;
    }

    // Calls run(kind, x, y, value, text) for each draw from first on, in order.
    template <typename Run>
    void for_each(std::size_t first, Run &&run) const {
        for (std::size_t i = first; i < draws_.size(); ++i) {
            const Draw &draw = draws_[i];
            run(draw.kind, draw.x, draw.y, draw.value, text_.data() + draw.text);
        }
    }

  private:
    static constexpr std::size_t kMaxDraws = 256;
    static constexpr std::size_t kMaxText = 16384;

    struct Draw {
        Kind kind;
        int x, y, value;
        std::size_t text, length;  // where the text starts in text_, and its bytes
    };

    // Whether draw sets the same pixels as other, of the list before, or with continued, at
    // least those: a text drawn from the same point whose bytes begin with other's.
    bool same(const Draw &draw, const DrawList &before, const Draw &other, bool continued) const {
        if (draw.kind != other.kind || draw.x != other.x || draw.y != other.y ||
            draw.value != other.value) {
            return false;
        }
        if (draw.kind != Kind::text) {
            return true;
        }
        if (continued ? draw.length < other.length : draw.length != other.length) {
            return false;
        }
        return std::memcmp(text_.data() + draw.text, before.text_.data() + other.text,
                           other.length) == 0;
    }

    std::vector<Draw> draws_;
    std::vector<char> text_;  // each text followed by its terminator
};

// A thread that is waited for when it goes, even at exit, as std::thread is not.
struct JoinedThread {
    JoinedThread() = default;
    JoinedThread(const JoinedThread &) = delete;
    JoinedThread &operator=(const JoinedThread &) = delete;
    ~JoinedThread() { join(); }
    void join() {
        if (thread.joinable()) {
            thread.join();
        }
    }
    std::thread thread;
};

struct KitState {
    kit::ScreenRequest request;
    std::unique_ptr<kit::Backend> backend;
    kit::Canvas back;
    kit::RowSpans touched;  // written since the last present
    kit::RowSpans ink;      // written since the last clear; black everywhere else
    DrawList waiting;       // drawn since the last present
    DrawList applied;       // the draws the back buffer holds the result of, when applied_valid
    bool applied_valid = false;
    bool presented = false;  // since start-up
    bool draws_to_front = true;
    JoinedThread font_opener;  // opens the font while the program loads its pictures
};

KitState state;

// The font, once the thread that opens it is done.
void wait_for_font() {
    state.font_opener.join();
}

bool started() {
    return state.backend != nullptr;
}

void present(bool paced) {
    state.backend->present(state.back, state.touched, state.ink, paced);
    state.touched.clear();
    state.presented = true;
}

void run_draw(DrawList::Kind kind, int x, int y, int value, const char *text) {
    kit::Rect drawn;
    switch (kind) {
        case DrawList::Kind::clear:
            // Only what was drawn since the last clear can be other than black.
            kit::clear_spans(state.back, state.ink);
            state.touched.add(state.ink);
            state.ink.clear();
            return;
        case DrawList::Kind::picture:
            kit::draw_picture(state.back, x, y, value, &drawn);
            break;
        case DrawList::Kind::text:
            kit::draw_string(state.back, x, y, text, static_cast<std::uint32_t>(value), &drawn);
            break;
    }
    state.touched.add(drawn);
    state.ink.add(drawn);
}

// Runs the waiting draws now; the back buffer then no longer matches any list.
void run_waiting() {
    state.waiting.for_each(0, run_draw);
    state.waiting.clear();
    state.applied_valid = false;
}

// Runs those of the waiting draws whose result the back buffer does not hold yet.
void apply_waiting() {
    state.waiting.for_each(state.applied_valid ? state.waiting.first_to_run(state.applied) : 0,
                           run_draw);
    state.applied = state.waiting;  // within the capacity both lists reserve
    state.applied_valid = true;
}

// Into the back buffer, the draw waits for the present; into the front screen, it shows at once.
void draw(DrawList::Kind kind, int x, int y, int value, const char *text) {
    if (!state.draws_to_front && state.waiting.add(kind, x, y, value, text)) {
        return;
    }
    run_waiting();
    run_draw(kind, x, y, value, text);
    if (state.draws_to_front) {
        present(false);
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
    state.touched = kit::RowSpans(state.back.height());
    state.ink = kit::RowSpans(state.back.height());
    state.touched.add(kit::Rect{0, 0, state.back.width(), state.back.height()});
    state.waiting.reserve();
    state.applied.reserve();
    state.applied_valid = false;
    state.presented = false;
    state.draws_to_front = true;
    kit::log_line("back buffer: %dx%d, %s", state.back.width(), state.back.height(),
                  state.back.format() == kit::PixelFormat::rgb565
                      ? "16-bit 5-6-5"
                      : "24-bit 8-8-8 in 32-bit pixels");
    // The window is up: the font is opened beside what the program does before its first text.
    try {
        state.font_opener.thread = std::thread(kit::open_default_font);
    } catch (const std::system_error &) {
        kit::open_default_font();
    }
    kit::log_line("start-up done");
    return 0;
}

int EndKit() {
    if (!started()) {
        return 0;
    }
    wait_for_font();
    kit::release_pictures();
    kit::release_font();
    state.backend.reset();
    state.back = kit::Canvas();
    state.touched = kit::RowSpans();
    state.ink = kit::RowSpans();
    state.waiting = DrawList();
    state.applied = DrawList();
    kit::log_line("shut down");
    kit::close_log();
    return 0;
}

int ProcessMessage() {
    return started() ? state.backend->process_messages() : -1;
}

void Sleep(int milliseconds) {
    if (started()) {
        // Work that would otherwise wait for the present is done here, out of the sleep's time.
        const auto start = std::chrono::steady_clock::now();
        if (!state.presented && state.ink.empty()) {
            // The window is black until the first present: the black frame, the window's own
            // copy of the screen, is made here rather than in start-up.
            present(false);
        }
        // The draws so far, so the present only shows them.
        apply_waiting();
        const auto spent = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - start);
        state.backend->sleep(milliseconds * 1000LL - spent.count());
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
    if (target == KIT_SCREEN_FRONT) {
        run_waiting();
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
    draw(DrawList::Kind::clear, 0, 0, 0, nullptr);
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
    // Checks the handle: nothing shows right of the canvas.
    if (kit::draw_picture(state.back, state.back.width(), 0, handle) != 0) {
        return -1;
    }
    draw(DrawList::Kind::picture, x, y, handle, nullptr);
    return 0;
}

int DrawString(int x, int y, const char *text, int colour, int /*edge_colour*/) {
    if (!started() || text == nullptr) {
        return -1;
    }
    wait_for_font();
    // Checks that there is a font: the empty text draws nothing.
    if (kit::draw_string(state.back, 0, 0, "", 0) != 0) {
        return -1;
    }
    draw(DrawList::Kind::text, x, y, colour, text);
    return 0;
}

int PresentBackBuffer() {
    if (!started()) {
        return -1;
    }
    apply_waiting();
    state.waiting.clear();
    present(true);
    return 0;
}

int KeyState(int key_code) {
    return started() && state.backend->key_down(key_code) ? 1 : 0;
}
