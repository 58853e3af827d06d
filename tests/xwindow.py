"""Helpers for running the programs in a real X window: an Xvfb of our own, keys, windows; the
programs, their working directories and logs; what the message box looks like on screen."""

import contextlib
import os
import shutil
import struct
import subprocess
import tempfile
import time

from PIL import Image

# The Linux programs, with Pic/ beside them: PROGRAM_DIR, or the default build's bin/.
BIN = os.path.abspath(
    os.environ.get("PROGRAM_DIR", os.path.join(os.path.dirname(__file__), "..", "build", "bin")))


def program(name):
    return os.path.join(BIN, name)


def copy_box_picture(cwd, bin_dir=BIN):
    """Puts the message-box picture in cwd's Pic/, where the programs look for it."""
    shutil.copytree(os.path.join(bin_dir, "Pic"), os.path.join(cwd, "Pic"))


def read_log(cwd):
    """The Log.txt a program wrote in cwd."""
    with open(os.path.join(cwd, "Log.txt"), encoding="utf-8") as file:
        return file.read()


# The message box picture and the lines typed inside it.
BOX = (40, 340, 600, 470)
TEXT_LEFT, TEXT_RIGHT = 55, 535


def box_line(index):
    top = 355 + 20 * index
    return (TEXT_LEFT, top, TEXT_RIGHT, top + 20)


def box_lines_from(index):
    return (TEXT_LEFT, 355 + 20 * index, TEXT_RIGHT, 455)


def ink(rows, left, top, right, bottom, predicate):
    """How many pixels of the rectangle satisfy the predicate."""
    return sum(1 for y in range(top, bottom) for x in range(left, right) if predicate(rows[y][x]))


def white_pixels(rows, left, top, right, bottom):
    return ink(rows, left, top, right, bottom, lambda pixel: pixel == (255, 255, 255))


def dark(pixel):
    return max(pixel) < 128


def bright(pixel):
    return min(pixel) > 128


def cream(pixel):
    return min(pixel) > 200


def not_black(pixel):
    return pixel != (0, 0, 0)


class Xvfb:
    """An X server on a free display, for one test; stopped on exit."""

    def __init__(self, width=1024, height=768, depth=24):
        self.geometry = f"{width}x{height}x{depth}"
        self.programs = []

    def __enter__(self):
        read_fd, write_fd = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", self.geometry,
             "-nolisten", "tcp", "-noreset"],
            pass_fds=[write_fd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.env = dict(os.environ, DISPLAY=f":{number}")
        for name in ("WAYLAND_DISPLAY", "KIT_HEADLESS", "LD_PRELOAD"):
            self.env.pop(name, None)
        return self

    def __exit__(self, *exc):
        # A program a failed test left running would keep its display's single-instance mark.
        for program in self.programs:
            if program.poll() is None:
                program.kill()
                program.wait()
        self.process.terminate()
        self.process.wait(timeout=10)

    def run(self, *command, check=True):
        return subprocess.run(command, env=self.env, check=check, capture_output=True,
                              text=True, timeout=30).stdout

    def start(self, program, cwd):
        process = subprocess.Popen([program], cwd=cwd, env=self.env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.programs.append(process)
        return process

    def windows(self, name):
        output = self.run("xdotool", "search", "--onlyvisible", "--name", f"^{name}$", check=False)
        return [int(line) for line in output.split()]

    def wait_for_window(self, name, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = self.windows(name)
            if found:
                return found[0]
            time.sleep(0.05)
        raise AssertionError(f"no window named {name} appeared")

    def hold_key(self, key, seconds=0.3):
        """Presses a key for long enough that a 100 ms tick sees it down."""
        self.run("xdotool", "keydown", key)
        time.sleep(seconds)
        self.run("xdotool", "keyup", key)

    def focus(self, window):
        """Gives a window the input focus; with no window manager, nothing else moves it."""
        self.run("xdotool", "windowfocus", "--sync", str(window))

    @contextlib.contextmanager
    def other_window(self):
        """Another client's window, away from the middle of the screen, to take the focus."""
        process = subprocess.Popen(["xmessage", "-geometry", "200x50+0+0", "other"],
                                   env=self.env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        try:
            yield self.wait_for_window("xmessage")
        finally:
            process.kill()
            process.wait()

    def geometry_of(self, window):
        info = self.run("xwininfo", "-id", str(window))
        fields = {}
        for line in info.splitlines():
            if ":" in line:
                key, _, value = line.strip().partition(":")
                fields[key.strip()] = value.strip()
        return (int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"]),
                int(fields["Width"]), int(fields["Height"]))

    def capture(self, window):
        """The window's pixels as (width, height, rows of (r, g, b))."""
        with tempfile.NamedTemporaryFile(suffix=".xwd") as file:
            self.run("xwd", "-id", str(window), "-silent", "-out", file.name)
            return parse_xwd(file.read())


def parse_xwd(data):
    """Decodes a TrueColor XWD image of 16 or 32 bits a pixel."""
    fields = struct.unpack(">25I", data[:100])
    header_size, width, height = fields[0], fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    red_mask, green_mask, blue_mask = fields[14], fields[15], fields[16]
    colours = fields[19]
    offset = header_size + colours * 12
    order = "<" if byte_order == 0 else ">"
    unit = {16: "H", 32: "I"}[bits_per_pixel]
    size = bits_per_pixel // 8

    def channel(value, mask):
        shift = (mask & -mask).bit_length() - 1
        top = mask >> shift
        return ((value & mask) >> shift) * 255 // top

    rows = []
    for y in range(height):
        start = offset + y * bytes_per_line
        values = struct.unpack(f"{order}{width}{unit}", data[start:start + width * size])
        rows.append([(channel(v, red_mask), channel(v, green_mask), channel(v, blue_mask))
                     for v in values])
    return width, height, rows


def read_png(path):
    """A PNG as rows of (r, g, b)."""
    with Image.open(path) as image:
        rgb = image.convert("RGB")
        width, height = rgb.size
        pixels = list(rgb.getdata())
    return [pixels[y * width:(y + 1) * width] for y in range(height)]


def headless_frame(program, cwd, tick, keys="", depth=24):
    """The frame a program presents at tick, run headless in cwd with keys held by tick."""
    env = dict(os.environ, KIT_HEADLESS="1", KIT_TICKS=str(tick), KIT_SAVE=str(tick),
               KIT_FRAMES=cwd, KIT_KEYS=keys, KIT_DEPTH=str(depth))
    subprocess.run([program], cwd=cwd, env=env, check=True, timeout=60,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    path = os.path.join(cwd, f"frame_{tick:05d}.png")
    frame = read_png(path)
    os.remove(path)
    return frame
