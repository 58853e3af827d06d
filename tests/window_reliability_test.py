"""The programs in a real window under faults: pictures of several kinds, the window resized
by a window manager, the X server going away, two copies started at the same instant, a copy refused while another runs, standard
streams closed, the window destroyed by another client, and the signals that ask a run to end."""

import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from xwindow import Xvfb, blocks_in, boxed, copy_box_picture, dark, headless_frame, ink, logged, \
    program, read_log, say, wait_for_exit, wait_for_log, wait_until, white_pixels

# The colours of the test pictures (tests/test_pictures.cpp): 16 x 16 squares in diagonal
# stripes, drawn from (40, 340) by the programs that show the message box.
PALETTE = [(220, 60, 40), (40, 170, 70), (50, 80, 210), (245, 235, 200)]
BOX_X, BOX_Y = 40, 340


CLOSE = program("x11_close")


def colour_at(u, v):
    return PALETTE[(u // 16 + v // 16) % 4]


def near(pixel, want, tolerance=10):
    return all(abs(a - b) <= tolerance for a, b in zip(pixel, want))


class ReliabilityCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pictures = tempfile.TemporaryDirectory()
        subprocess.run([program("make_test_pictures"), cls.pictures.name], check=True)

    @classmethod
    def tearDownClass(cls):
        cls.pictures.cleanup()

    def use_picture(self, cwd, name):
        os.mkdir(os.path.join(cwd, "Pic"))
        with open(os.path.join(self.pictures.name, name), "rb") as source, \
                open(os.path.join(cwd, "Pic", "boxd3.jpg"), "wb") as target:
            target.write(source.read())


class PicturesInAWindow(ReliabilityCase):
    # name, picture size (None when refused), what the log says of it
    CASES = [
        ("progressive.jpg", (96, 48), "96 x 48, YCbCr, handle 0"),
        ("cmyk_inverted.jpg", (96, 48), "96 x 48, CMYK (Adobe, inverted), handle 0"),
        ("larger_than_screen.jpg", (1024, 768), "1024 x 768, YCbCr, handle 0"),
        ("random.jpg", None, "not a JPEG picture"),
    ]

    def test_drawn_in_their_colours_or_refused(self):
        for name, size, said in self.CASES:
            with self.subTest(picture=name), tempfile.TemporaryDirectory() as cwd:
                self.check_picture(cwd, name, size, said)

    def check_picture(self, cwd, name, size, said):
        self.use_picture(cwd, name)
        with Xvfb() as x:
            process = x.start(program("message_window"), cwd)
            window = x.wait_for_window("message_window")
            wait_for_log(cwd, "first frame shown")
            if size is None:
                # Black text on a black window: nothing at all shows.
                rows = x.capture(window)[2]
                self.assertTrue(all(pixel == (0, 0, 0) for row in rows for pixel in row))
            else:
                width, height = size
                # The top row of squares, above the text, to the screen's right edge.
                points = [(u, 8) for u in range(8, min(width, 640 - BOX_X), 16)]
                if BOX_X + width > 640 and BOX_Y + height > 480:
                    points.append((639 - BOX_X, 479 - BOX_Y))
                rows = x.wait_for(window, lambda rows: rows[BOX_Y + 8][BOX_X + 8] != (0, 0, 0),
                                  "the picture")
                for u, v in points:
                    pixel = rows[BOX_Y + v][BOX_X + u]
                    self.assertTrue(near(pixel, colour_at(u, v)),
                                    f"({BOX_X + u}, {BOX_Y + v}) is {pixel}")
                self.assertEqual(rows[BOX_Y - 1][BOX_X], (0, 0, 0))
            self.assertEqual(x.end_with_escape(process), 0)
            self.assertIn("picture ./Pic/boxd3.jpg: " + said, read_log(cwd))


class WindowResized(ReliabilityCase):
    # Program, and the keys that start its typing (message_select's F1 in the window, and on the
    # first tick headless).
    PROGRAMS = [("message_select", "F1", "59@1"), ("message_window", None, ""),
                ("message_lines", None, ""), ("message_prefix", None, "")]
    # Smaller, tiny and larger than the frame, as a tiling window manager may make it.
    SIZES = [(320, 240), (100, 100), (1, 1), (1600, 1200)]

    def test_types_on_through_any_size_and_shows_its_frame_when_the_size_is_back(self):
        for name, key, keys in self.PROGRAMS:
            with self.subTest(program=name), tempfile.TemporaryDirectory() as cwd:
                copy_box_picture(cwd)
                expected = headless_frame(program(name), cwd, 100, keys)
                with Xvfb() as x:
                    process = x.start(program(name), cwd)
                    window = x.wait_for_window(name)
                    if key is not None:
                        x.press_until(key, lambda: logged(cwd, "first frame shown"),
                                      "the first frame")
                    # Each size is drawn into before the next: the program sees every one.
                    for width, height in self.SIZES + [(640, 480)]:
                        with x.drawn_into(window, f"at {width} x {height}"):
                            x.run("xdotool", "windowsize", "--sync", str(window), str(width),
                                  str(height))
                        self.assertIsNone(process.poll(), f"ended at {width} x {height}")
                    rows = x.wait_for(window, lambda rows: rows == expected,
                                      "the frame typed out, as headless")
                    self.assertEqual((len(rows[0]), len(rows)), (640, 480))
                    self.assertEqual(x.end_with_escape(process), 0)


class DisplayGoingAway(ReliabilityCase):
    def test_program_ends_at_once_when_the_x_server_dies(self):
        # Typing, and paused while another window has the focus: two ways of waiting on X.
        for paused in (False, True):
            with self.subTest(paused=paused), tempfile.TemporaryDirectory() as cwd:
                self.check_server_death(cwd, paused)

    def check_server_death(self, cwd, paused):
        self.use_picture(cwd, "baseline.jpg")
        with Xvfb() as x:
            process = x.start(program("message_select"), cwd)
            window = x.wait_for_window("message_select")
            x.press_until_shown("F2", window, lambda rows: rows[BOX_Y + 8][BOX_X + 8] != (0, 0, 0),
                                "the box after F2")
            other = None
            if paused:
                other = subprocess.Popen(["xmessage", "-geometry", "200x50+0+0", "other"],
                                         env=x.env, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL)
                x.programs.append(other)
                x.focus(x.wait_for_window("xmessage"))
                x.wait_for_pause(window)
            else:
                # Typing: the window changes from one capture to the next.
                before = x.capture(window)[2]
                x.wait_for(window, lambda rows: rows != before, "the next character")
            self.assertIsNone(process.poll())
            x.kill()
            died = time.monotonic()
            # A hang would run into the time-out; how long the end took is printed, not judged.
            status = wait_for_exit(process, "message_select after the X server died")
            say(f"ended {time.monotonic() - died:.2f} s after the X server died "
                f"({'paused' if paused else 'typing'}), status {status}")
            if other is not None:
                other.wait(timeout=10)
        self.assertEqual(status, 0)
        logged = read_log(cwd)
        self.assertIn("display: connection lost", logged)
        self.assertIn("shut down", logged)


class TwoCopiesAtOnce(ReliabilityCase):
    ROUNDS = 5

    def test_exactly_one_of_two_copies_started_together_runs(self):
        for round in range(self.ROUNDS):
            with self.subTest(round=round), Xvfb() as x:
                self.check_race(x)

    def check_race(self, x):
        # Both shells wait on one pipe and become the program when it closes.
        read_fd, write_fd = os.pipe()
        dirs = [tempfile.TemporaryDirectory() for _ in range(2)]
        copies = []
        try:
            for d in dirs:
                copies.append(subprocess.Popen(
                    ["sh", "-c", f'read -r _ <&{read_fd}; exec "$0"', program("message_prefix")],
                    cwd=d.name, env=x.env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                    text=True, pass_fds=[read_fd]))
            os.close(write_fd)
            write_fd = None
            x.wait_for_window("message_prefix")
            wait_until(lambda: any(c.poll() is not None for c in copies), "a copy to be refused")
            ended = [c for c in copies if c.poll() is not None]
            self.assertEqual(len(ended), 1, "exactly one copy ends at once")
            self.assertEqual(ended[0].returncode, 255)
            loser = copies.index(ended[0])
            # The other one runs on: it shows its frame.
            wait_for_log(dirs[1 - loser].name, "first frame shown")
            self.assertIsNone(copies[1 - loser].poll())
            # The refused copy says why on the terminal and writes no log of its own.
            self.assertIn("message_prefix: single instance: another copy runs",
                          ended[0].stderr.read())
            self.assertFalse(os.path.exists(os.path.join(dirs[loser].name, "Log.txt")))
            self.assertEqual(len(x.windows("message_prefix")), 1)
            self.assertEqual(x.end_with_escape(copies[1 - loser]), 0)
            self.assertIn("shut down", read_log(dirs[1 - loser].name))
        finally:
            os.close(read_fd)
            if write_fd is not None:
                os.close(write_fd)
            for c in copies:
                if c.poll() is None:
                    c.kill()
                    c.wait()
                c.stderr.close()
            for d in dirs:
                d.cleanup()


class StandardStreamsClosed(ReliabilityCase):
    # The user's fontconfig file: the system's, and an element fontconfig warns about on
    # standard error.
    CONFIG = """<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>
  <bogus/>
</fontconfig>
"""

    def test_runs_and_ends_with_standard_output_and_error_closed(self):
        with tempfile.TemporaryDirectory() as cwd, Xvfb() as x:
            config = os.path.join(cwd, "fonts.conf")
            with open(config, "w") as file:
                file.write(self.CONFIG)
            # Whatever took descriptor 2 would receive the warning: once, the X connection.
            process = subprocess.Popen(
                ["sh", "-c", 'exec "$0" 1>&- 2>&-', program("message_window")], cwd=cwd,
                env=dict(x.env, FONTCONFIG_FILE=config))
            x.programs.append(process)
            x.wait_for_window("message_window")
            wait_for_log(cwd, "first frame shown")
            self.assertEqual(x.end_with_escape(process), 0)
            self.assertTrue(read_log(cwd).endswith("shut down\n"), read_log(cwd))


class RefusedCopy(ReliabilityCase):
    def test_a_refused_copy_leaves_the_running_copys_log_alone(self):
        # Another copy on the same display; and one on a display it cannot reach to ask (the
        # Xvfb takes no TCP), which cannot know that no copy runs there.
        for display, said in ((None, "single instance: another copy runs"),
                              ("localhost:{}", "display localhost:{} cannot be opened")):
            with self.subTest(display=display), tempfile.TemporaryDirectory() as cwd, \
                    Xvfb() as x:
                number = x.env["DISPLAY"][1:]
                env = dict(x.env, DISPLAY=display.format(number)) if display else x.env
                self.check_refused(x, cwd, env, said.format(number))

    def check_refused(self, x, cwd, env, said):
        running = x.start(program("message_window"), cwd)
        x.wait_for_window("message_window")
        # The running copy has logged its start and its font.
        wait_for_log(cwd, "first frame shown")
        path = os.path.join(cwd, "Log.txt")
        before = os.stat(path)
        with open(path, "rb") as file:
            content = file.read()
        refused = subprocess.run([program("message_select")], cwd=cwd, env=env,
                                 capture_output=True, text=True, timeout=10)
        self.assertEqual(refused.returncode, 255)
        after = os.stat(path)
        self.assertEqual((after.st_ino, after.st_size), (before.st_ino, before.st_size))
        with open(path, "rb") as file:
            self.assertEqual(file.read(), content)
        self.assertIn("message_select: " + said, refused.stderr)
        self.assertEqual(x.end_with_escape(running), 0)
        self.assertTrue(read_log(cwd).endswith("shut down\n"), read_log(cwd))


class BrokenStandardError(ReliabilityCase):
    def test_a_refused_copy_says_255_with_standard_error_a_pipe_nobody_reads(self):
        with tempfile.TemporaryDirectory() as cwd, Xvfb() as x:
            running = x.start(program("message_prefix"), cwd)
            x.wait_for_window("message_prefix")
            read_end, write_end = os.pipe()
            os.close(read_end)
            try:
                refused = subprocess.run([program("message_prefix")], cwd=cwd, env=x.env,
                                         stderr=write_end, timeout=10)
            finally:
                os.close(write_end)
            self.assertEqual(refused.returncode, 255)
            self.assertEqual(x.end_with_escape(running), 0)


class ServerDyingAtStartUp(ReliabilityCase):
    ROUNDS = 20

    def test_a_server_gone_while_the_program_starts_is_a_failed_start_or_an_end(self):
        # The server killed at moments spread over the start, before and after the window.
        for round in range(self.ROUNDS):
            delay = 0.02 + 0.3 * round / self.ROUNDS
            with self.subTest(delay=delay), tempfile.TemporaryDirectory() as cwd, Xvfb() as x:
                process = subprocess.Popen([program("message_window")], cwd=cwd, env=x.env,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                           text=True)
                x.programs.append(process)
                time.sleep(delay)
                x.kill()
                status = wait_for_exit(process, "message_window after the X server died")
                said = process.stderr.read()
                process.stderr.close()
                self.assertIn(status, (0, 255), said)
                if status == 255:
                    self.assertTrue("cannot be opened" in said or "connection lost" in said,
                                    said)
                else:
                    self.assertIn("display: connection lost", read_log(cwd))
                    self.assertTrue(read_log(cwd).endswith("shut down\n"), read_log(cwd))


@unittest.skipIf(os.environ.get("KIT_SANITIZED"), "the sanitisers need address space of their own")
class AddressSpaceLimits(ReliabilityCase):
    def run_under(self, x, kib):
        """Runs message_window with its address space limited to kib KiB, ends a run that started
        with Escape, and checks how it ended: never by a signal, and a failure says why. Its
        status."""
        with tempfile.TemporaryDirectory() as cwd:
            process = subprocess.Popen(
                ["prlimit", f"--as={kib << 10}", program("message_window")], cwd=cwd,
                env=x.env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            x.programs.append(process)
            # Ended at start-up, or started: then Escape ends it.
            wait_until(lambda: process.poll() is not None or logged(cwd, "start-up done"),
                       "the start to end one way or the other")
            if process.poll() is None:
                x.end_with_escape(process)
            status = wait_for_exit(process, "message_window")
            said = process.stderr.read()
            process.stderr.close()
            self.assertIn(status, (0, 127, 255), said)
            if status == 127:
                # The dynamic loader's own failure, before any of the program runs.
                self.assertNotEqual(said, "")
            elif status == 255:
                self.assertRegex(said, r"message_window: .+")
            else:
                self.assertTrue(read_log(cwd).endswith("shut down\n"), read_log(cwd))
            return status

    def test_under_every_limit_a_run_fails_to_start_or_ends_through_the_shut_down(self):
        with Xvfb() as x:
            # From too little for the libraries to enough for the whole run, in steps of 1 MiB.
            loaded = None
            for mib in range(21, 45):
                with self.subTest(mib=mib):
                    if self.run_under(x, mib << 10) != 127 and loaded is None:
                        loaded = mib
            self.assertIsNotNone(loaded, "no limit up to 44 MiB loads the program")
            # Memory running out inside the start's libraries, in steps of 32 KiB from the first
            # limit the program loads under: Xlib aborts, SDL crashes, and the C++ runtime cannot
            # throw, each at a limit of its own.
            for kib in range(loaded << 10, (loaded + 2) << 10, 32):
                with self.subTest(kib=kib):
                    self.run_under(x, kib)


class WindowDestroyed(ReliabilityCase):
    def test_another_client_destroying_the_window_ends_the_run_with_status_0(self):
        # While it types, presenting every tick; and once its text is out, presenting nothing.
        for name in ("message_lines", "message_prefix"):
            with self.subTest(program=name), tempfile.TemporaryDirectory() as cwd, \
                    Xvfb() as x:
                process = x.start(program(name), cwd)
                window = x.wait_for_window(name)
                x.wait_for(window, lambda rows: white_pixels(rows, 50, 100, 530, 200) > 0,
                           "the text")
                if name == "message_prefix":
                    x.wait_for_pause(window)
                x.run(CLOSE, "destroy", str(window))
                self.assertEqual(wait_for_exit(process, name), 0)
                logged = read_log(cwd)
                self.assertIn("window: gone", logged)
                self.assertTrue(logged.endswith("shut down\n"), logged)


class KeyFlood(ReliabilityCase):
    def test_a_flood_of_key_events_leaves_the_keys_and_the_close_box_answering(self):
        # Another client sends 100,000 presses and releases of F5 at once; then Escape, and the
        # close box, are each seen at the next ticks.
        for end in ("Escape", "close box"):
            with self.subTest(end=end), tempfile.TemporaryDirectory() as cwd, Xvfb() as x:
                copy_box_picture(cwd)
                process = x.start(program("message_window"), cwd)
                window = x.wait_for_window("message_window")
                wait_for_log(cwd, "first frame shown")
                before = resident_kib(process.pid)
                x.run(CLOSE, "flood", str(window), "100000")
                # Typing goes on through the flood.
                typed = ink(x.wait_for(window, boxed, "the box"), 55, 355, 535, 455, dark)
                x.wait_for(window, lambda rows: ink(rows, 55, 355, 535, 455, dark) > typed,
                           "typing to go on after the flood")
                self.assertIsNone(process.poll())
                after = resident_kib(process.pid)
                # Escape held until the run ends: the program may still be reading the flood
                # when it is pressed. A stall would run into the time-out; the memory is
                # printed, not judged.
                if end == "Escape":
                    self.assertEqual(x.end_with_escape(process), 0)
                else:
                    x.run(CLOSE, str(window))
                    self.assertEqual(wait_for_exit(process, "message_window"), 0)
                say(f"resident {before} KiB before the flood, {after} KiB after")


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("VmRSS:"))


class QuitSignals(ReliabilityCase):
    def test_hangup_ends_the_run_as_the_close_box_does(self):
        # Typing, and paused while another window has the focus.
        for paused in (False, True):
            with self.subTest(paused=paused), tempfile.TemporaryDirectory() as cwd, \
                    Xvfb() as x:
                process = x.start(program("message_window"), cwd)
                window = x.wait_for_window("message_window")
                with x.other_window() as other:
                    wait_for_log(cwd, "first frame shown")
                    if paused:
                        x.focus(other)
                        x.wait_for_pause(window)
                    process.send_signal(signal.SIGHUP)
                    self.assertEqual(wait_for_exit(process, "message_window"), 0)
                logged = read_log(cwd)
                self.assertIn(f"signal {signal.SIGHUP.value} (Hangup): the run ends\nshut down\n",
                              logged)


class FontTrouble(ReliabilityCase):
    """A font that never comes, and a font file cut short under the running program."""

    def start_lines(self, x, cwd, **settings):
        process = subprocess.Popen([program("message_lines")], cwd=cwd, env=dict(x.env, **settings),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        x.programs.append(process)
        return process, x.wait_for_window("message_lines")

    @staticmethod
    def fifo_among_fonts(cwd):
        """Settings for a HOME whose fonts hold a FIFO, which fontconfig waits on for good."""
        home = os.path.join(cwd, "home")
        fonts = os.path.join(home, ".local", "share", "fonts")
        os.makedirs(fonts)
        os.mkfifo(os.path.join(fonts, "x.ttf"))
        return {"HOME": home, "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
                "XDG_CACHE_HOME": os.path.join(home, ".cache"),
                "XDG_CONFIG_HOME": os.path.join(home, ".config")}

    def test_every_quit_ends_the_run_while_the_font_never_comes(self):
        # How the run is ended, after how long, and why the log says the font was given up.
        # The first two end the run while text waits for the font; the last once it is given up.
        given_up = "none found within 5 s (the font system does not answer)"
        cases = [
            ("Escape", "start-up done", "the kit shuts down first"),
            ("close box", "start-up done", "the window is gone first"),
            ("SIGTERM", "start-up done", "the run is asked to end first"),
            ("Escape", given_up, given_up),
        ]
        for way, after, reason in cases:
            with self.subTest(way=way, after=after), tempfile.TemporaryDirectory() as cwd, \
                    Xvfb() as x:
                process, window = self.start_lines(x, cwd, **self.fifo_among_fonts(cwd))
                wait_for_log(cwd, after)
                if after == "start-up done":
                    # Text waiting for the font, on a condition variable (futex).
                    self.assertTrue(blocks_in(process.pid, {"202"}), "text never waited")
                self.assertIsNone(process.poll())
                if way == "Escape":
                    self.assertEqual(x.end_with_escape(process), 0)
                elif way == "close box":
                    x.run(CLOSE, str(window))
                else:
                    process.send_signal(signal.SIGTERM)
                self.assertEqual(wait_for_exit(process, "message_lines"), 0)
                logged = read_log(cwd)
                self.assertIn("font: given up: " + reason, logged)
                self.assertTrue(logged.endswith("shut down\n"), logged)

    def test_a_font_file_cut_short_while_the_program_types(self):
        with tempfile.TemporaryDirectory() as cwd, Xvfb() as x:
            fonts = os.path.join(cwd, "fonts")
            os.mkdir(fonts)
            face = os.path.join(fonts, "ipag.ttf")
            with open("/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf", "rb") as source, \
                    open(face, "wb") as target:
                target.write(source.read())
            config = os.path.join(cwd, "fonts.conf")
            with open(config, "w") as file:
                file.write(f'<?xml version="1.0"?>\n<fontconfig><dir>{fonts}</dir>'
                           f'<cachedir>{cwd}/cache</cachedir></fontconfig>\n')
            process, window = self.start_lines(x, cwd, FONTCONFIG_FILE=config)
            self.assertIn("font: IPAGothic,IPAゴシック from " + face,
                          wait_for_log(cwd, " from " + face))
            # A glyph made and on screen; most of the message, a character a tick, comes after.
            x.wait_for(window, lambda rows: white_pixels(rows, 50, 100, 530, 200) > 0,
                       "the first character")
            os.truncate(face, 0)
            # The next character not made yet finds the file cut short.
            wait_for_log(cwd, f"font: cannot read {face} (file cut short)")
            self.assertIsNone(process.poll(), f"ended with {process.returncode}")
            rows = x.capture(window)[2]
            self.assertGreater(white_pixels(rows, 50, 100, 530, 200), 0)
            self.assertEqual(x.end_with_escape(process), 0)
            # Glyphs are read from the file as they are first needed: those made before the cut
            # stay, the rest are blank, and the log says why once.
            logged = read_log(cwd)
            self.assertEqual(logged.count(f"font: cannot read {face} (file cut short); glyphs not "
                                          "made yet will be blank\n"), 1, logged)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[1:], verbosity=2)
