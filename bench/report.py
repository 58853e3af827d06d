#!/usr/bin/env python3
"""Measures the programs of a Release build and prints one table: figure, target, measured, met.

    bench/report.py BUILD_DIR

The benchmarks (Google Benchmark) give the costs inside a tick. Each program then runs in an Xvfb
of our own and is watched from outside by window_watch, as a person would see it: when its
window maps, when its first frame and each new character show, its CPU time and its main
thread's wakes from /proc while it types and once its message is out, and its peak resident
memory. Two plain SDL2 programs are watched the same way, as peers, both drawing through SDL's
software framebuffer as the programs do: plain_sdl, which fills the window and one more block a
tick, and plain_sdl_message, which draws what message_window draws through SDL2_image and
SDL2_ttf. plain_sdl is watched once more with SDL's defaults, which map Mesa's software OpenGL.
Figures are medians: of ten runs for start-up, of three for the rest, and of three passes of
five repetitions for the benchmarks. One run of message_window more, with its allocations
counted, gives the allocations per steady tick of the real window.
"""

import json
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from xwindow import Xvfb  # noqa: E402

RUNS = 3    # full runs: start-up, typing, then a settled loop
STARTS = 7  # more runs that end at the first frame: start-up varies most from run to run
IDLE_SECONDS = 4
TICK_MS = 1000 / 60 * 7  # six refresh periods of sleep, then the next boundary
WAKES_A_TICK = 1.1
WAKES_TARGET = WAKES_A_TICK * 1000 / TICK_MS  # a second

# name, text region (x, y, w, h), contents the region goes through while typing (one a
# character, but for a space, which shows nothing new), the key that starts the typing
PROGRAMS = [
    ("message_window", (55, 355, 480, 100), 63, None),
    ("message_lines", (50, 100, 480, 100), 63, None),
    ("message_prefix", (50, 100, 480, 20), 1, None),
    ("message_select", (55, 355, 480, 100), 57, "F2"),  # "HELLO WORLD!…", 58 characters
]

# The peers, watched the same way, where message_window types: label, program, environment.
# plain_sdl's blocks stand where the characters go; plain_sdl_message draws the same picture and
# message as message_window. Both draw through SDL's software framebuffer, as the programs do;
# with SDL's defaults plain_sdl maps OpenGL.
PLAIN = "plain_sdl"
FAIR = "plain_sdl_message"
DEFAULTS = "plain_sdl, SDL's defaults"
SOFTWARE = {"SDL_FRAMEBUFFER_ACCELERATION": "0"}
PEERS = [(PLAIN, "plain_sdl", SOFTWARE), (FAIR, "plain_sdl_message", SOFTWARE),
         (DEFAULTS, "plain_sdl", {})]
PEER_TEXT = ((55, 355, 480, 100), 63, None)

# message_window at twice the size, on a desktop whose Xft.dpi is 192: its text region doubled.
DOUBLED = "message_window ×2"
DOUBLED_TEXT = ((110, 710, 960, 200), 63, None)

BENCHMARKS = ("kit_bench", "five_lines_tick_bench", "message_window_tick_bench",
              "message_select_tick_bench", "message_lines_tick_bench", "message_prefix_tick_bench")

EVERYONE = [p[0] for p in PROGRAMS]
TYPING = [p[0] for p in PROGRAMS if p[2] > 1]
SHOWN_FIRST = EVERYONE[:3]  # message_select shows nothing before a key


def machine():
    model = "unknown CPU"
    with open("/proc/cpuinfo") as cpuinfo:
        for line in cpuinfo:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    return f"{model}, {os.cpu_count()} cores, Linux {platform.release()}"


def load():
    with open("/proc/loadavg") as file:
        return " ".join(file.read().split()[:3])


def benchmarks(binary, cwd):
    """Median real time in microseconds of each benchmark in binary."""
    output = subprocess.run(
        [binary, "--benchmark_format=json", "--benchmark_repetitions=5",
         "--benchmark_min_time=0.2",
         "--benchmark_report_aggregates_only=true"],
        cwd=cwd, check=True, capture_output=True, text=True).stdout
    scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}
    return {entry["run_name"]: entry["real_time"] * scale[entry["time_unit"]]
            for entry in json.loads(output)["benchmarks"]
            if entry.get("aggregate_name") == "median"}


