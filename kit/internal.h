// internal.h — shared by the kit's own files only: pixels, the canvas, the log, and the
// interfaces between the public operations and the files that implement them.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

struct SDL_Window;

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

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool empty() const { return w <= 0 || h <= 0; }
};

// Memory that comes zeroed from calloc, elements left as those zeros: a large buffer costs no
// time and no resident memory until its pages are written.
template <typename T>
struct ZeroedAllocator {
    using value_type = T;

    ZeroedAllocator() = default;
    template <typename U>
    ZeroedAllocator(const ZeroedAllocator<U> &) {}

    T *allocate(std::size_t count) {
        void *memory = std::calloc(count, sizeof(T));
        if (memory == nullptr) {
            throw std::bad_alloc();
        }
        return static_cast<T *>(memory);
    }
    void deallocate(T *memory, std::size_t) { std::free(memory); }

    template <typename U>
    void construct(U *) {}  // calloc's zeros are the value
    template <typename U, typename... Arguments>
    void construct(U *at, Arguments &&...arguments) {
        ::new (static_cast<void *>(at)) U(std::forward<Arguments>(arguments)...);
    }

    template <typename U>
    bool operator==(const ZeroedAllocator<U> &) const {
        return true;
    }
    template <typename U>
    bool operator!=(const ZeroedAllocator<U> &) const {
        return false;
    }
};

// Pixels in one format, rows top to bottom: the back buffer and every loaded picture. A new
// canvas is black.
class Canvas {
  public:
    Canvas() = default;
    Canvas(int width, int height, PixelFormat format);

    int width() const { return width_; }
    int height() const { return height_; }
    PixelFormat format() const { return format_; }
    int pitch() const { return width_ * bytes_per_pixel(format_); }
    bool empty() const { return width_ == 0 || height_ == 0; }

    std::uint8_t *row(int y) { return bytes_.data() + static_cast<std::size_t>(y) * pitch(); }
    const std::uint8_t *row(int y) const {
        return bytes_.data() + static_cast<std::size_t>(y) * pitch();
    }

    // Unchecked: (x, y) must lie inside the canvas.
    std::uint32_t pixel(int x, int y) const;
    void set_pixel(int x, int y, std::uint32_t value);

    void fill(std::uint32_t value);

  private:
    int width_ = 0;
    int height_ = 0;
    PixelFormat format_ = PixelFormat::xrgb8888;
    std::vector<std::uint8_t, ZeroedAllocator<std::uint8_t>> bytes_;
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

// A frame of the canvas's size and format held elsewhere: the frame last shown.
struct FrameView {
    std::uint8_t *pixels = nullptr;
    int pitch = 0;
};

constexpr int kMaxChanges = 16;

struct Changes {
    Rect rects[kMaxChanges];
    int count = 0;
};

// Compares next with shown where touched says next was written, and lists what differs as
// rectangles, top to bottom. Outside touched, next and shown must already be equal.
Changes find_changes(const Canvas &next, const FrameView &shown, const RowSpans &touched);

// Copies the rectangles of source into target.
void copy_changes(const Canvas &source, const FrameView &target, const Changes &changes);

// log.cpp: Log.txt, deleted and written afresh at each start. Without it the kit runs on.
void open_log(const char *path);
void log_line(const char *format, ...) __attribute__((format(printf, 1, 2)));
void close_log();

// picture_jpeg.cpp: pictures recognised by content, converted once to the screen's format.
int load_picture(const char *path, PixelFormat format);  // handle, or -1 with the reason logged
// 0, or -1 for an unknown handle; sets *drawn to what it covered when given.
int draw_picture(Canvas &target, int x, int y, int handle, Rect *drawn = nullptr);
void release_pictures();
// The decoding load_picture does, from bytes in memory; name stands for the file in the log.
// False, with the reason logged, for bytes that are no picture the kit can show; on success
// *space_name, when given, names the colour space the file stores.
bool decode_picture(const unsigned char *bytes, std::size_t size, const char *name,
                    PixelFormat format, Canvas &picture, const char **space_name = nullptr);

// font.cpp: the default font, 1-bit glyphs cached on first use.
bool open_default_font();  // logs the face chosen, or that none could be made
// Adds what it covers to *drawn when given.
int draw_string(Canvas &target, int x, int y, const char *text, std::uint32_t colour,
                Rect *drawn = nullptr);
void release_font();

// font_cache.cpp: the face fontconfig chose, remembered across starts and programs.
struct FaceChoice {
    std::string file;
    int index = 0;
    std::string families;            // as logged
    std::vector<std::string> notes;  // what was logged on the way to the choice
};
// False when none is remembered, or anything it came from has changed.
bool cached_face(FaceChoice &choice);
void remember_face(const FaceChoice &choice, const std::vector<std::string> &inputs);

// keys.cpp: DirectInput scan code to SDL scancode; 0 (SDL_SCANCODE_UNKNOWN) when there is none.
int sdl_scancode_for(int key_code);

// instance.cpp: one running copy per user and display. The mark is an abstract socket, which
// the system removes with the process that holds it, so a killed copy leaves nothing behind.
bool claim_instance(const char *display);  // false when another copy holds the mark
void release_instance();

// What the window system or its stand-in does for the shared operations.
class Backend {
  public:
    virtual ~Backend() = default;
    virtual PixelFormat format() const = 0;
    virtual int process_messages() = 0;  // 0 to go on, -1 once the window is gone
    virtual bool key_down(int key_code) = 0;
    // Shows the back buffer; paced waits for the next vertical blank first. Only what touched
    // marks can differ from the frame last shown, and only what ink marks from black.
    virtual void present(const Canvas &back, const RowSpans &touched, const RowSpans &ink,
                         bool paced) = 0;
    virtual void sleep(long long microseconds) = 0;
};

struct ScreenRequest {
    bool windowed = false;
    int width = 640;
    int height = 480;
    int refresh_rate = 60;
};

// window_sdl.cpp: a real window; nullptr (reason logged) when the platform cannot start.
std::unique_ptr<Backend> start_window(const ScreenRequest &request);

// x11_connection.cpp: when the X server goes away, the connection is marked lost instead of
// Xlib ending the process; the window then ends the run without calling into SDL again.
void watch_connection(SDL_Window *window);
bool connection_lost();

// headless.cpp: no display, scripted keys, frames saved as PNG; chosen by KIT_HEADLESS.
bool headless_requested();
std::unique_ptr<Backend> start_headless(const ScreenRequest &request);

}  // namespace kit
