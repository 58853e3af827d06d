"""The programs on a Wayland compositor, with no X server for its clients: weston with its X11
backend on an Xvfb of the test's own, whose output is an X window there (read with xwd, keys and
clicks sent to it with xdotool), without Xwayland; and weston with its headless backend, which
offers no seat."""

import contextlib
import os
import re
import resource
import shutil
import struct
import subprocess
import tempfile
import time
import unittest

from PIL import Image

from xwindow import WAIT, PictureDirCase, Xvfb, copy_box_picture, program, read_log, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
SOCKET = "wl-kit-test"
PANEL = 32  # the height of weston's panel, across the top of its output
OFF_OUTPUT = 40  # the rows of the X screen below weston's output window


# Pictures here are lists of rows, each row the bytes of its pixels, R, G, B: a frame is found in
# a capture of weston's output by looking for its rows' bytes.
def image_rows(image):
    """A PIL image's rows, as bytes of R, G, B."""
    rgb = image.convert("RGB")
    data = rgb.tobytes()
    pitch = rgb.width * 3
    return [data[y * pitch:(y + 1) * pitch] for y in range(rgb.height)]


def find_frame(rows, frame, top=0, bottom=None):
    """Where the frame lies in the rows, byte for byte from its row top to its row bottom: its
    top-left corner, or None."""
    wanted = frame[top:bottom]
    # The row with the most colours, found first, then the rest around it.
    key = max(range(len(wanted)),
              key=lambda y: len({wanted[y][x:x + 3] for x in range(0, len(wanted[y]), 3)}))
    for y in range(key, len(rows) - len(wanted) + key + 1):
        start = rows[y].find(wanted[key])
        while start >= 0:
            first = y - key
            if start % 3 == 0 and all(rows[first + i][start:start + len(line)] == line
                                      for i, line in enumerate(wanted)):
                return start // 3, first - top
            start = rows[y].find(wanted[key], start + 1)
    return None