def watch(xvfb, bin_dir, name, region, characters, idle, key, extra_env=None):
    """One run of a program under window_watch: its "name value" lines as a dict."""
    with tempfile.TemporaryDirectory() as cwd:
        shutil.copytree(os.path.join(bin_dir, "Pic"), os.path.join(cwd, "Pic"))
        command = [os.path.join(bin_dir, "window_watch"), os.path.join(bin_dir, name), cwd,
                   ",".join(map(str, region)), str(characters), str(idle)]
        if key:
            command.append(key)
        env = dict(xvfb.env, **(extra_env or {}))
        ran = subprocess.run(command, env=env, capture_output=True, text=True, timeout=120)
        if ran.returncode != 0:
            sys.exit(f"{' '.join(command)} failed ({ran.returncode}):\n{ran.stderr}")
        output = ran.stdout
    result = {}
    for line in output.splitlines():
        field, _, value = line.partition(" ")
        result[field] = ([float(v) for v in value.split()] if field == "intervals_ms"
                         else float(value))
    if "first_frame_ms" in result:
        result["first_frame_after_map_ms"] = result["first_frame_ms"] - result["mapped_ms"]
    return result


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def median_of(runs, field):
    values = [run[field] for run in runs if field in run]
    return statistics.median(values) if values else None


class Measured:
    """Everything one report is made of, gathered by measure()."""

    def __init__(self, bin_dir, preload):
        self.bin_dir = bin_dir
        self.preload = preload  # the allocation counter window_watch preloads
        self.passes = []        # each benchmark pass: {binary: {benchmark: µs}}
        self.runs = {}          # by program or peer: full runs
        self.starts = {}        # the full runs and more that end at the first frame
        self.allocations = {}   # message_window's run with its allocations counted
        self.micro = {}         # each benchmark's median over the passes

    def figure(self, label, field, source="runs"):
        return median_of(getattr(self, source)[label], field)

    def per_program(self, field, names, source="runs"):
        return {name: self.figure(name, field, source) for name in names}


def check_binaries(bin_dir):
    """Stops with a plain reason when the build lacks a program or peer the report watches."""
    needed = ["window_watch", *EVERYONE, *{name for _, name, _ in PEERS}, *BENCHMARKS]
    missing = [name for name in needed if not os.path.exists(os.path.join(bin_dir, name))]
    if missing:
        sys.exit(f"not built in {bin_dir}: {', '.join(missing)} (./bench.sh installs what they "
                 "need and builds them)")


def benchmark_pass(measured):
    print("benchmarks", file=sys.stderr)
    measured.passes.append({binary: benchmarks(os.path.join(measured.bin_dir, binary),
                                               measured.bin_dir)
                            for binary in BENCHMARKS})


def watch_all(measured, xvfb, label, name, region, characters, key, settings=None):
    """A warm-up run, RUNS full runs and STARTS runs that end at the first frame."""
    print(f"window {label}", file=sys.stderr)
    bin_dir = measured.bin_dir
    watch(xvfb, bin_dir, name, region, 0, 0, key, settings)  # warms the file cache
    runs = [watch(xvfb, bin_dir, name, region, characters, IDLE_SECONDS, key, settings)
            for _ in range(RUNS)]
    measured.runs[label] = runs
    measured.starts[label] = runs + [watch(xvfb, bin_dir, name, region, 0, 0, key, settings)
                                     for _ in range(STARTS)]
    for field in ("mapped_ms", "first_frame_ms"):
        values = " ".join(f"{run[field]:.1f}" for run in measured.starts[label] if field in run)
        print(f"  {field}: {values}", file=sys.stderr)


def count_allocations(measured, xvfb):
    name, region, characters, key = PROGRAMS[0]
    with tempfile.TemporaryDirectory() as scratch:
        measured.allocations = watch(
            xvfb, measured.bin_dir, name, region, characters, IDLE_SECONDS, key,
            {"WATCH_PRELOAD": measured.preload,
             "WATCH_COUNT_FILE": os.path.join(scratch, "count")})


def measure(build):
    """The benchmarks before, between and after the windows (the machine's speed drifts over
    minutes, so each figure is the median of the three), the programs, the peers, and
    message_window's allocations."""
    measured = Measured(os.path.join(build, "bin"),
                        os.path.join(build, "bench", "libcount_allocations.so"))
    benchmark_pass(measured)
    with Xvfb() as xvfb:
        for index, (name, region, characters, key) in enumerate(PROGRAMS):
            if index == 2:
                benchmark_pass(measured)
            watch_all(measured, xvfb, name, name, region, characters, key)
        for label, name, settings in PEERS:
            watch_all(measured, xvfb, label, name, *PEER_TEXT, settings)
        count_allocations(measured, xvfb)
    with Xvfb(1600, 1200) as xvfb:
        xvfb.run("xprop", "-root", "-f", "RESOURCE_MANAGER", "8s", "-set", "RESOURCE_MANAGER",
                 "Xft.dpi:\t192\n")
        watch_all(measured, xvfb, DOUBLED, "message_window", *DOUBLED_TEXT)
    benchmark_pass(measured)
    measured.micro = {binary: {run: statistics.median(p[binary][run] for p in measured.passes)
                               for run in measured.passes[0][binary]}
                      for binary in BENCHMARKS}
    return measured


