"""Helpers for running the programs in a real X window: an Xvfb of our own, keys, windows; the
programs, their working directories and logs; what the message box looks like on screen; waiting
for what a test checks."""

import array
import contextlib
import functools
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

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


# How long a test waits for what it checks before it fails: long enough for a loaded machine.
WAIT = 30.0


def wait_until(check, what, timeout=WAIT, interval=0.05):
    """check()'s first true value, asked again every interval; fails after the timeout, saying
    what was awaited."""
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"waited {timeout:.0f} s for {what}")
        time.sleep(interval)


def logged(cwd, text):
    """Whether the Log.txt in cwd holds text yet."""
    try:
        return text in read_log(cwd)
    except FileNotFoundError:
        return False


def wait_for_log(cwd, text, timeout=WAIT):
    """Waits until the Log.txt in cwd holds text; gives the whole log."""
    wait_until(lambda: logged(cwd, text), f"'{text.strip()}' in {cwd}/Log.txt", timeout)
    return read_log(cwd)


def blocks_in(pid, calls, timeout=WAIT):
    """Whether the main thread of pid comes to block in one of calls (system call numbers as
    /proc/PID/syscall gives them) and stays there for five samples in a row: a paused window
    waits on its X connection, text waiting for the font on a condition variable, while a
    typing program sleeps on the clock."""
    deadline = time.monotonic() + timeout
    in_a_row = 0
    while time.monotonic() < deadline and in_a_row < 5:
        try:
            with open(f"/proc/{pid}/syscall") as file:
                call = file.read().split()[0]
        except (OSError, IndexError):
            return False
        in_a_row = in_a_row + 1 if call in calls else 0
        time.sleep(0.03)
    return in_a_row >= 5


def wait_for_exit(process, what, timeout=WAIT):
    """The process's exit status, once it has ended."""
    try:
        return process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        raise AssertionError(f"waited {timeout:.0f} s for {what} to end") from None


def say(text):
    """A line on the test's standard error, for a figure printed, not judged."""
    print(f"\n{text}", file=sys.stderr)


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


def boxed(rows):
    """Whether the message box is drawn: a black window is dark everywhere too, so a check of the
    box's dark text needs this first."""
    return ink(rows, *BOX, cream) > 50000


class PictureDirCase(unittest.TestCase):
    """A test case whose each test runs in a fresh working directory holding the box picture."""

    def setUp(self):
        self.workdir = tempfile.TemporaryDirectory()
        self.cwd = self.workdir.name
        copy_box_picture(self.cwd)

    def tearDown(self):
        self.workdir.cleanup()


