// internal.h — shared by the kit's own files only: pixels, the canvas, the log, and the
// interfaces between the public operations and the shared files that implement them. What a
// platform's folder gives is in platform.h.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform.h"

// printf-style checking of the log's formats; MinGW's "printf" means Microsoft's own dialect.
#ifdef __MINGW32__
#define KIT_PRINTF(format_index, first) __attribute__((format(gnu_printf, format_index, first)))
#else
#define KIT_PRINTF(format_index, first) __attribute__((format(printf, format_index, first)))
#endif

namespace kit {

// The screen's pixel format, which the display's depth decides.
enum class PixelFormat {
    rgb565,    // 16 bits: 5 red, 6 green, 5 blue
    xrgb8888,  // 24 bits of colour in 32-bit pixels
};

inline int bytes_per_pixel(PixelFormat format) {
    return format == PixelFormat::rgb565 ? 2 : 4;
}

// Packs by keeping the high bits of each channel, without dithering.
std::uint32_t pack_colour(PixelFormat format, int red, int green, int blue);

// Widens a packed pixel back to 8 bits a channel (low bits repeat the high ones).
void unpack_colour(PixelFormat format, std::uint32_t pixel, std::uint8_t rgb[3]);

// The largest screen side RequestScreenMode takes.
constexpr int kMaxScreenSide = 4096;

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool empty() const { return w <= 0 || h <= 0; }
};

struct FreeDeleter {
    void operator()(void *memory) const { std::free(memory); }
};

// Memory from calloc: its pages cost nothing until written.
template <typename T>
using ZeroedArray = std::unique_ptr<T[], FreeDeleter>;

// Zeroed elements, or null when there is no memory.
template <typename T>
ZeroedArray<T> zeroed_array(std::size_t count) {
    return ZeroedArray<T>(static_cast<T *>(std::calloc(count, sizeof(T))));
}

// Pixels in one format, rows top to bottom: the back buffer and every loaded picture. A new
// canvas is black.
class Canvas {
  public:
    Canvas() = default;
    // Throws std::bad_alloc when there is no memory for the pixels.
    Canvas(int width, int height, PixelFormat format);
    Canvas(const Canvas &other);
    Canvas &operator=(const Canvas &other);
    Canvas(Canvas &&) = default;
    Canvas &operator=(Canvas &&) = default;

    int width() const { return width_; }
    int height() const { return height_; }
    PixelFormat format() const { return format_; }
    int pitch() const { return width_ * bytes_per_pixel(format_); }
    bool empty() const { return width_ == 0 || height_ == 0; }

    std::uint8_t *row(int y) { return bytes_.get() + static_cast<std::size_t>(y) * pitch(); }
    const std::uint8_t *row(int y) const {
        return bytes_.get() + static_cast<std::size_t>(y) * pitch();
    }

    // Unchecked: (x, y) must lie inside the canvas.
    std::uint32_t pixel(int x, int y) const;
    void set_pixel(int x, int y, std::uint32_t value);

    void fill(std::uint32_t value);

  private:
    int width_ = 0;
    int height_ = 0;
    PixelFormat format_ = PixelFormat::xrgb8888;
    ZeroedArray<std::uint8_t> bytes_;
};

// Copies source onto target with its top-left pixel at (x, y), clipped to the target.
// Both canvases have the same format. Returns the rectangle of target that changed.
Rect blit(Canvas &target, const Canvas &source, int x, int y);

// The smallest rectangle holding both; an empty rectangle adds nothing.
Rect unite(const Rect &a, const Rect &b);

// damage.cpp: which parts of the back buffer were written, and what differs from the frame shown.

// Per row, the columns [left, right) written since the spans were last cleared.
class RowSpans {
  public:
    RowSpans() = default;
    explicit RowSpans(int height);

    void add(const Rect &rect);  // clipped to the rows held
    void add(const RowSpans &other);
    void clear();
    bool empty() const { return first_ > last_; }

    // Calls visit(y, left, right) for each row with a span, top to bottom.
    template <typename Visit>
    void for_each(Visit &&visit) const {
        for (int y = first_; y <= last_; ++y) {
            const Span &span = spans_[static_cast<std::size_t>(y)];
            if (span.left < span.right) {
                visit(y, span.left, span.right);
            }
        }
    }

  private:
    struct Span {
        int left = 0;
        int right = 0;
    };
    std::vector<Span> spans_;
    int first_ = 0;
    int last_ = -1;
};

// Fills the spans with black.
void clear_spans(Canvas &canvas, const RowSpans &spans);

constexpr int kMaxChanges = 16;

// Where two frames differ, as at most kMaxChanges rectangles, top to bottom.
struct Changes {
    Rect rects[kMaxChanges];
    int count = 0;
};

// The frame on show, which a present brings up to date: rows of pixels in the back buffer's
// format, or in another one that convert_row writes them in; each back buffer pixel shown as a
// square of scale × scale.
struct ShownFrame {
    std::uint8_t *pixels = nullptr;  // the first pixel showing the back buffer's (0, 0)
    int pitch = 0;
    int width = 0;  // how much of the back buffer it shows, in back buffer pixels
    int height = 0;
    int bytes_per_pixel = 4;  // at most 4
    int scale = 1;
    // Writes count pixels of back's row y from column x into row, in the frame's format; null
    // when the formats agree.
    std::function<void(const Canvas &back, int x, int y, int count, std::uint8_t *row)> convert_row;
};

// A canvas as the frame on show.
ShownFrame on_show(Canvas &canvas);

// Brings shown up to date with next where touched says next was written; outside touched, the
// two must already agree. Returns what changed, in back buffer coordinates (each pixel of which
// covers scale × scale of the frame on show).
Changes update_shown(const Canvas &next, const RowSpans &touched, const ShownFrame &shown);