# The report's rows: (figure, target, measured, met), met being True, False or None (no target).

def listed(values, unit, digits=1):
    return ", ".join(f"{name.replace('message_', '')} {value:.{digits}f}{unit}"
                     for name, value in values.items() if value is not None)


def beside_peers(measured, values, field, unit, digits=1, scale=1.0, source="runs"):
    """The programs' figures, then both peers'."""
    peers = ", ".join(f"{label} {measured.figure(label, field, source) * scale:.{digits}f}{unit}"
                      for label in (PLAIN, FAIR))
    return f"{listed({k: v * scale for k, v in values.items()}, unit, digits)}; peers: {peers}"


def start_rows(measured):
    first = measured.per_program("first_frame_after_map_ms", SHOWN_FIRST, "starts")
    mapped = measured.per_program("mapped_ms", EVERYONE, "starts")
    plain_mapped = measured.figure(PLAIN, "mapped_ms", "starts")
    exec_first = measured.per_program("first_frame_ms", SHOWN_FIRST, "starts")
    return [
        ("first frame after the window maps (one 100 ms sleep, then the present)", "≤ 105 ms",
         beside_peers(measured, first, "first_frame_after_map_ms", " ms", source="starts"),
         all(v <= 105 for v in first.values())),
        ("exec to window mapped", f"≤ {PLAIN}'s",
         beside_peers(measured, mapped, "mapped_ms", " ms", source="starts"),
         all(v <= plain_mapped for v in mapped.values())),
        ("exec to first frame", "—",
         beside_peers(measured, exec_first, "first_frame_ms", " ms", source="starts"), None),
    ]


def cpu_rows(measured):
    typing = measured.per_program("typing_cpu_ms_per_s", TYPING)
    fair_typing = measured.figure(FAIR, "typing_cpu_ms_per_s")
    idle = measured.per_program("idle_cpu_ms_per_s", EVERYONE)
    doubled = measured.figure(DOUBLED, "typing_cpu_ms_per_s")
    return [
        ("CPU while typing", f"≤ 0.3 × {FAIR}'s",
         f"{beside_peers(measured, typing, 'typing_cpu_ms_per_s', ' ms/s', 2)}; largest "
         f"{max(typing.values()) / fair_typing:.2f} × {FAIR}'s",
         all(v <= 0.3 * fair_typing for v in typing.values())),
        ("CPU while typing at ×2 (a 1280 × 960 window, Xft.dpi 192)", "≤ 1.5 × ×1's",
         f"{doubled:.2f} ms/s; ×1 {typing['message_window']:.2f} ms/s: "
         f"{doubled / typing['message_window']:.2f} × ×1's",
         doubled <= 1.5 * typing["message_window"]),
        ("CPU once the message is out", "≤ 1 ms/s",
         beside_peers(measured, idle, "idle_cpu_ms_per_s", " ms/s", 2),
         all(v <= 1 for v in idle.values())),
    ]


def wake_rows(measured):
    """Wakes of the main thread (voluntary context switches) a second."""
    target = f"≤ {WAKES_A_TICK} a tick ({WAKES_TARGET:.1f}/s)"
    rows = []
    for phase, field, names in (("while typing", "typing_wakes_per_s", TYPING),
                                ("once the message is out", "idle_wakes_per_s", EVERYONE)):
        wakes = measured.per_program(field, names)
        rows.append((f"wakes a second {phase} (voluntary_ctxt_switches)", target,
                     f"{beside_peers(measured, wakes, field, '/s')}; largest "
                     f"{max(wakes.values()) * TICK_MS / 1000:.2f} a tick",
                     all(v <= WAKES_TARGET for v in wakes.values())))
    return rows


def memory_rows(measured):
    rss = measured.per_program("peak_rss_kb", EVERYONE)
    plain_rss = measured.figure(PLAIN, "peak_rss_kb")
    return [("peak RSS (VmHWM)", f"≤ {PLAIN}'s",
             beside_peers(measured, rss, "peak_rss_kb", " MB", 1, 1 / 1024),
             all(v <= plain_rss for v in rss.values()))]


