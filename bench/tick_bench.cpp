// tick_bench.cpp — one program's tick work against the real kit, headless, at steady state. The
// build names the program's description as BENCH_PROGRAM.
//
// The frame itself starts the program (window mode, kit, colour, picture); the benchmarks run
// inside its second tick, so a key held on the first tick (message_select's F2) has chosen the
// message by then. Run from the directory that holds Pic/boxd3.jpg.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "kit.h"
#include "line_cutter.h"
#include "programs.h"

extern const program_description five_lines;

namespace {

const program_description &program = BENCH_PROGRAM;

// One tick's drawing as the frame asks for it.
void tick_work() {
    if (program.clears_each_tick) {
        ClearDrawTarget();
    }
    program.tick_work();
}

// Long enough to type out the longest message and reach the state that then repeats.
void reach_steady_state() {
    for (int i = 0; i < 200; ++i) {
        tick_work();
        PresentBackBuffer();
    }
}

// The tick's drawing, without the present.
void BM_TickWorkDrawn(benchmark::State &state) {
    reach_steady_state();
    for (auto _ : state) {
        tick_work();
    }
}
BENCHMARK(BM_TickWorkDrawn);

// The tick's drawing and the present as the loop runs them at steady state (headless: nothing
// is shown), where the present finds the frame unchanged.
void BM_TickAsRun(benchmark::State &state) {
    reach_steady_state();
    for (auto _ : state) {
        tick_work();
        PresentBackBuffer();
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

int argument_count = 0;
char **arguments = nullptr;
int ticks_seen = 0;

void run_benchmarks_on_second_tick() {
    if (++ticks_seen < 2) {
        program.tick_work();
        return;
    }
    benchmark::Initialize(&argument_count, arguments);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}

}  // namespace

int main(int argc, char **argv) {
    argument_count = argc;
    arguments = argv;
    setenv("KIT_HEADLESS", "1", 1);
    setenv("KIT_TICKS", "2", 1);
    setenv("KIT_KEYS", "60@1", 1);  // F2 on the first tick: message_select's longer message
    unsetenv("KIT_SAVE");
    program_description benchmarked = program;
    benchmarked.tick_work = run_benchmarks_on_second_tick;
    benchmarked.clears_each_tick = false;  // the benchmarks clear as the program would
    return run_frame(benchmarked) == 0 && ticks_seen == 2 ? 0 : 1;
}
