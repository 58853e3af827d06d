"""How the window presents. What it shows when each present sends only what changed: exactly the
frame a full copy would show, the program's own headless frame within the display's precision,
at depths 15, 16, 24 and 30, after a whole message is typed one character a tick, and again after
the window was covered and uncovered. And it never takes OpenGL, whose software rasteriser alone
costs about 100 ms of start-up and 90 MB."""

import subprocess
import unittest

from xwindow import PictureDirCase, Xvfb, headless_frame, program, wait_for_log


# The depth of the headless frame each display depth is compared with, and the bits of each
# channel the display keeps.
HEADLESS_DEPTH = {15: 16, 16: 16, 24: 24, 30: 24}
CHANNEL_BITS = {15: (5, 5, 5), 16: (5, 6, 5), 24: (8, 8, 8), 30: (8, 8, 8)}


def quantised(pixel, depth):
    """A pixel as the display holds it: the high bits of each channel."""
    return tuple(value >> (8 - bits) for value, bits in zip(pixel, CHANNEL_BITS[depth]))


def differing_pixels(shown, expected, depth):
    return sum(1 for shown_row, expected_row in zip(shown, expected)
               for a, b in zip(shown_row, expected_row)
               if quantised(a, depth) != quantised(b, depth))


class PresentedFrames(PictureDirCase):
    def test_typed_frame_equals_a_full_copy_before_and_after_the_window_is_covered(self):
        for depth in (24, 16, 15, 30):
            with self.subTest(depth=depth):
                # At tick 100, long after the message is typed out.
                expected = headless_frame(program("message_window"), self.cwd, 100,
                                          depth=HEADLESS_DEPTH[depth])
                with Xvfb(depth=depth) as x:
                    process = x.start(program("message_window"), self.cwd)
                    try:
                        window = x.wait_for_window("message_window")
                        typed = x.wait_for(
                            window, lambda rows: differing_pixels(rows, expected, depth) == 0,
                            "the window to show the message typed out")
                        self.assertEqual((len(typed[0]), len(typed)), (640, 480))

                        # Another client's window over the whole of it, then gone again: the
                        # window repaints what it showed.
                        left, top, _, _ = x.geometry_of(window)
                        cover = subprocess.Popen(
                            ["xmessage", "-geometry", f"700x540+{left - 30}+{top - 30}", "cover"],
                            env=x.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                        try:
                            x.wait_for_window("xmessage")
                        finally:
                            cover.kill()
                            cover.wait()
                        x.wait_for(window,
                                   lambda rows: differing_pixels(rows, expected, depth) == 0,
                                   "the window to show its frame again")
                    finally:
                        process.terminate()
                        process.wait(timeout=10)

    def test_no_opengl_even_when_the_environment_asks_for_it(self):
        with Xvfb() as x:
            process = subprocess.Popen(
                [program("message_window")], cwd=self.cwd,
                env=dict(x.env, SDL_FRAMEBUFFER_ACCELERATION="1"),
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                x.wait_for_window("message_window")
                # SDL would remake the window for OpenGL at the first present.
                wait_for_log(self.cwd, "first frame shown")
                with open(f"/proc/{process.pid}/maps") as maps:
                    mapped = {line.split()[-1] for line in maps if "/" in line}
                gl = [path for path in mapped
                      if any(part in path for part in ("libGL", "libEGL", "_dri.so", "libLLVM"))]
                self.assertEqual(gl, [])
                self.assertTrue(any("libSDL2" in path for path in mapped))
            finally:
                process.terminate()
                process.wait(timeout=10)


if __name__ == "__main__":
    unittest.main()