class Xvfb:
    """An X server on a free display, for one test; stopped on exit."""

    def __init__(self, width=1024, height=768, depth=24):
        self.geometry = f"{width}x{height}x{depth}"
        self.programs = []
        self.started = []  # (process, working directory) of each program start() started
        self.cleanups = []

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
        self.number = int(number)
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
        for cleanup in self.cleanups:
            cleanup()

    def kill(self):
        """Kills the server at once. Its display number stays taken until the test leaves this
        Xvfb: a program still starting must find no server there, not the one another test
        started next on the lowest free number."""
        self.process.kill()
        self.process.wait()
        # Xvfb -displayfd takes the lowest number whose socket it can bind. Holding the killed
        # server's abstract socket, bound but not listening, keeps the number from the next one,
        # and a client connecting there is refused.
        holder = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.cleanups.append(holder.close)
        try:
            holder.bind(f"\0/tmp/.X11-unix/X{self.number}")
        except OSError as error:
            raise RuntimeError(f"display :{self.number} was taken as its server was killed: "
                               f"{error}") from None

    def run(self, *command, check=True):
        return subprocess.run(command, env=self.env, check=check, capture_output=True,
                              text=True, timeout=WAIT).stdout

    def start(self, program, cwd):
        process = subprocess.Popen([program], cwd=cwd, env=self.env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.programs.append(process)
        self.started.append((process, cwd))
        return process

    def what_started_did(self):
        """For a failure's message: each program start() started, running or how it ended, with
        the end of its Log.txt."""
        said = []
        for process, cwd in self.started:
            state = "running" if process.poll() is None else f"ended with {process.returncode}"
            has_log = os.path.exists(os.path.join(cwd, "Log.txt"))
            log = read_log(cwd)[-600:] if has_log else "(no Log.txt)\n"
            said.append(f"{os.path.basename(process.args[0])} {state}; its log ends:\n{log}")
        return "".join(said)

    def start_window_manager(self):
        """openbox on the display, with its own settings, once it answers as the window manager."""
        settings = tempfile.TemporaryDirectory()
        self.cleanups.append(settings.cleanup)
        self.programs.append(subprocess.Popen(
            ["openbox", "--sm-disable"], env=dict(self.env, XDG_CONFIG_HOME=settings.name),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        wait_until(lambda: subprocess.run(["wmctrl", "-m"], env=self.env, capture_output=True)
                   .returncode == 0, "openbox to manage the display")
        # openbox answers as the window manager before its event loop runs, and events it reads
        # in the meantime wait there until the next one comes: a window mapped then stays
        # unmapped. A change of the number of desktops and back, asked again until it is done,
        # shows the loop runs with nothing left waiting (a switch of desktops would too, but
        # openbox shows its name over the screen for a moment).
        for count in ("5", "4"):
            wait_until(lambda: self.desktops_made(count), f"openbox to make {count} desktops")

    def desktops_made(self, count):
        """Asks the window manager for count desktops; whether it has that many."""
        self.run("wmctrl", "-n", count)
        made = self.run("xprop", "-root", "_NET_NUMBER_OF_DESKTOPS", check=False)
        return made.strip().endswith(f"= {count}")

    def windows(self, name):
        output = self.run("xdotool", "search", "--onlyvisible", "--name", f"^{name}$", check=False)
        return [int(line) for line in output.split()]

    def wait_for_window(self, name, timeout=WAIT):
        try:
            return wait_until(lambda: self.windows(name), f"a window named {name}", timeout)[0]
        except AssertionError as error:
            raise AssertionError(f"{error}\n{self.what_started_did()}") from None

    def wait_for(self, window, done, what, timeout=WAIT):
        """The rows of the window's first capture for which done(rows) holds."""
        return wait_until(self.showing(window, done), what, timeout, interval=0.1)

    def showing(self, window, done):
        """A check for wait_until: the window's rows once done(rows) holds of them, else None."""
        def check():
            rows = self.capture(window)[2]
            return rows if done(rows) else None
        return check

    def wait_for_pause(self, window, still=1.5, timeout=WAIT):
        """The window's rows once they have stayed the same for `still` seconds: a program that
        types shows a new character about every 100 ms."""
        last = {"rows": self.capture(window)[2], "changed": time.monotonic()}

        def unchanged():
            rows, now = self.capture(window)[2], time.monotonic()
            if rows != last["rows"]:
                last["rows"], last["changed"] = rows, now
                return None
            return rows if now - last["changed"] >= still else None
        return wait_until(unchanged, f"the window to stay the same for {still} s", timeout,
                          interval=0.25)

    def hold_key(self, key, seconds=0.3):
        """Presses a key for long enough that a 100 ms tick sees it down, on an idle machine. A
        test that checks what the key does holds it with press_until instead."""
        self.run("xdotool", "keydown", key)
        time.sleep(seconds)
        self.run("xdotool", "keyup", key)

    def press_until(self, key, check, what, timeout=WAIT):
        """Holds a key down until check() holds, which shows the program saw it; gives what check
        gave."""
        self.run("xdotool", "keydown", key)
        try:
            return wait_until(check, what, timeout, interval=0.1)
        finally:
            self.run("xdotool", "keyup", key)

    def press_until_shown(self, key, window, done, what, timeout=WAIT):
        """Holds a key down until the window shows what done(rows) looks for; gives the rows."""
        return self.press_until(key, self.showing(window, done), what, timeout)

    def end_with_escape(self, process, timeout=WAIT):
        """Holds Escape until the program has ended; gives its exit status."""
        self.press_until("Escape", lambda: process.poll() is not None,
                         "the program to end on Escape", timeout)
        return process.returncode

    @contextlib.contextmanager
    def drawn_into(self, window, what, timeout=WAIT):
        """Waits, after what the with-block does, for the program's next drawing into the window
        (the X server's DAMAGE extension, through x11_close)."""
        watcher = subprocess.Popen([program("x11_close"), "drawn", str(window), str(timeout)],
                                   env=self.env, stdout=subprocess.PIPE, text=True)
        try:
            if watcher.stdout.readline().strip() != "watching":
                raise AssertionError("x11_close could not watch the window")
            yield
            if watcher.wait(timeout=timeout + 10) != 0:
                raise AssertionError(f"waited {timeout:.0f} s for a drawing {what}")
        finally:
            watcher.stdout.close()
            if watcher.poll() is None:
                watcher.kill()
                watcher.wait()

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
    """Decodes a TrueColor XWD image of 16 or 32 bits a pixel: each channel widened to 0-255."""
    fields = struct.unpack(">25I", data[:100])
    header_size, width, height = fields[0], fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    masks = fields[14:17]
    offset = header_size + fields[19] * 12
    pixels = data[offset:offset + bytes_per_line * height]
    if bits_per_pixel == 32 and masks == (0xff0000, 0xff00, 0xff):
        # 8 bits a channel: PIL unpacks the rows, and each pixel is its three bytes.
        image = Image.frombuffer("RGB", (width, height), pixels, "raw",
                                 "BGRX" if byte_order == 0 else "XRGB", bytes_per_line, 1)
        flat = image.tobytes()
        rows = []
        for y in range(height):
            channels = iter(flat[y * 3 * width:(y + 1) * 3 * width])
            rows.append(list(zip(channels, channels, channels)))
        return width, height, rows
    unit = {16: "H", 32: "I"}[bits_per_pixel]
    rgb = colour_table(masks) if bits_per_pixel == 16 else None
    rows = []
    for y in range(height):
        values = array.array(unit, pixels[y * bytes_per_line:y * bytes_per_line + width * (
            bits_per_pixel // 8)])
        if (byte_order == 0) != (sys.byteorder == "little"):
            values.byteswap()
        rows.append([rgb[v] for v in values] if rgb else [widen(v, masks) for v in values])
    return width, height, rows


def widen(value, masks):
    """A pixel's channels, each widened from its mask's bits to 0-255."""
    def channel(mask):
        shift = (mask & -mask).bit_length() - 1
        return ((value & mask) >> shift) * 255 // (mask >> shift)
    return tuple(channel(mask) for mask in masks)


@functools.lru_cache(maxsize=4)
def colour_table(masks):
    """Every 16-bit pixel's channels, widened."""
    return [widen(value, masks) for value in range(1 << 16)]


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


def check_select_answers_f1_f2_f3_and_escape(test, x, process, window, cwd):
    """message_select in its window, however it was started (the Linux program, the Windows one
    under Wine): black until a key; F1 types はろーわーるど on the box's first line, F2 its 58
    characters on to the second line and never the third, F3 blanks the window, and Escape ends
    the run with status 0. Each key is held until the window shows it was seen."""
    wait_for_log(cwd, "first frame shown")
    test.assertEqual(ink(x.capture(window)[2], 0, 0, 640, 480, not_black), 0)

    def cells(rows, line, first, last):
        """Dark pixels in the 16-pixel cells first to last of a line of the box."""
        top = 355 + 20 * line
        return ink(rows, TEXT_LEFT + 16 * first, top, TEXT_LEFT + 16 * (last + 1), top + 20, dark)

    # While F1 is down the message restarts on every tick: its first character alone.
    x.press_until_shown("F1", window, lambda rows: boxed(rows) and cells(rows, 0, 0, 0) > 0,
                        "F1's first character")
    rows = x.wait_for(window, lambda rows: boxed(rows) and cells(rows, 0, 6, 6) > 0,
                      "F1's seventh character")
    test.assertEqual(ink(rows, TEXT_LEFT + 7 * 16 + 4, 355, TEXT_RIGHT, 375, dark), 0)
    test.assertEqual(ink(rows, *box_lines_from(1), dark), 0)

    # F2's "H" alone while it is down, then the rest: 30 characters, and 28 on the second line.
    def h_alone(rows):
        return (boxed(rows) and ink(rows, TEXT_LEFT, 355, TEXT_LEFT + 8, 375, dark) > 0
                and cells(rows, 0, 1, 6) == 0)

    x.press_until_shown("F2", window, h_alone, "F2's first character alone")
    rows = x.wait_for(window, lambda rows: boxed(rows) and cells(rows, 1, 27, 27) > 0,
                      "F2's last character, on the second line")
    test.assertGreater(ink(rows, TEXT_LEFT + 7 * 16 + 4, 355, TEXT_RIGHT, 375, dark), 0)
    test.assertEqual(ink(rows, *box_lines_from(2), dark), 0)

    # The empty message: no box and no text.
    x.press_until_shown("F3", window, lambda rows: ink(rows, 0, 0, 640, 480, not_black) == 0,
                        "a black window after F3")
    test.assertEqual(x.end_with_escape(process), 0)
