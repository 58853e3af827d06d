"""The programs in a real window under faults found on real desktops: closed by the window manager
while paused, a window manager that holds the map back, a flood of key events before a key the
program must see, and too few descriptors to start. The fonts' faults are headless (headless_surroundings_test, headless_process_test)."""

import os
import select
import signal
import subprocess
import sys
import tempfile
import unittest

from xwindow import (WAIT, Xvfb, blocks_in, program, read_log, wait_for_exit, wait_for_log,
                     wait_until)

CLOSE = program("x11_close")

# The system calls a thread blocks in while it waits on the X connection.
POLL_CALLS = {"7", "23", "270", "271"}  # poll, select, pselect6, ppoll (x86-64)


class ClosedWhilePaused(unittest.TestCase):
    """The window manager closes the window while it is on another desktop or minimised, where
    the program waits for the window to be active again. Before, about one close in 30 ended the
    run with status 1 and Xlib's "BadWindow … X_SendEvent": SDL's own wake-up for that wait,
    sent to the window from a second connection, reached the server after the window was gone,
    and SDL put Xlib's exiting error handler back before closing that connection."""

    ROUNDS = 50  # for each way of pausing

    def test_every_close_ends_with_status_0_and_the_shut_down(self):
        failures = []
        with Xvfb() as x:
            x.start_window_manager()
            for away in ("another desktop", "minimised"):
                for round in range(self.ROUNDS):
                    with tempfile.TemporaryDirectory() as cwd:
                        failure = self.close_paused(x, cwd, away, round)
                    if failure:
                        failures.append(f"{away}, round {round}: {failure}")
        self.assertEqual(failures, [])

    def close_paused(self, x, cwd, away, round):
        process = subprocess.Popen([program("message_lines")], cwd=cwd, env=x.env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        try:
            wait_until(lambda: x.windows("message_lines") or process.poll() is not None,
                       "message_lines's window")
            if process.poll() is not None:
                return f"ended before its window showed: status {process.returncode}, " \
                       f"{process.stderr.read().strip()!r}, log {read_log(cwd)!r}"
            window = x.windows("message_lines")[0]
            if away == "minimised":
                x.run("xdotool", "windowminimize", str(window))
            else:
                x.run("wmctrl", "-i", "-r", str(window), "-t", "1")
            if not blocks_in(process.pid, POLL_CALLS):
                return "never paused"
            # As wmctrl -c asks the window manager, or straight to the window as a close box.
            if round % 2 == 0:
                x.run("wmctrl", "-i", "-c", str(window))
            else:
                x.run(CLOSE, str(window))
            status = process.wait(timeout=WAIT)
            said = process.stderr.read()
            logged = read_log(cwd)
            if status != 0 or "window closed\n" not in logged or not logged.endswith("shut down\n"):
                return f"status {status}, {said.strip()!r}, log ends {logged[-60:]!r}"
            return None
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
            process.stderr.close()


class MapWithheld(unittest.TestCase):
    """A window manager holds the window's map back, as one may for a window it puts on a desktop
    not shown, and as openbox does for a window mapped before its event loop runs. Before, the
    start waited for the map without end, and SIGTERM did not end it."""

    def test_the_start_waits_for_the_map_and_a_quit_still_ends_it(self):
        for way in ("SIGTERM", "the map given"):
            with self.subTest(way=way), tempfile.TemporaryDirectory() as cwd, Xvfb() as x:
                manager = subprocess.Popen([CLOSE, "withhold"], env=x.env, stdin=subprocess.PIPE,
                                           stdout=subprocess.PIPE, text=True)
                x.programs.append(manager)
                try:
                    self.assertEqual(self.said(manager, "the manager's start"), "managing\n")
                    process = x.start(program("message_prefix"), cwd)
                    self.assertEqual(self.said(manager, "a map held back"), "withheld\n")
                    if way == "SIGTERM":
                        process.send_signal(signal.SIGTERM)
                        status = wait_for_exit(process, "message_prefix after SIGTERM")
                    else:
                        wait_for_log(cwd, "window: waiting for the window manager to show it\n")
                        manager.stdin.write("map\n")
                        manager.stdin.flush()
                        wait_for_log(cwd, "first frame shown\n")
                        self.assertEqual(len(x.windows("message_prefix")), 1)
                        status = x.end_with_escape(process)
                    self.assertEqual(status, 0)
                    self.assertTrue(read_log(cwd).endswith("shut down\n"), read_log(cwd))
                finally:
                    manager.stdin.close()
                    manager.stdout.close()

    @staticmethod
    def said(manager, what):
        """The manager's next line, once it comes."""
        if not select.select([manager.stdout], [], [], WAIT)[0]:
            raise AssertionError(f"waited {WAIT:.0f} s for {what}")
        return manager.stdout.readline()


class KeyAfterAFlood(unittest.TestCase):
    """Another client sends 100,000 presses and releases of F5 at once, then Escape is held for
    300 ms. Before, the press and the release of Escape were read in one go behind the flood,
    between two ticks, and the program never saw it (message_prefix 3 times in 3, an idle
    message_select 4 in 7)."""

    # The program, and the line its log has once it is idle.
    CASES = [("message_prefix", "first frame shown"), ("message_select", "first frame shown")]

    def test_escape_held_for_a_tick_after_a_flood_ends_the_run(self):
        for name, idle in self.CASES:
            with self.subTest(program=name), tempfile.TemporaryDirectory() as cwd, Xvfb() as x:
                process = x.start(program(name), cwd)
                window = x.wait_for_window(name)
                wait_for_log(cwd, idle)
                x.run(CLOSE, "flood", str(window), "100000")
                x.hold_key("Escape", 0.3)
                self.assertEqual(wait_for_exit(process, "Escape to end the run"), 0)
                self.assertTrue(read_log(cwd).endswith("shut down\n"), read_log(cwd))


@unittest.skipIf(os.environ.get("KIT_SANITIZED"), "the sanitisers need descriptors of their own")
class TooFewDescriptors(unittest.TestCase):
    """message_window in a window under a limit on descriptors too low to start. Before, Log.txt
    gave other reasons: glibc's "Invalid argument" for the Shift-JIS conversion (5), SDL's "x11
    not available" for the display (6)."""

    LIMITS = [5, 6]

    def test_a_start_without_descriptors_fails_and_says_why(self):
        for limit in self.LIMITS:
            with self.subTest(limit=limit), tempfile.TemporaryDirectory() as cwd, Xvfb() as x:
                run = subprocess.run(["prlimit", f"--nofile={limit}", program("message_window")],
                                     cwd=cwd, env=x.env, capture_output=True, text=True,
                                     timeout=60)
                logged = read_log(cwd)
                self.assertEqual(run.returncode, 255, logged)
                self.assertIn("cannot be opened (Too many open files)", run.stderr)
                self.assertTrue(logged.endswith("start-up failed\n"), logged)
                for wrong in ("Invalid argument", "not available"):
                    self.assertNotIn(wrong, logged)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[1:], verbosity=2)