// log.cpp: Log.txt, deleted and written afresh at each start. Without it the kit runs on. Its
// lines end in the platform's kLogLineEnd.
void open_log(const char *path);
bool log_line(const char *format, ...) KIT_PRINTF(1, 2);  // false without a log
// From the moment *quiet is true, the calling thread's lines are dropped: checked under the log's
// lock, so none follows a line logged after quiet was set. Null logs every line again.
void quiet_thread_log_when(const std::atomic<bool> *quiet);
// A reason start-up fails: logged, and told as tell_failure does.
void report_failure(const char *format, ...) KIT_PRINTF(1, 2);
void close_log();

// files.cpp: a regular file of at most max_bytes read whole; false with the reason: those of
// ReadableFile, "empty file", "N bytes is larger than the bound of M bytes", "cannot read: ...".
bool read_whole_file(const char *path, std::size_t max_bytes, std::vector<unsigned char> &bytes,
                     std::string &reason);

// picture_jpeg.cpp: pictures recognised by content, converted once to the screen's format.
int load_picture(const char *path, PixelFormat format);  // handle, or -1 with the reason logged
bool picture_exists(int handle);
// 0, or -1 for an unknown handle; sets *drawn to what it covered when given.
int draw_picture(Canvas &target, int x, int y, int handle, Rect *drawn = nullptr);
void release_pictures();
// The decoding load_picture does, from bytes in memory; name stands for the file in the log.
// The name of the colour space the file stores ("YCbCr"), or null, with the reason logged, for
// bytes that are no picture the kit can show.
const char *decode_picture(const unsigned char *bytes, std::size_t size, const char *name,
                           PixelFormat format, Canvas &picture);

// font.cpp: the default font, 1-bit glyphs cached on first use.
// Whether a Shift-JIS byte leads a double-byte character: 0x81-0x9F and 0xE0-0xFC. The programs'
// line cutter has the same rule, which the kit may not borrow; a test holds the two alike.
inline bool is_shift_jis_lead_byte(unsigned byte) {
    return (byte >= 0x81 && byte <= 0x9f) || (byte >= 0xe0 && byte <= 0xfc);
}
bool open_default_font();  // at once; logs the face chosen, or that none could be made
// Starts opening the default font on a thread of its own; at once where the platform runs no
// threads, or when no thread can be had.
void start_opening_font();
// Waits up to wait for the font start_opening_font began. True once it is settled, made or not;
// a font not found within a bound of a few seconds is given up, with the reason logged.
bool font_settled(std::chrono::milliseconds wait);
// Gives up the font being opened, logging why; text is not drawn. Nothing once it is settled.
// Allocates nothing, so that a start that failed for want of memory can end through it.
void give_up_font(const char *why);
bool font_ready();  // whether a font was made
// Adds what it covers to *drawn when given; -1 without a font.
int draw_string(Canvas &target, int x, int y, const char *text, std::uint32_t colour,
                Rect *drawn = nullptr);
void release_font();  // gives up a font still being opened
// With false, glyphs are drawn at the face's own weight, for tests that compare the two; drops
// the glyphs cached so far.
void allow_emboldening(bool allowed);

// The keys as a tick sees them: down, if down as the tick began or pressed at any moment since
// the last tick began, however short the press; pressed, gone down since then.
struct TickKeys {
    KeyStates down{};
    KeyStates pressed{};
};

// What a backend's events came to.
enum class WindowNews {
    none,      // nothing that ends the run
    closed,    // the close box, Alt+F4, or the window system closing it
    lost,      // the display or the window gone; window_lost() says why
    finished,  // a headless run's ticks are over, or its frames cannot be saved
};

// What a window system, or the headless stand-in, does for the shared operations. The shared
// code keeps the back buffer, the keys and every rule about them, the end of the run too; a
// backend moves events in and frames out, and says what happened.
class Backend {
  public:
    virtual ~Backend() = default;
    // Handles what has happened, telling key events to report_key. Blocks while the window is
    // paused (inactive or minimised), until a quit request.
    virtual WindowNews pump_events() = 0;
    // The keys the tick that begins sees, for what the window itself does with them (the desktop's
    // full-screen keys); nothing by default.
    virtual void follow_keys(const TickKeys &) {}
    // Shows back, which differs from the frame presented before only where touched says it was
    // written. Before the first present, the frame shown is black. False when the frame reached
    // no window (what it wrote then goes with the next present that does).
    virtual bool present(const Canvas &back, const RowSpans &touched) = 0;
    virtual void sleep(long long microseconds) = 0;
};

struct ScreenRequest {
    bool windowed = false;
    int width = 640;
    int height = 480;
};

// What the backend's display gives.
struct Screen {
    PixelFormat format = PixelFormat::xrgb8888;
    int refresh_rate = 60;
};

// window_sdl.cpp: a real window on the display named. start_window gives nullptr, with the reason
// reported, when the platform cannot start.
std::unique_ptr<Backend> start_window(const DisplayName &display, const ScreenRequest &request,
                                      Screen &screen);
// Why the window was lost (report_window_lost), or null.
const char *window_lost();

// headless.cpp: no display, scripted keys, frames saved as PNG; chosen by KIT_HEADLESS.
// KIT_HEADLESS: "1" runs headless, "0", empty or unset opens a window; false, with the reason
// reported, for any other value.
bool read_headless_setting(bool &headless);
std::unique_ptr<Backend> start_headless(const ScreenRequest &request, Screen &screen);
bool headless_frames_lost();  // a frame the run was asked to save could not be saved

}  // namespace kit
