// headless.cpp — the kit without a display: ticks and keys scripted, frames saved as PNG.
//
// Chosen by the environment, so the same program binary serves tests and recordings:
//   KIT_HEADLESS=1        run without a display
//   KIT_TICKS=N           ProcessMessage ends the run after N ticks (default 100)
//   KIT_KEYS=SCRIPT       keys held by tick: "59@1-3,60@5" holds F1 on ticks 1 to 3, F2 on tick 5
//   KIT_SAVE=LIST         ticks whose presented frame is saved: "1,50", "10-20" or "all"
//   KIT_FRAMES=DIR        where frames go as frame_NNNNN.png (default: the working directory)
//   KIT_DEPTH=16|24       the pixel format of the pretend display (default 24)
// Tick n is the n-th pass of the frame loop: it begins when ProcessMessage returns 0 for the
// n-th time. Sleep returns at once.
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "internal.h"

namespace kit {

namespace {

struct TickRange {
    int first;
    int last;
    bool contains(int tick) const { return first <= tick && tick <= last; }
};

// Parses "A" or "A-B" at text; returns the position after it, or nullptr when malformed.
const char *parse_range(const char *text, TickRange &range) {
    char *end = nullptr;
    const long first = std::strtol(text, &end, 10);
    if (end == text || first < 0) {
        return nullptr;
    }
    long last = first;
    if (*end == '-') {
        const char *start = end + 1;
        last = std::strtol(start, &end, 10);
        if (end == start || last < first) {
            return nullptr;
        }
    }
    range = {static_cast<int>(first), static_cast<int>(last)};
    return end;
}

struct KeyHold {
    int key_code;
    TickRange ticks;
};

bool parse_keys(const char *text, std::vector<KeyHold> &holds) {
    while (*text != '\0') {
        char *end = nullptr;
        const long key = std::strtol(text, &end, 10);
        if (end == text || *end != '@' || key < 0 || key > 255) {
            return false;
        }
        KeyHold hold{static_cast<int>(key), {}};
        text = parse_range(end + 1, hold.ticks);
        if (text == nullptr || (*text != ',' && *text != '\0')) {
            return false;
        }
        holds.push_back(hold);
        text += *text == ',';
    }
    return true;
}

bool parse_ticks(const char *text, std::vector<TickRange> &ranges) {
    if (std::strcmp(text, "all") == 0) {
        ranges.push_back({0, 0x7fffffff});
        return true;
    }
    while (*text != '\0') {
        TickRange range{};
        text = parse_range(text, range);
        if (text == nullptr || (*text != ',' && *text != '\0')) {
            return false;
        }
        ranges.push_back(range);
        text += *text == ',';
    }
    return true;
}

const char *environment(const char *name, const char *fallback) {
    const char *value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

bool write_png(const std::string &path, const Canvas &canvas) {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(canvas.width()) * canvas.height() * 3);
    std::uint8_t *out = rgb.data();
    for (int y = 0; y < canvas.height(); ++y) {
        for (int x = 0; x < canvas.width(); ++x, out += 3) {
            unpack_colour(canvas.format(), canvas.pixel(x, y), out);
        }
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(canvas.width());
    image.height = static_cast<png_uint_32>(canvas.height());
    image.format = PNG_FORMAT_RGB;
    if (png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr) == 0) {
        log_line("headless: cannot write %s (%s)", path.c_str(), image.message);
        png_image_free(&image);
        return false;
    }
    return true;
}

class Headless final : public Backend {
  public:
    Headless(PixelFormat format, int ticks, std::vector<KeyHold> keys, std::vector<TickRange> saved,
             std::string frames)
        : format_(format),
          ticks_(ticks),
          keys_(std::move(keys)),
          saved_(std::move(saved)),
          frames_(std::move(frames)) {}

    PixelFormat format() const override { return format_; }

    int process_messages() override {
        if (tick_ >= ticks_) {
            tick_ = ticks_ + 1;
            return -1;
        }
        ++tick_;
        return 0;
    }

    bool key_down(int key_code) override {
        for (const KeyHold &hold : keys_) {
            if (hold.key_code == key_code && hold.ticks.contains(tick_)) {
                return true;
            }
        }
        return false;
    }

    void present(const Canvas &back, const RowSpans &, const RowSpans &, bool paced) override {
        if (!paced || tick_ < 1 || tick_ > ticks_) {
            return;
        }
        for (const TickRange &range : saved_) {
            if (range.contains(tick_)) {
                char name[32];
                std::snprintf(name, sizeof name, "/frame_%05d.png", tick_);
                write_png(frames_ + name, back);
                return;
            }
        }
    }

    void sleep(long long) override {}

  private:
    PixelFormat format_;
    int ticks_;
    int tick_ = 0;
    std::vector<KeyHold> keys_;
    std::vector<TickRange> saved_;
    std::string frames_;
};

}  // namespace

bool headless_requested() {
    return std::strcmp(environment("KIT_HEADLESS", "0"), "1") == 0;
}

std::unique_ptr<Backend> start_headless(const ScreenRequest &) {
    const char *depth = environment("KIT_DEPTH", "24");
    if (std::strcmp(depth, "16") != 0 && std::strcmp(depth, "24") != 0) {
        log_line("headless: KIT_DEPTH=%s is neither 16 nor 24", depth);
        return nullptr;
    }
    const PixelFormat format =
        std::strcmp(depth, "16") == 0 ? PixelFormat::rgb565 : PixelFormat::xrgb8888;
    char *end = nullptr;
    const char *ticks_text = environment("KIT_TICKS", "100");
    const long ticks = std::strtol(ticks_text, &end, 10);
    if (end == ticks_text || *end != '\0' || ticks < 0 || ticks > 100000000) {
        log_line("headless: KIT_TICKS=%s is not a tick count", ticks_text);
        return nullptr;
    }
    std::vector<KeyHold> keys;
    if (!parse_keys(environment("KIT_KEYS", ""), keys)) {
        log_line("headless: KIT_KEYS=%s is not a key script (KEY@TICK[-TICK],...)",
                 environment("KIT_KEYS", ""));
        return nullptr;
    }
    std::vector<TickRange> saved;
    if (!parse_ticks(environment("KIT_SAVE", ""), saved)) {
        log_line("headless: KIT_SAVE=%s is not a tick list", environment("KIT_SAVE", ""));
        return nullptr;
    }
    const std::string frames = environment("KIT_FRAMES", ".");
    log_line("display: headless, %s, %ld ticks, frames to %s", depth, ticks, frames.c_str());
    return std::make_unique<Headless>(format, static_cast<int>(ticks), std::move(keys),
                                      std::move(saved), frames);
}

}  // namespace kit
