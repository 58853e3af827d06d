// headless.cpp — the kit without a display: ticks and keys scripted, frames saved as PNG.
//
// Chosen by the environment, so the same program binary serves tests and recordings:
//   KIT_HEADLESS=1        run without a display
//   KIT_TICKS=N           ProcessMessage ends the run after N ticks (default 100)
//   KIT_KEYS=SCRIPT       keys held by tick: "59@1-3,60@5" holds F1 on ticks 1 to 3, F2 on tick 5
//   KIT_SAVE=LIST         ticks whose presented frame is saved: "1,50", "10-20" or "all"
//   KIT_FRAMES=DIR        where frames go as frame_NNNNN.png (default: the working directory);
//                         each is a new file: what had its name is removed, never followed
//   KIT_DEPTH=16|24       the pixel format of the pretend display (default 24)
// Tick n is the n-th pass of the frame loop: it begins when ProcessMessage returns 0 for the
// n-th time. Sleep and the present's wait return at once. A malformed or out-of-range setting
// fails start-up; a frame that cannot be saved ends the run, which then exits with status 1.
#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "internal.h"

namespace kit {

namespace {

bool frames_lost = false;  // a frame asked for could not be saved

struct TickRange {
    int first;
    int last;
    bool contains(int tick) const { return first <= tick && tick <= last; }
};

constexpr long kMaxTicks = 100000000;

// Reads a decimal number of at most max at text: digits only, no sign, no overflow. Returns the
// position after it, or nullptr when there is none.
const char *parse_number(const char *text, long max, long &number) {
    if (*text < '0' || *text > '9') {
        return nullptr;
    }
    number = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        number = number * 10 + (*text - '0');
        if (number > max) {
            return nullptr;
        }
    }
    return text;
}

// Parses "A" or "A-B" at text; returns the position after it, or nullptr when malformed.
const char *parse_range(const char *text, TickRange &range) {
    long first = 0, last = 0;
    text = parse_number(text, kMaxTicks, first);
    if (text == nullptr) {
        return nullptr;
    }
    last = first;
    if (*text == '-') {
        text = parse_number(text + 1, kMaxTicks, last);
        if (text == nullptr || last < first) {
            return nullptr;
        }
    }
    range = {static_cast<int>(first), static_cast<int>(last)};
    return text;
}

struct KeyHold {
    int key_code;
    TickRange ticks;
};

bool parse_keys(const char *text, std::vector<KeyHold> &holds) {
    while (*text != '\0') {
        long key = 0;
        const char *end = parse_number(text, kKeyCodes - 1, key);
        if (end == nullptr || *end != '@') {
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

bool write_png(const char *path, const Canvas &canvas) {
    const auto rgb =
        zeroed_array<std::uint8_t>(static_cast<std::size_t>(canvas.width()) * canvas.height() * 3);
    if (!rgb) {
        report_failure("headless: cannot save %s (%s); the run ends", path, std::strerror(ENOMEM));
        return false;
    }
    std::uint8_t *out = rgb.get();
    for (int y = 0; y < canvas.height(); ++y) {
        for (int x = 0; x < canvas.width(); ++x, out += 3) {
            unpack_colour(canvas.format(), canvas.pixel(x, y), out);
        }
    }
    // A new regular file, as Log.txt is made: never written through a link, nor into a FIFO or
    // anything else that was planted under the frame's name.
    std::string reason;
    std::FILE *file = create_fresh_file(path, reason);
    if (file == nullptr) {
        report_failure("headless: cannot write %s (%s); the run ends", path, reason.c_str());
        return false;
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(canvas.width());
    image.height = static_cast<png_uint_32>(canvas.height());
    image.format = PNG_FORMAT_RGB;
    const bool written = png_image_write_to_stdio(&image, file, 0, rgb.get(), 0, nullptr) != 0;
    const int write_error = errno;
    if (std::fclose(file) != 0 || !written) {
        report_failure("headless: cannot write %s (%s, %s); the run ends", path,
                       written ? "cannot close" : image.message,
                       std::strerror(written ? errno : write_error));
        png_image_free(&image);
        return false;
    }
    return true;
}

class Headless final : public Backend {
  public:
    // Throws std::bad_alloc when there is no memory for the name of a frame.
    Headless(int ticks, std::vector<KeyHold> keys, std::vector<TickRange> saved,
             const std::string &frames)
        : ticks_(ticks),
          keys_(std::move(keys)),
          saved_(std::move(saved)),
          directory_length_(frames.size()),
          path_(frames + "/frame_NNNNNNNNNN.png") {}

    WindowNews pump_events() override {
        if (frames_lost) {
            return WindowNews::finished;
        }
        if (tick_ >= ticks_) {
            tick_ = ticks_ + 1;
            return WindowNews::finished;
        }
        ++tick_;
        // The keys the script holds at this tick go down, the others up.
        KeyStates held{};
        for (const KeyHold &hold : keys_) {
            held[static_cast<std::size_t>(hold.key_code)] |= hold.ticks.contains(tick_);
        }
        for (std::size_t code = 0; code < held.size(); ++code) {
            if (held[code] != held_[code]) {
                report_key(static_cast<int>(code), held[code]);
            }
        }
        held_ = held;
        return WindowNews::none;
    }

    // The frame is shown to no one but the files: every present counts as shown.
    bool present(const Canvas &back, const RowSpans &) override {
        if (tick_ < 1 || tick_ > ticks_) {
            return true;
        }
        for (const TickRange &range : saved_) {
            if (range.contains(tick_)) {
                // Into the room the constructor made, so a present allocates nothing.
                std::snprintf(&path_[directory_length_], path_.size() - directory_length_,
                              "/frame_%05d.png", tick_);
                if (!write_png(path_.c_str(), back)) {
                    frames_lost = true;
                }
                return true;
            }
        }
        return true;
    }

    void sleep(long long) override {}

  private:
    int ticks_;
    int tick_ = 0;
    std::vector<KeyHold> keys_;
    KeyStates held_{};  // as told at the last tick
    std::vector<TickRange> saved_;
    std::size_t directory_length_;
    std::string path_;  // the directory, then a frame's name
};

std::unique_ptr<Backend> make_headless(Screen &screen) {
    const char *depth = environment("KIT_DEPTH", "24");
    if (std::strcmp(depth, "16") != 0 && std::strcmp(depth, "24") != 0) {
        report_failure("headless: KIT_DEPTH=%s is neither 16 nor 24", depth);
        return nullptr;
    }
    screen.format = std::strcmp(depth, "16") == 0 ? PixelFormat::rgb565 : PixelFormat::xrgb8888;
    const char *ticks_text = environment("KIT_TICKS", "100");
    long ticks = 0;
    const char *end = parse_number(ticks_text, kMaxTicks, ticks);
    if (end == nullptr || *end != '\0') {
        report_failure("headless: KIT_TICKS=%s is not a tick count from 0 to %ld", ticks_text,
                       kMaxTicks);
        return nullptr;
    }
    std::vector<KeyHold> keys;
    if (!parse_keys(environment("KIT_KEYS", ""), keys)) {
        report_failure(
            "headless: KIT_KEYS=%s is not a key script (KEY@TICK[-TICK],...; keys 0 "
            "to 255, ticks 0 to %ld)",
            environment("KIT_KEYS", ""), kMaxTicks);
        return nullptr;
    }
    std::vector<TickRange> saved;
    if (!parse_ticks(environment("KIT_SAVE", ""), saved)) {
        report_failure(
            "headless: KIT_SAVE=%s is not a tick list (TICK[-TICK],... or all; ticks 0 "
            "to %ld)",
            environment("KIT_SAVE", ""), kMaxTicks);
        return nullptr;
    }
    const std::string frames = environment("KIT_FRAMES", ".");
    std::string reason;
    if (!saved.empty() && !writable_directory(frames.c_str(), reason)) {
        if (reason.empty()) {
            report_failure("headless: KIT_FRAMES=%s is not a directory frames can be written to",
                           frames.c_str());
        } else {
            report_failure("headless: KIT_FRAMES=%s: %s", frames.c_str(), reason.c_str());
        }
        return nullptr;
    }
    log_line("display: headless, %s, %ld ticks, frames to %s", depth, ticks, frames.c_str());
    return std::make_unique<Headless>(static_cast<int>(ticks), std::move(keys), std::move(saved),
                                      frames);
}

}  // namespace

bool read_headless_setting(bool &headless) {
    const char *value = environment("KIT_HEADLESS", "0");
    headless = std::strcmp(value, "1") == 0;
    if (!headless && std::strcmp(value, "0") != 0 && value[0] != '\0') {
        report_failure("headless: KIT_HEADLESS=%s is neither 0 nor 1", value);
        return false;
    }
    return true;
}

std::unique_ptr<Backend> start_headless(const ScreenRequest &, Screen &screen) {
    try {
        return make_headless(screen);
    } catch (const std::bad_alloc &) {
        report_failure("headless: out of memory (%s)", std::strerror(ENOMEM));
        return nullptr;
    }
}

bool headless_frames_lost() {
    return frames_lost;
}

}  // namespace kit