def defaults_row(measured):
    figures = {field: measured.figure(DEFAULTS, field, "starts")
               for field in ("mapped_ms", "first_frame_after_map_ms")}
    figures.update({field: measured.figure(DEFAULTS, field)
                    for field in ("typing_cpu_ms_per_s", "idle_cpu_ms_per_s", "peak_rss_kb",
                                  "gl_libraries")})
    return [("plain SDL2 with SDL's defaults (OpenGL), for comparison: mapped, first frame after "
             "the map, CPU typing / settled, peak RSS, OpenGL libraries", "—",
             f"{figures['mapped_ms']:.1f} ms, {figures['first_frame_after_map_ms']:.1f} ms, "
             f"{figures['typing_cpu_ms_per_s']:.2f} / {figures['idle_cpu_ms_per_s']:.2f} ms/s, "
             f"{figures['peak_rss_kb'] / 1024:.1f} MB, {figures['gl_libraries']:.0f}", None)]


def tick_period_rows(measured):
    rows = []
    for name, _, characters, key in PROGRAMS:
        if name not in TYPING:
            continue
        intervals = []
        changes = []
        for run in measured.runs[name]:
            ticks = run.get("intervals_ms", [])
            # With a key, the first interval spans the ticks that saw the key still held; a
            # space's tick shows nothing new, so one interval spans two ticks.
            if key:
                ticks = [t for t in ticks[1:] if t < 1.5 * TICK_MS]
            intervals += ticks
            changes.append(run["changes"])
        middle, p90, low = statistics.median(intervals), percentile(intervals, 0.9), min(intervals)
        every = all(c == characters for c in changes)
        rows.append((
            f"tick period between characters, {name}",
            "median 100–117 ms, p90 ≤ median + 8, none caught up",
            f"median {middle:.1f}, p90 {p90:.1f}, min {low:.1f} ms; "
            f"{'each character in a tick of its own' if every else f'changes seen {changes}'}",
            100 <= middle <= 117 and p90 <= middle + 8 and low >= 0.9 * 100 and every))
    return rows


def benchmark_rows(measured):
    micro = measured.micro
    five = micro["five_lines_tick_bench"]
    kit = micro["kit_bench"]
    as_run = {name: micro[f"{name}_tick_bench"]["BM_TickAsRun"] for name in EVERYONE}
    return [
        ("tick work drawn in full: clear, picture, five full lines (no present)", "≤ 150 µs",
         f"{five['BM_TickWorkDrawn']:.1f} µs", five["BM_TickWorkDrawn"] <= 150),
        ("tick as the loop runs it at steady state (draws unchanged, present)", "—",
         listed(as_run, " µs", 2), None),
        ("draw_message_line, a full 30-character line, glyphs cached", "≤ 3 µs",
         f"{five['BM_DrawMessageLine']:.2f} µs", five["BM_DrawMessageLine"] <= 3),
        ("line cutter: one 30-character line cut", "—",
         f"{five['BM_CutMessageLine'] * 1000:.0f} ns", None),
        ("present's change detection: unchanged frame / one new character", "—",
         f"{kit['BM_FindChangesUnchanged']:.1f} / {kit['BM_FindChangesOneCharacter']:.1f} µs",
         None),
        ("picture loading (560 × 130 JPEG)", "—", f"{kit['BM_LoadPicture']:.0f} µs", None),
    ]


def steady_rows(measured):
    steady = measured.allocations.get("idle_allocations")
    ticks = IDLE_SECONDS * 1000 / TICK_MS
    gl = measured.per_program("gl_libraries", EVERYONE)
    unchanged = measured.per_program("idle_changes", EVERYONE)
    return [
        ("heap allocations per tick once the message is out, message_window", "0",
         f"{steady / ticks:.2f} ({steady:.0f} in {IDLE_SECONDS} s)" if steady is not None
         else "not counted", steady == 0),
        ("OpenGL libraries mapped", "none", "none" if not any(gl.values()) else listed(gl, ""),
         not any(gl.values())),
        ("screen changes once the message is out", "none",
         "none" if not any(unchanged.values()) else listed(unchanged, ""),
         not any(unchanged.values())),
    ]


def print_table(rows):
    print("| figure | target | measured | met |")
    print("|---|---|---|---|")
    for figure, target, measured, met in rows:
        verdict = "—" if met is None else "met" if met else "not met"
        print(f"| {figure} | {target} | {measured} | {verdict} |")


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build-release")
    check_binaries(os.path.join(build, "bin"))
    print(f"{time.strftime('%Y-%m-%d %H:%M')}, {machine()}, load average {load()} at the start",
          file=sys.stderr)
    measured = measure(build)
    print(f"load average {load()} at the end", file=sys.stderr)
    print_table(start_rows(measured) + cpu_rows(measured) + wake_rows(measured) +
                memory_rows(measured) + defaults_row(measured) + tick_period_rows(measured) +
                benchmark_rows(measured) + steady_rows(measured))


if __name__ == "__main__":
    main()
