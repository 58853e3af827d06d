// internal.h — shared by the kit's own files only: pixels, the canvas, the log, and the
// interfaces between the public operations and the files that implement them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace kit {

// The screen's pixel format, which the display's depth decides.
enum class PixelFormat {
    rgb565,    // 16 bits: 5 red, 6 green, 5 blue
    xrgb8888,  // 24 bits of colour in 32-bit pixels
};

int bytes_per_pixel(PixelFormat format);

// Packs by keeping the high bits of each channel, without dithering.
std::uint32_t pack_colour(PixelFormat format, int red, int green, int blue);

// Widens a packed pixel back to 8 bits a channel (low bits repeat the high ones).
void unpack_colour(PixelFormat format, std::uint32_t pixel, std::uint8_t rgb[3]);

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool empty() const { return w <= 0 || h <= 0; }
};

// Pixels in one format, rows top to bottom: the back buffer and every loaded picture.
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
    std::vector<std::uint8_t> bytes_;
};

// Copies source onto target with its top-left pixel at (x, y), clipped to the target.
// Both canvases have the same format. Returns the rectangle of target that changed.
Rect blit(Canvas &target, const Canvas &source, int x, int y);

// log.cpp: Log.txt, deleted and written afresh at each start. Without it the kit runs on.
void open_log(const char *path);
void log_line(const char *format, ...) __attribute__((format(printf, 1, 2)));
void close_log();

// picture_jpeg.cpp: pictures recognised by content, converted once to the screen's format.
int load_picture(const char *path, PixelFormat format);      // handle, or -1 with the reason logged
int draw_picture(Canvas &target, int x, int y, int handle);  // 0, or -1 for an unknown handle
void release_pictures();

// font.cpp: the default font, 1-bit glyphs cached on first use.
bool open_default_font();  // logs the face chosen, or that none could be made
int draw_string(Canvas &target, int x, int y, const char *text, std::uint32_t colour);
void release_font();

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
    // Shows the back buffer; paced waits for the next vertical blank first.
    virtual void present(const Canvas &back, bool paced) = 0;
    virtual void sleep(int milliseconds) = 0;
};

struct ScreenRequest {
    bool windowed = false;
    int width = 640;
    int height = 480;
    int refresh_rate = 60;
};

// window_sdl.cpp: a real window; nullptr (reason logged) when the platform cannot start.
std::unique_ptr<Backend> start_window(const ScreenRequest &request);

// headless.cpp: no display, scripted keys, frames saved as PNG; chosen by KIT_HEADLESS.
bool headless_requested();
std::unique_ptr<Backend> start_headless(const ScreenRequest &request);

}  // namespace kit
