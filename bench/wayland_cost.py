#!/usr/bin/env python3
"""What a window on Wayland costs beside one on X11: message_window run in turn on an Xvfb of its
own (X11) and on weston, with its X11 backend, on another (Wayland, no Xwayland), ROUNDS times
each. For each run: the CPU time of all its threads while it types (from 1 s to 5 s after its
first frame, from /proc/PID/task/*/schedstat), then its peak resident memory (VmHWM) and its
proportional share (Pss of /proc/PID/smaps_rollup), and the mappings that hold most of it.

    /usr/bin/python3 bench/wayland_cost.py [BUILD_DIR] [ROUNDS]

BUILD_DIR defaults to build (its bin/ holds the programs); ROUNDS to 5.
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time
from collections import Counter

HERE = os.path.dirname(os.path.abspath(__file__))
os.environ.setdefault("PROGRAM_DIR", os.path.join(
    HERE, "..", sys.argv[1] if len(sys.argv) > 1 else "build", "bin"))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
from wayland_test import Weston, wait_until  # noqa: E402
from xwindow import Xvfb, copy_box_picture, program  # noqa: E402

ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 5
TYPING = (1.0, 5.0)  # seconds after the first frame; the message takes about 7 s


def cpu_ns(pid):
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/schedstat") as stat:
            total += int(stat.read().split()[0])
    return total


def field_kb(path, name):
    with open(path) as status:
        for line in status:
            if line.startswith(name + ":"):
                return int(line.split()[1])
    raise KeyError(name)


def mappings_kb(pid):
    """Resident kB by what is mapped: a file's name, or [heap], [anon]."""
    held = Counter()
    where = None
    with open(f"/proc/{pid}/smaps") as smaps:
        for line in smaps:
            parts = line.split()
            if "-" in parts[0] and not parts[0].endswith(":"):
                where = os.path.basename(parts[5]) if len(parts) > 5 else "[anon]"
            elif parts[0] == "Rss:":
                held[where] += int(parts[1])
    return held


def measure(env, cwd, quit_key):
    """One run: CPU while typing, then memory; quit_key ends it."""
    process = subprocess.Popen([program("message_window")], cwd=cwd, env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        log = os.path.join(cwd, "Log.txt")
        wait_until("the first frame", lambda: os.path.exists(log) and
                   "first frame shown" in open(log).read(), interval=0.01)
        shown = time.monotonic()
        time.sleep(TYPING[0])
        start = cpu_ns(process.pid)
        time.sleep(TYPING[1] - TYPING[0])
        cpu = (cpu_ns(process.pid) - start) / 1e6 / (TYPING[1] - TYPING[0])
        typed_for = time.monotonic() - shown
        peak = field_kb(f"/proc/{process.pid}/status", "VmHWM")
        pss = field_kb(f"/proc/{process.pid}/smaps_rollup", "Pss")
        held = mappings_kb(process.pid)
        quit_key()
        status = process.wait(timeout=30)
        if status != 0 or typed_for > TYPING[1] + 1:
            raise RuntimeError(f"status {status}, measured until {typed_for:.1f} s")
        return cpu, peak, pss, held
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


def on_x11(cwd):
    with Xvfb() as x:
        return measure(x.env, cwd, lambda: x.hold_key("Escape"))


def on_wayland(cwd):
    with Weston() as weston:
        return measure(weston.env, cwd, lambda: weston.hold_key("Escape"))


def spread(values, unit, digits):
    return (f"{statistics.median(values):.{digits}f} {unit} "
            f"({min(values):.{digits}f}–{max(values):.{digits}f})")


def main():
    results = {"X11": [], "Wayland": []}
    for round_ in range(ROUNDS):
        for name, run in (("X11", on_x11), ("Wayland", on_wayland)):
            with tempfile.TemporaryDirectory() as cwd:
                copy_box_picture(cwd)
                results[name].append(run(cwd))
            cpu, peak, pss, _ = results[name][-1]
            print(f"round {round_ + 1} {name}: CPU {cpu:.2f} ms/s, peak RSS {peak} kB, "
                  f"PSS {pss} kB", flush=True)
    print(f"\nmessage_window, {ROUNDS} runs each, in turn; median (lowest–highest)")
    print("| | CPU while typing | peak RSS (VmHWM) | PSS while typing |")
    print("|---|---|---|---|")
    for name, runs in results.items():
        print(f"| {name} | {spread([r[0] for r in runs], 'ms/s', 2)} | "
              f"{spread([r[1] / 1024 for r in runs], 'MB', 1)} | "
              f"{spread([r[2] / 1024 for r in runs], 'MB', 1)} |")
    for name, runs in results.items():
        held = runs[-1][3]
        print(f"\n{name}, last run, resident by mapping (kB): " +
              ", ".join(f"{where} {kb}" for where, kb in held.most_common(12)))


if __name__ == "__main__":
    main()
