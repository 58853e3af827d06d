// picture_fuzz — any bytes as a picture: decoded into one of the two pixel formats when they are
// one, and drawn onto a screen at the corners, the middle and past every edge.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "internal.h"

namespace {

constexpr kit::PixelFormat formats[] = {kit::PixelFormat::rgb565, kit::PixelFormat::xrgb8888};
constexpr char kLog[] = "picture_fuzz.log";

// libjpeg is the system's, built without coverage instrumentation. What the kit logs of its
// verdicts (each message with its numbers left out) becomes extra features, so that the fuzzer
// tells libjpeg's paths apart by what they lead to.
__attribute__((used, section("__libfuzzer_extra_counters"))) std::uint8_t said[4096];

void count(const char *text) {
    std::uint32_t hash = 2166136261u;
    for (; *text != '\0' && *text != '\n'; ++text) {
        if (*text < '0' || *text > '9') {
            hash = (hash ^ static_cast<unsigned char>(*text)) * 16777619u;
        }
    }
    std::uint8_t &counter = said[hash % sizeof said];
    counter = static_cast<std::uint8_t>(counter < 255 ? counter + 1 : counter);
}

void count_log_lines() {
    std::FILE *log = std::fopen(kLog, "r");
    if (log == nullptr) {
        return;
    }
    char line[512];
    while (std::fgets(line, sizeof line, log) != nullptr) {
        count(line);
    }
    std::fclose(log);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static kit::Canvas screens[] = {kit::Canvas(640, 480, formats[0]),
                                    kit::Canvas(640, 480, formats[1])};
    // One format an input, chosen by its length, so that each sees both over a run.
    const int f = size % 2;
    kit::Canvas picture;
    kit::open_log(kLog);
    const char *space = kit::decode_picture(data, size, "fuzz", formats[f], picture);
    kit::close_log();
    count_log_lines();
    if (space == nullptr) {
        return 0;
    }
    count(space);
    if (picture.empty() || picture.format() != formats[f]) {
        __builtin_trap();
    }
    const int w = picture.width(), h = picture.height();
    const int places[][2] = {{0, 0},           {40, 340},
                             {-w / 2, -h / 2}, {640 - w / 2, 480 - h / 2},
                             {639, 479},       {-w + 1, -h + 1}};
    for (const auto &place : places) {
        const kit::Rect drawn = kit::blit(screens[f], picture, place[0], place[1]);
        if (!drawn.empty() &&
            (drawn.x < 0 || drawn.y < 0 || drawn.x + drawn.w > 640 || drawn.y + drawn.h > 480)) {
            __builtin_trap();
        }
    }
    return 0;
}
