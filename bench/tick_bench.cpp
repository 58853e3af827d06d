// tick_bench.cpp — one program's ticks against the real kit, headless, at steady state. The build
// names the program's description as BENCH_PROGRAM.
//
// The frame starts the program (window mode, kit, colour, picture) and runs its ticks as the
// program would; headless, the sleep and the present's wait return at once. Run from the
// directory that holds Pic/boxd3.jpg.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "line_cutter.h"
#include "programs.h"

extern const program_description five_lines;

namespace {

const program_description &program = BENCH_PROGRAM;

// Long enough to type out the longest message and reach the state that then repeats.
constexpr int kTicksToSteadyState = 200;

// The tick's drawing (clear and tick work), without the sleep and the present.
void BM_TickWorkDrawn(benchmark::State &state) {
    for (auto _ : state) {
        draw_tick();
    }
}
BENCHMARK(BM_TickWorkDrawn);

// A whole tick as the loop runs it: messages, Escape, the drawing, the sleep (at once here) and
// the present, which finds the frame unchanged.
void BM_TickAsRun(benchmark::State &state) {
    for (auto _ : state) {
        if (!run_tick()) {
            state.SkipWithError("the frame's loop ended");
            break;
        }
    }
}
BENCHMARK(BM_TickAsRun);

#ifdef BENCH_FULL_LINE
// A full line of the message, every glyph already cached, drawn in full.
void BM_DrawMessageLine(benchmark::State &state) {
    draw_message_line(0, LINE_CHARS, 100);
    for (auto _ : state) {
        draw_message_line(0, LINE_CHARS, 100);
    }
}
BENCHMARK(BM_DrawMessageLine);

void BM_CutMessageLine(benchmark::State &state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(cut_message_line(message, LINE_CHARS, LINE_CHARS, line_scratch));
    }
}
BENCHMARK(BM_CutMessageLine);

void BM_CountCharacters(benchmark::State &state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(count_sjis_chars(message));
    }
}
BENCHMARK(BM_CountCharacters);
#endif

}  // namespace

int main(int argc, char **argv) {
    setenv("KIT_HEADLESS", "1", 1);
    setenv("KIT_TICKS", "100000000", 1);  // the most the kit allows: the benchmarks run ticks too
    setenv("KIT_KEYS", "60@1", 1);        // F2 on the first tick: message_select's longer message
    unsetenv("KIT_SAVE");
    if (start_frame(program) != 0) {
        return 1;
    }
    for (int tick = 0; tick < kTicksToSteadyState; ++tick) {
        if (!run_tick()) {
            end_frame();
            return 1;
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return end_frame();
}
