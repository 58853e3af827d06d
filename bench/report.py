#!/usr/bin/env python3
"""Measures the programs of a Release build and prints one table: figure, target, measured, met.

    bench/report.py BUILD_DIR

The benchmarks (Google Benchmark) give the costs inside a tick. Each program then runs in an Xvfb
of our own and is watched from outside by window_watch, as a person would see it: when its
window maps, when its first frame and each new character show, its CPU time from /proc while it
types and once its message is out, and its peak resident memory. The plain SDL2 program is
watched the same way twice: drawing through SDL's software framebuffer, the peer the targets
are set against, and with SDL's defaults, which map Mesa's software OpenGL. Figures are
medians: of ten runs for start-up, of three for the rest, and of three passes of five
repetitions for the benchmarks. One run of message_window more, with its allocations counted,
gives the allocations per steady tick of the real window.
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

# name, text region (x, y, w, h), contents the region goes through while typing (one a
# character, but for a space, which shows nothing new), the key that starts the typing
PROGRAMS = [
    ("message_window", (55, 355, 480, 100), 63, None),
    ("message_lines", (50, 100, 480, 100), 63, None),
    ("message_prefix", (50, 100, 480, 20), 1, None),
    ("message_select", (55, 355, 480, 100), 57, "F2"),  # "HELLO WORLD!…", 58 characters
]


# The plain SDL2 program, measured the same way: its blocks stand where the characters go. The
# peer draws through SDL's software framebuffer, as the programs do; with SDL's defaults it maps
# OpenGL.
PLAIN = ("plain_sdl", (55, 355, 480, 100), 63, None)
PEER = "plain_sdl, software framebuffer"
DEFAULTS = "plain_sdl, SDL's defaults"
PEERS = {PEER: {"SDL_FRAMEBUFFER_ACCELERATION": "0"}, DEFAULTS: {}}

BENCHMARKS = ("kit_bench", "five_lines_tick_bench", "message_window_tick_bench",
              "message_select_tick_bench", "message_lines_tick_bench", "message_prefix_tick_bench")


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


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build-release")
    bin_dir = os.path.join(build, "bin")
    preload = os.path.join(build, "bench", "libcount_allocations.so")
    print(f"{time.strftime('%Y-%m-%d %H:%M')}, {machine()}, load average {load()} at the start",
          file=sys.stderr)

    # The machine's speed drifts over minutes: the benchmarks run before, between and after the
    # windows, and each figure is the median of the three.
    passes = []

    def benchmark_pass():
        print("benchmarks", file=sys.stderr)
        passes.append({binary: benchmarks(os.path.join(bin_dir, binary), bin_dir)
                       for binary in BENCHMARKS})

    runs = {}    # by program or peer: full runs
    starts = {}  # the full runs and more that end at the first frame
    allocations = {}

    def watch_all(xvfb, label, name, region, characters, key, settings=None):
        print(f"window {label}", file=sys.stderr)
        watch(xvfb, bin_dir, name, region, 0, 0, key, settings)  # warms the file cache
        runs[label] = [watch(xvfb, bin_dir, name, region, characters, IDLE_SECONDS, key, settings)
                       for _ in range(RUNS)]
        starts[label] = runs[label] + [watch(xvfb, bin_dir, name, region, 0, 0, key, settings)
                                       for _ in range(STARTS)]
        for field in ("mapped_ms", "first_frame_ms"):
            values = " ".join(f"{run[field]:.1f}" for run in starts[label] if field in run)
            print(f"  {field}: {values}", file=sys.stderr)

    benchmark_pass()
    with Xvfb() as xvfb:
        for index, (name, region, characters, key) in enumerate(PROGRAMS):
            if index == 2:
                benchmark_pass()
            watch_all(xvfb, name, name, region, characters, key)
        for peer, settings in PEERS.items():
            watch_all(xvfb, peer, *PLAIN, settings)
        with tempfile.TemporaryDirectory() as scratch:
            name, region, characters, key = PROGRAMS[0]
            allocations = watch(xvfb, bin_dir, name, region, characters, IDLE_SECONDS, key,
                                {"WATCH_PRELOAD": preload,
                                 "WATCH_COUNT_FILE": os.path.join(scratch, "count")})

    benchmark_pass()
    micro = {binary: {run: statistics.median(p[binary][run] for p in passes)
                      for run in passes[0][binary]}
             for binary in BENCHMARKS}

    rows = []

    def row(figure, target, measured, met=None):
        rows.append((figure, target, measured, "—" if met is None else "yes" if met else "NO"))

    def per_program(field, names, source=runs):
        return {name: median_of(source[name], field) for name in names}

    def listed(values, unit, digits=1):
        return ", ".join(f"{name.replace('message_', '')} {value:.{digits}f}{unit}"
                         for name, value in values.items() if value is not None)

    everyone = [p[0] for p in PROGRAMS]
    typing = [p[0] for p in PROGRAMS if p[2] > 1]
    shown_first = everyone[:3]  # message_select shows nothing before a key

    def peer_figure(field, source=runs, peer=PEER):
        return median_of(source[peer], field)

    def against_peer(values, field, unit, digits=1, scale=1.0, source=runs):
        peer = peer_figure(field, source) * scale
        return f"{listed({k: v * scale for k, v in values.items()}, unit, digits)}; " \
               f"peer {peer:.{digits}f}{unit}"

    first = per_program("first_frame_after_map_ms", shown_first, starts)
    row("first frame after the window maps (one 100 ms sleep, then the present)", "≤ 105 ms",
        against_peer(first, "first_frame_after_map_ms", " ms", source=starts),
        all(v <= 105 for v in first.values()))
    mapped = per_program("mapped_ms", everyone, starts)
    row("exec to window mapped", "≤ the peer's",
        against_peer(mapped, "mapped_ms", " ms", source=starts),
        all(v <= peer_figure("mapped_ms", starts) for v in mapped.values()))
    typing_cpu = per_program("typing_cpu_ms_per_s", typing)
    peer_typing = peer_figure("typing_cpu_ms_per_s")
    row("CPU while typing", "≤ 0.4 × the peer's",
        f"{listed(typing_cpu, ' ms/s', 2)}; peer {peer_typing:.2f} ms/s; "
        f"largest {max(typing_cpu.values()) / peer_typing:.2f} × the peer's",
        all(v <= 0.4 * peer_typing for v in typing_cpu.values()))
    idle = per_program("idle_cpu_ms_per_s", everyone)
    row("CPU once the message is out", "≤ 1 ms/s", against_peer(idle, "idle_cpu_ms_per_s",
                                                                " ms/s", 2),
        all(v <= 1 for v in idle.values()))
    rss = per_program("peak_rss_kb", everyone)
    row("peak RSS (VmHWM)", "≤ the peer's", against_peer(rss, "peak_rss_kb", " MB", 1, 1 / 1024),
        all(v <= peer_figure("peak_rss_kb") for v in rss.values()))
    exec_first = per_program("first_frame_ms", shown_first, starts)
    row("exec to first frame", "—",
        against_peer(exec_first, "first_frame_ms", " ms", source=starts))
    defaults = {field: peer_figure(field, starts, DEFAULTS)
                for field in ("mapped_ms", "first_frame_after_map_ms")}
    defaults.update({field: peer_figure(field, runs, DEFAULTS)
                     for field in ("typing_cpu_ms_per_s", "idle_cpu_ms_per_s", "peak_rss_kb",
                                   "gl_libraries")})
    row("plain SDL2 with SDL's defaults (OpenGL), for comparison: mapped, first frame after the "
        "map, CPU typing / settled, peak RSS, OpenGL libraries", "—",
        f"{defaults['mapped_ms']:.1f} ms, {defaults['first_frame_after_map_ms']:.1f} ms, "
        f"{defaults['typing_cpu_ms_per_s']:.2f} / {defaults['idle_cpu_ms_per_s']:.2f} ms/s, "
        f"{defaults['peak_rss_kb'] / 1024:.1f} MB, {defaults['gl_libraries']:.0f}")

    for name in typing:
        intervals = []
        changes = []
        for run in runs[name]:
            ticks = run.get("intervals_ms", [])
            # With a key, the first interval spans the ticks that saw the key still held; a
            # space's tick shows nothing new, so one interval spans two ticks.
            if dict((p[0], p[3]) for p in PROGRAMS)[name]:
                ticks = [t for t in ticks[1:] if t < 1.5 * TICK_MS]
            intervals += ticks
            changes.append(run["changes"])
        characters = dict((p[0], p[2]) for p in PROGRAMS)[name]
        middle, p90, low = statistics.median(intervals), percentile(intervals, 0.9), min(intervals)
        every = all(c == characters for c in changes)
        row(f"tick period between characters, {name}",
            "median 100–117 ms, p90 ≤ median + 8, none caught up",
            f"median {middle:.1f}, p90 {p90:.1f}, min {low:.1f} ms; "
            f"{'each character in a tick of its own' if every else f'changes seen {changes}'}",
            100 <= middle <= 117 and p90 <= middle + 8 and low >= 0.9 * 100 and every)

    tick_work = micro["five_lines_tick_bench"]["BM_TickWorkDrawn"]
    row("tick work drawn in full: clear, picture, five full lines (no present)", "≤ 150 µs",
        f"{tick_work:.1f} µs", tick_work <= 150)
    as_run = {name: micro[f"{name}_tick_bench"]["BM_TickAsRun"] for name in everyone}
    row("tick as the loop runs it at steady state (draws unchanged, present)", "—",
        listed(as_run, " µs", 2))
    line = micro["five_lines_tick_bench"]["BM_DrawMessageLine"]
    row("draw_message_line, a full 30-character line, glyphs cached", "≤ 3 µs", f"{line:.2f} µs",
        line <= 3)
    row("line cutter: one 30-character line cut", "—",
        f"{micro['five_lines_tick_bench']['BM_CutMessageLine'] * 1000:.0f} ns")
    kit = micro["kit_bench"]
    row("present's change detection: unchanged frame / one new character", "—",
        f"{kit['BM_FindChangesUnchanged']:.1f} / {kit['BM_FindChangesOneCharacter']:.1f} µs")
    row("picture loading (560 × 130 JPEG)", "—", f"{kit['BM_LoadPicture']:.0f} µs")
    steady = allocations.get("idle_allocations")
    ticks = IDLE_SECONDS * 1000 / TICK_MS
    row("heap allocations per tick once the message is out, message_window", "0",
        f"{steady / ticks:.2f} ({steady:.0f} in {IDLE_SECONDS} s)" if steady is not None
        else "not counted", steady == 0)
    gl = {name: median_of(runs[name], "gl_libraries") for name in everyone}
    row("OpenGL libraries mapped", "none", "none" if not any(gl.values()) else listed(gl, ""),
        not any(gl.values()))
    unchanged = {name: median_of(runs[name], "idle_changes") for name in everyone}
    row("screen changes once the message is out", "none",
        "none" if not any(unchanged.values()) else listed(unchanged, ""),
        not any(unchanged.values()))

    print(f"load average {load()} at the end", file=sys.stderr)
    print("| figure | target | measured | met |")
    print("|---|---|---|---|")
    for figure, target, measured, met in rows:
        print(f"| {figure} | {target} | {measured} | {met} |")


if __name__ == "__main__":
    main()
