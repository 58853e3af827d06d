"""What the Linux programs show and log, for the web tests to compare the pages with:

    PROGRAM_DIR=build-host/bin python3 tools/web/linux_reference.py OUT

OUT/CASE/frame_NNNNN.png: every tick's frame of a headless run, one folder per case below.
OUT/PROGRAM.log: the Log.txt of a run in a window in an Xvfb, ended by Escape once typed out.
"""

import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests"))
import xwindow  # noqa: E402

# Each case: a program, its ticks and the keys held by tick (the kit's headless script); the
# program finds its picture but in the cases named *_no_picture.
CASES = {
    "message_select_f1": ("message_select", 20, "59@1"),
    "message_select_f2": ("message_select", 70, "60@1"),
    "message_select_f3": ("message_select", 5, "61@1"),
    "message_select_f2_held": ("message_select", 40, "60@1-30"),
    "message_window": ("message_window", 75, ""),
    "message_lines": ("message_lines", 75, ""),
    "message_prefix": ("message_prefix", 10, ""),
    "message_window_no_picture": ("message_window", 75, ""),
}


def record(out, case, program, ticks, keys):
    frames = os.path.join(out, case)
    os.makedirs(frames, exist_ok=True)
    with tempfile.TemporaryDirectory() as cwd:
        if not case.endswith("_no_picture"):
            xwindow.copy_box_picture(cwd)
        env = dict(os.environ, KIT_HEADLESS="1", KIT_TICKS=str(ticks), KIT_KEYS=keys,
                   KIT_SAVE="all", KIT_FRAMES=frames)
        subprocess.run([xwindow.program(program)], cwd=cwd, env=env, check=True, timeout=120,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def wait_for_log(cwd, pattern, timeout=60.0):
    """Waits until the Log.txt in cwd has a line matching pattern."""
    deadline = time.monotonic() + timeout
    while not re.search(pattern, read_log_if_any(cwd), re.MULTILINE):
        if time.monotonic() > deadline:
            raise AssertionError(f"Log.txt never said {pattern!r}:\n{read_log_if_any(cwd)}")
        time.sleep(0.05)


def read_log_if_any(cwd):
    try:
        return xwindow.read_log(cwd)
    except FileNotFoundError:
        return ""


def window_log(out, program):
    with tempfile.TemporaryDirectory() as cwd, xwindow.Xvfb() as x:
        xwindow.copy_box_picture(cwd)
        process = x.start(xwindow.program(program), cwd)
        x.wait_for_window(program, timeout=60)
        # The start over, the face's line among it (the font is found on a thread of its own),
        # then Escape, held until the program has ended.
        wait_for_log(cwd, r"^first frame shown$")
        wait_for_log(cwd, r"^font: .* from /")
        x.run("xdotool", "keydown", "Escape")
        try:
            process.wait(timeout=60)
        finally:
            x.run("xdotool", "keyup", "Escape")
        with open(os.path.join(out, f"{program}.log"), "w", encoding="utf-8") as file:
            file.write(xwindow.read_log(cwd))


def main():
    out = os.path.abspath(sys.argv[1])
    for case, (program, ticks, keys) in CASES.items():
        record(out, case, program, ticks, keys)
    for program in sorted({program for program, _, _ in CASES.values()}):
        window_log(out, program)


if __name__ == "__main__":
    main()
