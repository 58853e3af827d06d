"""The frame in windows larger than itself: scaled by the largest whole factor that fits, pixel
for pixel and centred on black; full screen on F11 and Alt+Enter under a window manager; the
first size at the desktop's scale (Xft.dpi)."""

import sys
import unittest

from xwindow import PictureDirCase, Xvfb, headless_frame, logged, program, wait_for_log, \
    wait_until

SCREEN = (2000, 1500)


def scaled(frame, width, height):
    """What a window of width x height shows of frame: the largest whole factor that fits,
    centred on black; a window smaller than the frame shows its top left."""
    scale = max(1, min(width // 640, height // 480))
    left, top = max(0, (width - 640 * scale) // 2), max(0, (height - 480 * scale) // 2)
    black = (0, 0, 0)
    rows = []
    for y in range(height):
        source = (y - top) // scale
        if y < top or source >= 480:
            rows.append([black] * width)
            continue
        row = [black] * left
        for pixel in frame[source][:(width - left + scale - 1) // scale]:
            row.extend([pixel] * scale)
        row = row[:width]
        rows.append(row + [black] * (width - len(row)))
    return rows


class ScaleCase(PictureDirCase):
    def setUp(self):
        super().setUp()
        # message_window typed out: the box, its three lines of text.
        self.frame = headless_frame(program("message_window"), self.cwd, 100)

    def start(self, x):
        process = x.start(program("message_window"), self.cwd)
        return process, x.wait_for_window("message_window")

    def wait_for_size(self, x, window, size, what):
        """Waits until the window has the size, then until it shows the frame at that size."""
        wait_until(lambda: x.geometry_of(window)[2:] == size, what)
        self.assertEqual(self.wait_for_scaled(x, window, what), size)

    def wait_for_scaled(self, x, window, what):
        """Waits until the window, at whatever size it has, shows the typed-out frame scaled."""
        def check():
            width, height, rows = x.capture(window)
            return rows == scaled(self.frame, width, height) and (width, height)
        return wait_until(check, what, interval=0.2)


class LargerWindows(ScaleCase):
    # The window's size, the factor, and where the frame's top-left pixel lies.
    SIZES = [((1400, 1000), 2, (60, 20)), ((1920, 1440), 3, (0, 0)), ((700, 600), 1, (30, 60)),
             ((1280, 960), 2, (0, 0)), ((320, 240), 1, (0, 0))]

    def test_the_frame_scales_by_the_largest_whole_factor_centred_on_black(self):
        with Xvfb(*SCREEN) as x:
            process, window = self.start(x)
            self.wait_for_scaled(x, window, "the typed-out frame at 640 x 480")
            # At the screen's top left, where the largest size is on the screen whole.
            x.run("xdotool", "windowmove", "--sync", str(window), "0", "0")
            for (width, height), scale, origin in self.SIZES:
                with self.subTest(size=(width, height)):
                    x.run("xdotool", "windowsize", "--sync", str(window), str(width), str(height))
                    self.assertEqual(self.wait_for_scaled(x, window, f"the frame at {scale}x"),
                                     (width, height))
                    self.assertTrue(logged(self.cwd, f"window: shown at {scale}x\n"))
            self.assertEqual(x.end_with_escape(process), 0)


class FullScreen(ScaleCase):
    def test_f11_and_alt_enter_toggle_the_desktops_full_screen(self):
        with Xvfb(*SCREEN) as x:
            x.start_window_manager()
            process, window = self.start(x)
            self.wait_for_scaled(x, window, "the typed-out frame at 640 x 480")
            for keys in ("F11", "alt+Return"):
                with self.subTest(keys=keys):
                    x.run("xdotool", "key", keys)
                    self.wait_for_size(x, window, SCREEN, f"full screen after {keys}")
                    wait_for_log(self.cwd, "window: shown at 3x, full screen\n")
                    x.run("xdotool", "key", keys)
                    self.wait_for_size(x, window, (640, 480), f"a window again after {keys}")
            self.assertEqual(x.end_with_escape(process), 0)

    def test_the_window_manager_may_maximise_it(self):
        with Xvfb(*SCREEN) as x:
            x.start_window_manager()
            process, window = self.start(x)
            self.wait_for_scaled(x, window, "the typed-out frame at 640 x 480")
            x.run("wmctrl", "-i", "-r", str(window), "-b", "add,maximized_vert,maximized_horz")
            wait_until(lambda: x.geometry_of(window)[2] > 1280, "a maximised window")
            width, height = self.wait_for_scaled(x, window, "the frame maximised")
            self.assertGreater(width, 1280)
            scale = min(width // 640, height // 480)
            self.assertTrue(logged(self.cwd, f"window: shown at {scale}x\n"))
            self.assertEqual(x.end_with_escape(process), 0)


class DesktopScale(ScaleCase):
    # Xft.dpi, the screen, and the window's first size: the scale the dots an inch ask for, as far
    # as the screen holds it.
    CASES = [("192", SCREEN, (1280, 960)), ("144", SCREEN, (1280, 960)),
             ("120", SCREEN, (640, 480)), ("192", (1024, 768), (640, 480)),
             ("not a number", SCREEN, (640, 480))]

    def test_the_first_size_follows_xft_dpi(self):
        for dpi, screen, size in self.CASES:
            with self.subTest(dpi=dpi, screen=screen), Xvfb(*screen) as x:
                x.run("xprop", "-root", "-f", "RESOURCE_MANAGER", "8s", "-set",
                      "RESOURCE_MANAGER", f"Xft.dpi:\t{dpi}\n")
                process, window = self.start(x)
                self.assertEqual(self.wait_for_scaled(x, window, "the typed-out frame"), size)
                self.assertEqual(x.end_with_escape(process), 0)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[1:], verbosity=2)
