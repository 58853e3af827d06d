"""The programs in a real window, in an Xvfb of the test's own: keys, close box, exit statuses."""

import os
import subprocess
import sys
import tempfile
import time
import unittest

from xwindow import Xvfb

BIN = os.path.abspath(
    os.environ.get("PROGRAM_DIR", os.path.join(os.path.dirname(__file__), "..", "build", "bin")))
CLOSE = os.path.join(BIN, "x11_close")


def program(name):
    return os.path.join(BIN, name)


def wait(process, timeout=5.0):
    return process.wait(timeout=timeout)


def white_pixels(rows, left, top, right, bottom):
    return sum(1 for y in range(top, bottom) for x in range(left, right)
               if rows[y][x] == (255, 255, 255))


class PrefixWindow(unittest.TestCase):
    def setUp(self):
        self.workdir = tempfile.TemporaryDirectory()
        self.cwd = self.workdir.name

    def tearDown(self):
        self.workdir.cleanup()

    def log(self):
        with open(os.path.join(self.cwd, "Log.txt")) as file:
            return file.read()

    def test_shows_text_and_escape_ends_with_status_0_at_either_depth(self):
        for depth in (24, 16):
            with self.subTest(depth=depth), Xvfb(depth=depth) as x:
                process = x.start(program("message_prefix"), self.cwd)
                window = x.wait_for_window("message_prefix")
                self.assertEqual(x.geometry_of(window), (192, 144, 640, 480))
                time.sleep(0.5)
                width, height, rows = x.capture(window)
                self.assertEqual((width, height), (640, 480))
                # "はろーhe" from (50, 100): white inside its cell, black everywhere else.
                self.assertGreater(white_pixels(rows, 50, 100, 50 + 5 * 16, 116), 60)
                self.assertEqual(white_pixels(rows, 0, 0, 640, 480),
                                 white_pixels(rows, 50, 100, 50 + 5 * 16, 116))
                x.hold_key("Escape")
                self.assertEqual(wait(process), 0)
                self.assertIn("16-bit" if depth == 16 else "24-bit", self.log())

    def test_close_box_ends_with_status_0(self):
        with Xvfb() as x:
            process = x.start(program("message_prefix"), self.cwd)
            window = x.wait_for_window("message_prefix")
            x.run(CLOSE, str(window))
            self.assertEqual(wait(process), 0)
            self.assertIn("window closed", self.log())

    def test_second_copy_exits_255_without_a_window(self):
        with Xvfb() as x:
            first = x.start(program("message_prefix"), self.cwd)
            x.wait_for_window("message_prefix")
            with tempfile.TemporaryDirectory() as other:
                second = x.start(program("message_prefix"), other)
                self.assertEqual(wait(second), 255)
            self.assertEqual(len(x.windows("message_prefix")), 1)
            x.hold_key("Escape")
            self.assertEqual(wait(first), 0)

    def test_killed_copy_leaves_nothing_behind(self):
        with Xvfb() as x:
            first = x.start(program("message_prefix"), self.cwd)
            x.wait_for_window("message_prefix")
            first.kill()
            first.wait()
            again = x.start(program("message_prefix"), self.cwd)
            x.wait_for_window("message_prefix")
            x.hold_key("Escape")
            self.assertEqual(wait(again), 0)

    def test_screen_smaller_than_the_window_exits_255(self):
        with Xvfb(320, 240) as x:
            process = x.start(program("message_prefix"), self.cwd)
            self.assertEqual(wait(process), 255)
            self.assertEqual(x.windows("message_prefix"), [])
            self.assertIn("smaller than 640x480", self.log())

    def test_no_display_exits_255(self):
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        env.pop("KIT_HEADLESS", None)
        result = subprocess.run([program("message_prefix")], cwd=self.cwd, env=env, timeout=10,
                                capture_output=True)
        self.assertEqual(result.returncode, 255)
        self.assertIn("start-up failed", self.log())


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[1:], verbosity=2)
