// kit_bench.cpp — the kit's own costs: the present's change detection and picture loading. The
// text is drawn with the default font; the bench fails when there is none.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "internal.h"

namespace {

constexpr kit::PixelFormat kFormat = kit::PixelFormat::xrgb8888;

// "あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほ" (30 characters)
constexpr char kLine[] =
    "\x82\xa0\x82\xa2\x82\xa4\x82\xa6\x82\xa8\x82\xa9\x82\xab\x82\xad\x82\xaf\x82\xb1"
    "\x82\xb3\x82\xb5\x82\xb7\x82\xb9\x82\xbb\x82\xbd\x82\xbf\x82\xc2\x82\xc4\x82\xc6"
    "\x82\xc8\x82\xc9\x82\xca\x82\xcb\x82\xcc\x82\xcd\x82\xd0\x82\xd3\x82\xd6\x82\xd9";

// The back buffer of a message_window tick at steady state: the box and three lines, with what
// the tick wrote marked as touched.
struct Tick {
    kit::Canvas back{640, 480, kFormat};
    kit::RowSpans touched{480};

    explicit Tick(int picture) {
        kit::Rect drawn;
        kit::draw_picture(back, 40, 340, picture, &drawn);
        touched.add(drawn);
        for (int line = 0; line < 3; ++line) {
            kit::Rect text;
            kit::draw_string(back, 55, 355 + 20 * line, kLine, 0, &text);
            touched.add(text);
        }
    }
};

int box_picture() {
    static const int handle = kit::load_picture(BOX_PICTURE, kFormat);
    return handle;
}

void BM_FindChangesUnchanged(benchmark::State &state) {
    Tick shown(box_picture());
    const Tick next(box_picture());
    const kit::ShownFrame frame = kit::on_show(shown.back);
    for (auto _ : state) {
        const kit::Changes changes = kit::update_shown(next.back, next.touched, frame);
        benchmark::DoNotOptimize(changes.count);
    }
}
BENCHMARK(BM_FindChangesUnchanged);

// Frames with and without the next character typed, in turn: each present finds one character
// changed, and copies it.
void BM_FindChangesOneCharacter(benchmark::State &state) {
    Tick shown(box_picture());
    Tick typed(box_picture());
    Tick untyped(box_picture());
    kit::Rect text;
    kit::draw_string(typed.back, 55, 415, "\x82\xa0", 0, &text);
    typed.touched.add(text);
    untyped.touched.add(text);
    const kit::ShownFrame frame = kit::on_show(shown.back);
    const int rects = kit::update_shown(typed.back, typed.touched, frame).count;
    if (rects == 0) {
        state.SkipWithError("the new character changed nothing");
        return;
    }
    bool next_typed = false;
    for (auto _ : state) {
        const Tick &next = next_typed ? typed : untyped;
        const kit::Changes changes = kit::update_shown(next.back, next.touched, frame);
        benchmark::DoNotOptimize(changes.count);
        next_typed = !next_typed;
    }
    state.counters["rects"] = rects;
}
BENCHMARK(BM_FindChangesOneCharacter);

void BM_LoadPicture(benchmark::State &state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(kit::load_picture(BOX_PICTURE, kFormat));
        kit::release_pictures();
    }
}
BENCHMARK(BM_LoadPicture);

}  // namespace

// Without the font draw_string draws nothing, and every frame here would be the box alone.
int main(int argc, char **argv) {
    if (!kit::open_default_font()) {
        std::fprintf(stderr, "kit_bench: the default font could not be opened\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