class Weston:
    """weston with a socket of its own in a fresh runtime directory, for one test: with its X11
    backend on an Xvfb it starts (headless=False), or headless, with no seat. Stops both on exit.
    env is a client's environment: that compositor, no X display, SDL's Wayland driver."""

    def __init__(self, headless=False, options=(), width=1024, height=768):
        self.headless = headless
        self.options = list(options)
        self.size = (width, height)
        self.programs = []

    def __enter__(self):
        with contextlib.ExitStack() as stack:
            self.runtime = tempfile.mkdtemp(prefix="wayland-test-")  # mode 0700
            stack.callback(shutil.rmtree, self.runtime)
            options = [f"--socket={SOCKET}", "--idle-time=0"] + self.options
            env = {k: v for k, v in os.environ.items()
                   if k not in ("DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET")}
            env["XDG_RUNTIME_DIR"] = self.runtime
            self.x = None
            if self.headless:
                options.append("--backend=headless-backend.so")
            else:
                # Taller than weston's output, so that the pointer can leave it (see point).
                self.x = stack.enter_context(Xvfb(self.size[0], self.size[1] + OFF_OUTPUT))
                env["DISPLAY"] = self.x.env["DISPLAY"]
                options += ["--backend=x11-backend.so", "--use-pixman",
                            f"--width={self.size[0]}", f"--height={self.size[1]}"]
            self.log = stack.enter_context(open(os.path.join(self.runtime, "weston.log"), "w+"))
            self.process = subprocess.Popen(["weston", *options], env=env, stdout=self.log,
                                            stderr=subprocess.STDOUT)
            stack.callback(self.stop)
            socket = os.path.join(self.runtime, SOCKET)
            wait_until(lambda: os.path.exists(socket) or self.process.poll() is not None,
                       "weston's socket")
            if self.process.poll() is not None:
                raise RuntimeError("weston ended: " + self.weston_log())
            if self.x is not None:
                self.output = int(wait_until(lambda: self.x.run(
                    "xdotool", "search", "--class", "^Weston Compositor$", check=False),
                    "weston's output window").split()[0])
                # The pointer on the panel, where weston's cursor covers no window; the keyboard's
                # focus on weston's output before any client has a window there.
                self.point(self.size[0] - 40, 2)
                self.xdotool("windowfocus", "--sync", str(self.output))
            self.env = {k: v for k, v in os.environ.items()
                        if k not in ("DISPLAY", "KIT_HEADLESS", "LD_PRELOAD", "WAYLAND_SOCKET")}
            self.env.update(XDG_RUNTIME_DIR=self.runtime, WAYLAND_DISPLAY=SOCKET,
                            SDL_VIDEODRIVER="wayland")
            self.add_leak_suppressions()
            self.stack = stack.pop_all()
        return self

    def __exit__(self, *exc):
        self.stack.close()

    def add_leak_suppressions(self):
        """In the sanitised build: tests/lsan_wayland.supp besides the build's own suppressions."""
        options = self.env.get("LSAN_OPTIONS", "")
        match = re.search(r"suppressions=([^:]+)", options)
        if match is None:
            return
        both = os.path.join(self.runtime, "lsan.supp")
        with open(both, "w") as out:
            for path in (match.group(1), os.path.join(HERE, "lsan_wayland.supp")):
                with open(path) as suppressions:
                    out.write(suppressions.read())
        self.env["LSAN_OPTIONS"] = options.replace(match.group(0), f"suppressions={both}")
        asan = self.env.get("ASAN_OPTIONS")
        self.env["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "fast_unwind_on_malloc=0"

    def stop(self):
        # A program a failed test left running would hold the compositor's single-instance mark.
        for process in self.programs:
            if process.poll() is None:
                process.kill()
                process.wait()
            if process.stderr is not None:
                process.stderr.close()
        self.process.terminate()
        self.process.wait(timeout=10)

    def weston_log(self):
        self.log.seek(0)
        return self.log.read()

    def start(self, name, cwd):
        process = subprocess.Popen([program(name)], cwd=cwd, env=self.env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        self.programs.append(process)
        return process

    def capture(self):
        """What weston's output shows: the X window's pixels, 32 bits each (B, G, R, unused)."""
        xwd = subprocess.run(["xwd", "-id", str(self.output), "-silent"], env=self.x.env,
                             capture_output=True, check=True, timeout=30).stdout
        header = struct.unpack(">25I", xwd[:100])
        header_size, width, height, pitch, colours = (header[0], header[4], header[5], header[12],
                                                      header[19])
        # Least significant byte first, 32 bits a pixel, 8 bits a channel: B, G, R, unused.
        assert (header[7], header[11], header[14:17]) == (0, 32, (0xff0000, 0xff00, 0xff))
        pixels = xwd[header_size + colours * 12:]
        return image_rows(
            Image.frombuffer("RGB", (width, height), pixels, "raw", "BGRX", pitch, 1))

    def wait_for_frame(self, frame, top=0, bottom=None, timeout=WAIT):
        """Where weston shows the frame (its rows top to bottom), once it shows it."""
        return wait_until(lambda: find_frame(self.capture(), frame, top, bottom),
                          "the frame on weston's output", timeout, interval=0.2)

    def xdotool(self, *arguments):
        self.x.run("xdotool", *arguments)

    def hold_key(self, key, seconds=0.3):
        """Presses a key on weston's output window, long enough for a tick to see it down."""
        self.xdotool("windowfocus", "--sync", str(self.output))
        self.xdotool("keydown", key)
        time.sleep(seconds)
        self.xdotool("keyup", key)

    def point(self, x, y):
        """Puts weston's pointer at (x, y) of its output. weston moves its pointer by the X
        pointer's motion, and takes where it is only as the X pointer enters the output window: one
        that moved before weston saw it enter would leave weston's pointer elsewhere. So the X
        pointer first leaves the output, below it, and enters it again at (x, y)."""
        self.xdotool("mousemove", str(x), str(self.size[1] + OFF_OUTPUT // 2))
        self.xdotool("mousemove", "--window", str(self.output), str(x), str(y))

    def click(self, x, y):
        self.point(x, y)
        self.xdotool("click", "1")


def wait(process, timeout=WAIT):
    return process.wait(timeout=timeout)


def headless_frames(name, ticks, keys=""):
    """The program's headless frames at each of ticks (a KIT_SAVE list), run in a directory of its
    own (it writes Log.txt)."""
    with tempfile.TemporaryDirectory() as cwd:
        copy_box_picture(cwd)
        last = max(int(part) for part in ticks.replace("-", ",").split(","))
        env = dict(os.environ, KIT_HEADLESS="1", KIT_TICKS=str(last), KIT_SAVE=ticks,
                   KIT_FRAMES=cwd, KIT_KEYS=keys, KIT_DEPTH="24")
        subprocess.run([program(name)], cwd=cwd, env=env, check=True, timeout=60,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        frames = []
        for frame in sorted(name for name in os.listdir(cwd) if name.startswith("frame_")):
            with Image.open(os.path.join(cwd, frame)) as image:
                frames.append(image_rows(image))
        return frames


def expected_frame(name, tick=100, keys=""):
    """The program's headless frame at tick."""
    return headless_frames(name, str(tick), keys)[0]


# The message box and its text, rows BOX_TOP to the bottom of the frame: where the typing
# programs show what they type.
BOX_TOP = 340


def box_region(rows, x=0, y=0):
    """The box's rows of the frame whose top-left corner lies at (x, y), as bytes."""
    return b"".join(row[x * 3:(x + 640) * 3] for row in rows[y + BOX_TOP:y + 480])


def wait_for_pause(weston, x, y):
    """The box's rows of the frame at (x, y), once they stay the same over a dozen ticks."""
    seen = [box_region(weston.capture(), x, y)]

    def settled():
        time.sleep(1.5)
        seen.append(box_region(weston.capture(), x, y))
        return seen[-1] == seen[-2]

    wait_until(settled, "the typing to stop")
    return seen[-1]


@contextlib.contextmanager
def focus_taken(weston):
    """Another client's window, which weston gives the keyboard as it appears, and gives back to
    the window before it as it goes. weston-flower draws once, and nowhere near the box."""
    flower = subprocess.Popen(["weston-flower"], env=weston.env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    try:
        yield
    finally:
        flower.kill()
        flower.wait()


class WaylandCase(PictureDirCase):
    def log(self):
        return read_log(self.cwd)

    def wait_for_log(self, line):
        path = os.path.join(self.cwd, "Log.txt")
        wait_until(lambda: os.path.exists(path) and line in self.log(), f"{line!r} in Log.txt")

    def assert_ended_well(self, process, *lines):
        """Status 0, and Log.txt says each line, in order, and then that the kit shut down."""
        self.assertEqual(wait(process), 0, process.stderr.read())
        log = self.log()
        at = 0
        for line in lines + ("shut down",):
            at = log.find(line, at)
            self.assertGreaterEqual(at, 0, f"{line!r} in order in Log.txt:\n{log}")


class OnWeston(WaylandCase):
    def test_each_program_shows_its_frame_and_escape_ends_it_with_status_0(self):
        # program, the frame it settles on, a key pressed once its first frame is up
        cases = [
            ("message_prefix", expected_frame("message_prefix"), None),
            ("message_lines", expected_frame("message_lines"), None),
            ("message_window", expected_frame("message_window"), None),
            ("message_select", expected_frame("message_select", keys="59@5"), "F1"),
        ]
        with Weston() as weston:
            for name, frame, key in cases:
                with self.subTest(name):
                    process = weston.start(name, self.cwd)
                    if key is not None:
                        # Black, with nothing chosen, until F1 chooses the message.
                        weston.wait_for_frame(expected_frame(name, tick=5))
                        weston.hold_key(key)
                    weston.wait_for_frame(frame)
                    weston.hold_key("Escape")
                    self.assert_ended_well(process, "display: wayland", "first frame shown")

    def test_a_second_copy_is_refused(self):
        with Weston() as weston, tempfile.TemporaryDirectory() as other:
            first = weston.start("message_prefix", self.cwd)
            weston.wait_for_frame(expected_frame("message_prefix"))
            second = subprocess.run([program("message_window")], cwd=other, env=weston.env,
                                    capture_output=True, text=True, timeout=WAIT)
            self.assertEqual(second.returncode, 255)
            self.assertIn(f"message_window: single instance: another copy runs on display "
                          f"{SOCKET}", second.stderr)
            self.assertEqual(os.listdir(other), [])
            weston.hold_key("Escape")
            self.assert_ended_well(first)

    def test_the_close_box_ends_it_with_status_0(self):
        # weston draws no decorations; libdecor's plugin draws SDL's window a title bar, whose
        # last button, at its right end, is the close box.
        with Weston() as weston:
            process = weston.start("message_prefix", self.cwd)
            x, y = weston.wait_for_frame(expected_frame("message_prefix"))
            title_bar = 24
            self.assertGreaterEqual(y - title_bar, PANEL, "the title bar lies under the panel")
            weston.click(x + 640 - title_bar // 2 - 4, y - title_bar // 2)
            self.assert_ended_well(process, "window closed")

    def test_it_types_nothing_while_another_window_has_the_focus(self):
        final = expected_frame("message_window")
        typed = {box_region(frame) for frame in headless_frames("message_window", "1-100")}
        with Weston() as weston:
            process = weston.start("message_window", self.cwd)
            self.wait_for_log("first frame shown")
            with focus_taken(weston):
                x, y = weston.wait_for_frame(final, BOX_TOP, BOX_TOP + 15)
                paused = wait_for_pause(weston, x, y)
                # A frame the program showed, the message not yet typed out.
                self.assertIn(paused, typed)
                self.assertNotEqual(paused, box_region(final))
            weston.wait_for_frame(final)
            weston.hold_key("Escape")
            self.assert_ended_well(process)

    def test_escape_held_from_before_the_start_ends_it(self):
        # The keys down as the window gains the focus count until they go up.
        with Weston() as weston:
            weston.xdotool("windowfocus", "--sync", str(weston.output))
            weston.xdotool("keydown", "Escape")
            try:
                process = weston.start("message_prefix", self.cwd)
                self.assert_ended_well(process)
            finally:
                weston.xdotool("keyup", "Escape")

    def test_the_compositor_going_away_ends_it_with_status_0(self):
        # libdecor, which SDL's pump calls first, spun for good on the broken connection.
        final = expected_frame("message_window")
        for paused in (False, True):
            with self.subTest(paused=paused), Weston() as weston, \
                    contextlib.ExitStack() as stack:
                process = weston.start("message_window", self.cwd)
                self.wait_for_log("first frame shown")
                if paused:
                    stack.enter_context(focus_taken(weston))
                    wait_for_pause(weston, *weston.wait_for_frame(final, BOX_TOP, BOX_TOP + 15))
                weston.process.kill()
                weston.process.wait()
                self.assert_ended_well(process, "display: connection to the compositor lost")


class StartUpFails(WaylandCase):
    def test_where_no_frame_can_be_shown_it_exits_255_and_says_why(self):
        def file_size_limit():
            resource.setrlimit(resource.RLIMIT_FSIZE, (512 * 1024, 512 * 1024))

        # what, weston's options, the client's environment besides, before exec, the reason
        cases = [
            # SDL 2.26 died of a null pointer inside SDL_Init (SIGSEGV) without a seat.
            ("headless compositor, no seat", dict(headless=True), {}, None,
             f"display {SOCKET}: the compositor has no seat"),
            ("headless compositor, no output", dict(headless=True, options=["--no-outputs"]),
             {}, None, f"display {SOCKET}: the compositor has no output to show a window on"),
            # The frame's 1.2 MB of shared memory beyond the file size limit. libdecor's plugin,
            # whose own 1.5 MB buffer fails first, dies of it (SIGSEGV): without it here.
            ("no shared memory for the frame", {}, {"SDL_VIDEO_WAYLAND_ALLOW_LIBDECOR": "0"},
             file_size_limit, "window: no pixels to show the frame in (1228800 bytes of shared "
             "memory cannot be had: File too large)"),
        ]
        for what, weston_options, env, before, reason in cases:
            with self.subTest(what), Weston(**weston_options) as weston, \
                    tempfile.TemporaryDirectory() as cwd:
                result = subprocess.run([program("message_prefix")], cwd=cwd,
                                        env=dict(weston.env, **env), preexec_fn=before,
                                        capture_output=True, text=True, timeout=WAIT)
                self.assertEqual(result.returncode, 255, result.stderr)
                self.assertIn(f"message_prefix: {reason}", result.stderr)
                log = read_log(cwd)
                self.assertIn(reason, log)
                self.assertNotIn("first frame shown", log)


if __name__ == "__main__":
    unittest.main(verbosity=2)
