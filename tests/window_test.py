"""The programs in a real window, in an Xvfb of the test's own: keys, close box, exit statuses."""

import contextlib
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from xwindow import Xvfb, box_line, box_lines_from, boxed, bright, \
    check_select_answers_f1_f2_f3_and_escape, copy_box_picture, dark, ink, not_black, program, \
    read_log, wait_for_exit, wait_for_log, white_pixels

CLOSE = program("x11_close")


class WindowCase(unittest.TestCase):
    def setUp(self):
        self.workdir = tempfile.TemporaryDirectory()
        self.cwd = self.workdir.name

    def tearDown(self):
        self.workdir.cleanup()

    def log(self):
        return read_log(self.cwd)


class PrefixWindow(WindowCase):
    def test_shows_text_and_escape_ends_with_status_0_at_either_depth(self):
        for depth in (24, 16):
            with self.subTest(depth=depth), Xvfb(depth=depth) as x:
                process = x.start(program("message_prefix"), self.cwd)
                window = x.wait_for_window("message_prefix")
                self.assertEqual(x.geometry_of(window), (192, 144, 640, 480))
                # "はろーhe" from (50, 100): white inside its cell, black everywhere else.
                rows = x.wait_for(window, lambda rows: white_pixels(
                    rows, 50, 100, 50 + 5 * 16, 116) > 60, "the five characters in white")
                self.assertEqual((len(rows[0]), len(rows)), (640, 480))
                self.assertEqual(white_pixels(rows, 0, 0, 640, 480),
                                 white_pixels(rows, 50, 100, 50 + 5 * 16, 116))
                self.assertEqual(x.end_with_escape(process), 0)
                self.assertIn("16-bit" if depth == 16 else "24-bit", self.log())

    def test_close_box_ends_with_status_0(self):
        with Xvfb() as x:
            process = x.start(program("message_prefix"), self.cwd)
            window = x.wait_for_window("message_prefix")
            x.run(CLOSE, str(window))
            self.assertEqual(wait_for_exit(process, "message_prefix"), 0)
            self.assertIn("window closed", self.log())

    def test_killed_copy_leaves_nothing_behind(self):
        with Xvfb() as x:
            first = x.start(program("message_prefix"), self.cwd)
            x.wait_for_window("message_prefix")
            first.kill()
            first.wait()
            again = x.start(program("message_prefix"), self.cwd)
            x.wait_for_window("message_prefix")
            self.assertEqual(x.end_with_escape(again), 0)

    def test_failed_start_exits_255_and_says_why_on_the_terminal(self):
        # A display number with no server behind it any more, kept from other tests' servers.
        dead = self.enterContext(Xvfb())
        dead.kill()
        cases = [
            # what, display size (None: no server), DISPLAY, reason, reason also in Log.txt
            ("no display", None, None, "no display: DISPLAY is not set", True),
            # Without the server to ask, the copy cannot tell that no copy writes Log.txt here.
            ("a display that cannot be opened", None, dead.env["DISPLAY"],
             f"display {dead.env['DISPLAY']} cannot be opened", False),
            ("a screen smaller than the window", (320, 240), "", "display: 320x240 is smaller "
             "than 640x480", True),
            ("another copy running", (1024, 768), "", "single instance: another copy runs on "
             "display", False),
        ]
        for what, size, display, reason, logged in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as cwd, \
                    contextlib.ExitStack() as stack:
                env = {k: v for k, v in os.environ.items()
                       if k not in ("DISPLAY", "WAYLAND_DISPLAY", "KIT_HEADLESS")}
                first = None
                if size is not None:
                    x = stack.enter_context(Xvfb(*size))
                    env = dict(x.env)
                    if what == "another copy running":
                        first = x.start(program("message_prefix"), self.cwd)
                        x.wait_for_window("message_prefix")
                elif display is not None:
                    env["DISPLAY"] = display
                result = subprocess.run([program("message_prefix")], cwd=cwd, env=env,
                                        timeout=30, capture_output=True, text=True)
                self.assertEqual(result.returncode, 255)
                self.assertIn(f"message_prefix: {reason}", result.stderr)
                log_path = os.path.join(cwd, "Log.txt")
                if logged:
                    with open(log_path) as file:
                        self.assertIn(reason, file.read())
                else:
                    self.assertFalse(os.path.exists(log_path))
                if first is not None:
                    self.assertEqual(len(x.windows("message_prefix")), 1)
                    self.assertEqual(x.end_with_escape(first), 0)

    def test_nothing_is_written_outside_the_working_directory(self):
        with Xvfb() as x, tempfile.TemporaryDirectory() as home:
            env = {k: v for k, v in x.env.items() if not k.startswith("XDG_")}
            env["HOME"] = home
            for run in range(2):
                process = subprocess.Popen([program("message_prefix")], cwd=self.cwd, env=env,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                x.programs.append(process)
                # The font found and the text shown: all a run reads and writes is behind it.
                wait_for_log(self.cwd, "first frame shown")
                self.assertEqual(x.end_with_escape(process), 0)
            written = [os.path.join(root, name) for root, dirs, files in os.walk(home)
                       for name in dirs + files]
            self.assertEqual(written, [])
            self.assertEqual(sorted(os.listdir(self.cwd)), ["Log.txt"])

    def test_escape_held_from_before_the_start_ends_it_before_any_frame(self):
        for window_manager in (False, True):
            with self.subTest(window_manager=window_manager), Xvfb() as x:
                if window_manager:
                    x.start_window_manager()
                x.run("xdotool", "keydown", "Escape")
                try:
                    process = x.start(program("message_prefix"), self.cwd)
                    self.assertEqual(wait_for_exit(process, "message_prefix"), 0)
                finally:
                    x.run("xdotool", "keyup", "Escape")
                self.assertIn("shut down", self.log())
                self.assertNotIn("first frame", self.log())


class TypingWindow(WindowCase):
    def setUp(self):
        super().setUp()
        copy_box_picture(self.cwd)

    def test_select_answers_f1_f2_f3_and_escape(self):
        with Xvfb() as x:
            process = x.start(program("message_select"), self.cwd)
            window = x.wait_for_window("message_select")
            check_select_answers_f1_f2_f3_and_escape(self, x, process, window, self.cwd)

    def test_window_types_nothing_while_another_window_has_the_focus(self):
        with Xvfb() as x:
            process = x.start(program("message_window"), self.cwd)
            window = x.wait_for_window("message_window")
            with x.other_window() as other:
                x.wait_for(window,
                           lambda rows: boxed(rows) and ink(rows, *box_line(0), dark) > 0,
                           "the first characters")
                x.focus(other)
                paused = x.wait_for_pause(window)
                # No spaces in this message: every character adds ink.
                typed = ink(paused, *box_lines_from(0), dark)
                self.assertGreater(typed, 0)
                x.focus(window)
                after = x.wait_for(window, lambda rows: ink(rows, *box_lines_from(0), dark) >
                                   typed, "typing to go on with the focus back")
                self.assertEqual(ink(after, *box_lines_from(2), dark), 0)
                self.assertIsNone(process.poll())
            self.assertEqual(x.end_with_escape(process), 0)

    def test_lines_types_in_white_at_the_top_left_without_a_picture(self):
        shutil.rmtree(os.path.join(self.cwd, "Pic"))
        with Xvfb() as x:
            process = x.start(program("message_lines"), self.cwd)
            window = x.wait_for_window("message_lines")
            text = (50, 100, 530, 200)
            rows = x.wait_for(window, lambda rows: ink(rows, *text, bright) > 100,
                              "a few characters in white")
            self.assertEqual(ink(rows, 0, 0, 640, 480, not_black), ink(rows, *text, not_black))
            self.assertEqual(x.end_with_escape(process), 0)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[1:], verbosity=2)
