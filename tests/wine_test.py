"""The Windows programs under Wine: the unit tests built for Windows pass, no DLL beyond Windows'
own, desktop programs with an icon, version information and a manifest, headless frames pixel for
pixel as the Linux build's (also without the picture, and from a face inside a font collection),
Log.txt, and the programs in a window in an Xvfb: typing, keys, a second copy refused, a failed
start's message box, the session's end, the pause without the focus, the close box, the first size
at the desktop's dots per inch.

WINDOWS_BIN names the folder of the .exe files and Pic/, LINUX_BIN the Linux build's bin/,
X11_CLOSE the tests' x11_close tool, UNIT_TESTS_BIN the folder of the unit tests' .exe files and
UNIT_TESTS their names. Every run of this file makes a fresh Wine prefix (7 to 14 s), shared by
its tests.
"""

import contextlib
import os
import pathlib
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ElementTree

from PIL import Image, ImageChops

from window_scale_test import scaled
from xwindow import Xvfb, box_lines_from, boxed, check_select_answers_f1_f2_f3_and_escape, \
    copy_box_picture, dark, headless_frame, ink, not_black, read_log, read_png, say, \
    wait_for_exit, wait_for_log, wait_until

WINDOWS_BIN = os.path.abspath(os.environ["WINDOWS_BIN"])
LINUX_BIN = os.path.abspath(os.environ["LINUX_BIN"])
X11_CLOSE = os.path.abspath(os.environ["X11_CLOSE"])
UNIT_TESTS_BIN = os.path.abspath(os.environ["UNIT_TESTS_BIN"])
UNIT_TESTS = os.environ["UNIT_TESTS"].split()
PROGRAMS = ("message_select", "message_window", "message_lines", "message_prefix")

# The DLLs every Windows has: what SDL, the C runtime and the kit call.
SYSTEM_DLLS = {"advapi32.dll", "gdi32.dll", "imm32.dll", "kernel32.dll", "msvcrt.dll", "ole32.dll",
               "oleaut32.dll", "setupapi.dll", "shell32.dll", "user32.dll", "version.dll",
               "winmm.dll"}

wine_env = {}


def setUpModule():
    prefix = tempfile.mkdtemp(prefix="wine-prefix-")
    # No message box on a failed start, but in the tests of it.
    wine_env.update(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", KIT_MESSAGE_BOX="0")
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "KIT_HEADLESS"):
        wine_env.pop(name, None)
    start = time.monotonic()
    subprocess.run(["wine", "wineboot", "-i"], env=wine_env, check=True, timeout=120,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    print(f"Wine prefix made in {time.monotonic() - start:.1f} s", file=sys.stderr)


def stop_wine():
    """Ends what runs in the prefix, the desktop process included, and waits for its server."""
    subprocess.run(["wineserver", "-k"], env=wine_env, check=False)
    subprocess.run(["wineserver", "-w"], env=wine_env, check=False, timeout=30)


def tearDownModule():
    stop_wine()
    shutil.rmtree(wine_env["WINEPREFIX"], ignore_errors=True)


def exe(program):
    return os.path.join(WINDOWS_BIN, program + ".exe")


def work_dir(test, with_picture=True):
    directory = tempfile.TemporaryDirectory()
    test.addCleanup(directory.cleanup)
    if with_picture:
        copy_box_picture(directory.name, WINDOWS_BIN)
    return directory.name


class UnitTests(unittest.TestCase):
    def test_each_passes_under_wine(self):
        for name in UNIT_TESTS:
            with self.subTest(name), tempfile.TemporaryDirectory() as directory:
                start = time.monotonic()
                result = subprocess.run(["wine", os.path.join(UNIT_TESTS_BIN, name + ".exe")],
                                        cwd=directory, env=wine_env, timeout=120,
                                        capture_output=True, text=True, errors="replace")
                print(f"{name}: {result.stdout.strip().splitlines()[-1:]} in "
                      f"{time.monotonic() - start:.1f} s", file=sys.stderr)
                self.assertEqual(result.returncode, 0, result.stdout[-4000:] + result.stderr)


class Dependencies(unittest.TestCase):
    def test_each_program_needs_only_windows_own_dlls(self):
        for program in PROGRAMS:
            with self.subTest(program=program):
                output = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", exe(program)],
                                        check=True, capture_output=True, text=True).stdout
                dlls = {line.split()[-1].lower() for line in output.splitlines()
                        if "DLL Name" in line}
                self.assertTrue(dlls)
                self.assertEqual(dlls - SYSTEM_DLLS, set())


def pe_image(path):
    """The subsystem of a PE executable and its resources, {(type, name, language): bytes}."""
    data = pathlib.Path(path).read_bytes()
    pe = struct.unpack_from("<I", data, 0x3c)[0]
    assert data[pe:pe + 4] == b"PE\0\0"
    sections, optional_size = struct.unpack_from("<H", data, pe + 6)[0], \
        struct.unpack_from("<H", data, pe + 20)[0]
    optional = pe + 24
    assert struct.unpack_from("<H", data, optional)[0] == 0x20b  # PE32+
    subsystem = struct.unpack_from("<H", data, optional + 68)[0]
    resource_rva = struct.unpack_from("<I", data, optional + 112 + 2 * 8)[0]
    table = [struct.unpack_from("<8sIIII", data, optional + optional_size + 40 * i)
             for i in range(sections)]

    def offset(rva):
        for _, size, address, raw_size, raw in table:
            if address <= rva < address + max(size, raw_size):
                return raw + rva - address
        raise AssertionError(f"RVA {rva:#x} in no section")

    resources = {}
    if resource_rva == 0:
        return subsystem, resources
    base = offset(resource_rva)

    def walk(directory, path):
        named, numbered = struct.unpack_from("<HH", data, base + directory + 12)
        for i in range(named + numbered):
            name, target = struct.unpack_from("<II", data, base + directory + 16 + 8 * i)
            if target & 0x80000000:
                walk(target & 0x7fffffff, path + (name,))
            else:
                rva, size = struct.unpack_from("<II", data, base + target)
                resources[path + (name,)] = data[offset(rva):offset(rva) + size]

    walk(0, ())
    return subsystem, resources


def version_information(blob):
    """A version resource's fixed file version (four numbers) and its strings, read as Windows
    lays out VS_VERSIONINFO: each node its length, value length, type, key, value, children."""
    strings = {}

    def node(position, depth):
        length, value_length, text = struct.unpack_from("<HHH", blob, position)
        end, i = position + length, position + 6
        while blob[i:i + 2] != b"\0\0":
            i += 2
        key = blob[position + 6:i].decode("utf-16-le")
        i = (i + 2 + 3) & ~3
        value_size = value_length * 2 if text else value_length
        value = blob[i:i + value_size]
        if depth == 3:  # StringFileInfo, a language's table, a string
            strings[key] = value.decode("utf-16-le").rstrip("\0")
        i = (i + value_size + 3) & ~3
        while i < end:
            i = (node(i, depth + 1)[2] + 3) & ~3
        return key, value, end

    key, fixed, _ = node(0, 0)
    assert key == "VS_VERSION_INFO", key
    signature, _, ms, ls = struct.unpack_from("<IIII", fixed)
    assert signature == 0xFEEF04BD
    return (ms >> 16, ms & 0xffff, ls >> 16, ls & 0xffff), strings


def expected_version():
    """The version the build took from git: "0.<commits> (git <commit>)", as at build time."""
    def git(*arguments):
        return subprocess.run(["git", *arguments], cwd=os.path.dirname(__file__), check=True,
                              capture_output=True, text=True).stdout.strip()
    count = int(git("rev-list", "--count", "HEAD"))
    commit = git("describe", "--always", "--dirty=-modified", "--abbrev=7")
    return (0, count % 65536, 0, 0), f"0.{count} (git {commit.replace('-modified', ', modified')})"


class ExecutableResources(unittest.TestCase):
    RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
    IMAGE_SUBSYSTEM_WINDOWS_GUI = 2
    # The supportedOS ids of Windows 7, 8, 8.1, and 10 and 11.
    SUPPORTED_OS = {"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
                    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
                    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
                    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}

    def test_a_manifest_aware_of_each_monitors_dots_per_inch(self):
        # Resource 1 (CREATEPROCESS_MANIFEST_RESOURCE_ID), which Windows reads at the start.
        asm_v1 = "{urn:schemas-microsoft-com:asm.v1}"
        for program in PROGRAMS:
            with self.subTest(program=program):
                manifests = {name: blob for (kind, name, _), blob in pe_image(exe(program))[1]
                             .items() if kind == self.RT_MANIFEST}
                self.assertEqual(list(manifests), [1])
                root = ElementTree.fromstring(manifests[1])
                self.assertEqual(root.tag, asm_v1 + "assembly")
                supported = {element.get("Id") for element in root.iter(
                    "{urn:schemas-microsoft-com:compatibility.v1}supportedOS")}
                self.assertEqual(supported, self.SUPPORTED_OS)
                awareness = root.find(".//{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"
                                      "dpiAwareness")
                self.assertEqual(awareness.text.split(",")[0].strip(), "PerMonitorV2")
                aware = root.find(".//{http://schemas.microsoft.com/SMI/2005/WindowsSettings}"
                                  "dpiAware")
                self.assertEqual(aware.text.lower(), "true/pm")
                controls = [element.attrib for element in root.iter(asm_v1 + "assemblyIdentity")
                            if element.get("name") == "Microsoft.Windows.Common-Controls"]
                self.assertEqual([identity["version"] for identity in controls], ["6.0.0.0"])

    def test_desktop_programs_with_an_icon_and_version_information(self):
        numbers, text = expected_version()
        for program in PROGRAMS:
            with self.subTest(program=program):
                subsystem, resources = pe_image(exe(program))
                self.assertEqual(subsystem, self.IMAGE_SUBSYSTEM_WINDOWS_GUI)
                by_type = {}
                for (kind, name, _), blob in resources.items():
                    by_type.setdefault(kind, {})[name] = blob
                # The icon group lists 16, 32 and 48 pixels, each an image of its own.
                group = by_type[self.RT_GROUP_ICON][1]
                count = struct.unpack_from("<H", group, 4)[0]
                sizes = sorted(group[6 + 14 * i] for i in range(count))
                self.assertEqual(sizes, [16, 32, 48])
                for i in range(count):
                    image_id = struct.unpack_from("<H", group, 6 + 14 * i + 12)[0]
                    header_size, width = struct.unpack_from("<Ii", by_type[self.RT_ICON][image_id])
                    self.assertEqual(header_size, 40)
                    self.assertIn(width, sizes)
                got_numbers, strings = version_information(by_type[self.RT_VERSION][1])
                self.assertEqual(got_numbers, numbers)
                self.assertEqual(strings["ProductName"], program)
                self.assertEqual(strings["OriginalFilename"], program + ".exe")
                self.assertEqual(strings["FileVersion"], text)
                self.assertEqual(strings["ProductVersion"], text)
                self.assertGreater(len(strings["FileDescription"]), 20)


class HeadlessFrames(unittest.TestCase):
    """Each program headless, Windows and Linux side by side, at the ticks the Linux tests check."""

    CASES = [
        # program, KIT_KEYS, KIT_SAVE, KIT_TICKS, KIT_DEPTH, with Pic/boxd3.jpg
        ("message_window", "", "1,30,31,60,61,63,100", 100, 24, True),
        ("message_lines", "", "1,30,31,60,61,63,100", 100, 24, True),
        ("message_prefix", "", "1,50", 50, 24, True),
        # Black until a key; F1 on its own tick; F2 halfway through its second line; F1 after
        # F2; F3 blanks.
        ("message_select", "59@4,60@10,59@51,61@60", "3,4,49,55,60", 60, 24, True),
        ("message_window", "", "31,63", 63, 16, True),
        # Without its picture the message is still typed, to the end.
        ("message_window", "", "31,63", 63, 24, False),
    ]

    def run_headless(self, command, directory, keys, save, ticks, depth, env):
        frames = os.path.join(directory, "frames")
        os.mkdir(frames)
        settings = dict(env, KIT_HEADLESS="1", KIT_KEYS=keys, KIT_SAVE=save,
                        KIT_TICKS=str(ticks), KIT_DEPTH=str(depth), KIT_FRAMES="frames")
        status = subprocess.run(command, cwd=directory, env=settings, timeout=60,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
        self.assertEqual(status, 0, read_log(directory))
        return frames

    def test_frames_equal_the_linux_build_pixel_for_pixel(self):
        for program, keys, save, ticks, depth, picture in self.CASES:
            with self.subTest(program=program, keys=keys, depth=depth, picture=picture):
                windows_dir, linux_dir = work_dir(self, picture), work_dir(self, picture)
                windows = self.run_headless(["wine", exe(program)], windows_dir, keys, save, ticks,
                                            depth, wine_env)
                linux = self.run_headless([os.path.join(LINUX_BIN, program)], linux_dir, keys,
                                          save, ticks, depth, os.environ)
                log = read_log(windows_dir)
                if not picture:
                    self.assertIn("picture ./Pic/boxd3.jpg: cannot open: Path not found", log)
                for tick in save.split(","):
                    name = f"frame_{int(tick):05d}.png"
                    with Image.open(os.path.join(windows, name)) as got, \
                            Image.open(os.path.join(linux, name)) as want:
                        differ = ImageChops.difference(got.convert("RGB"), want.convert("RGB"))
                        self.assertIsNone(differ.getbbox(), f"tick {tick} differs; {log}")


class LogFile(unittest.TestCase):
    def run_headless(self, directory):
        return subprocess.run(["wine", exe("message_prefix")], cwd=directory, timeout=60,
                              env=dict(wine_env, KIT_HEADLESS="1", KIT_TICKS="3"),
                              capture_output=True, text=True, errors="replace")

    def test_lines_end_in_cr_lf_as_the_readme_says(self):
        directory = work_dir(self, with_picture=False)
        self.assertEqual(self.run_headless(directory).returncode, 0)
        data = pathlib.Path(directory, "Log.txt").read_bytes()
        self.assertTrue(data.startswith(b"start-up: message_prefix"), data)
        self.assertTrue(data.endswith(b"shut down\r\n"), data)
        self.assertEqual(data.count(b"\n"), data.count(b"\r\n"), data)
        self.assertEqual(data.count(b"\r"), data.count(b"\r\n"), data)

    def test_a_read_only_log_is_replaced_as_on_linux(self):
        # Alone, and as one of two names of a file: the other name keeps its text and mode.
        for other_name in (False, True):
            with self.subTest(other_name=other_name):
                directory = work_dir(self, with_picture=False)
                log = pathlib.Path(directory, "Log.txt")
                log.write_text("the old run\n")
                log.chmod(0o444)
                kept = pathlib.Path(directory, "kept.txt")
                if other_name:
                    os.link(log, kept)
                result = self.run_headless(directory)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertNotIn("running without a log", result.stderr)
                self.assertTrue(read_log(directory).endswith("shut down\n"), read_log(directory))
                if other_name:
                    self.assertEqual(kept.read_text(), "the old run\n")
                    self.assertEqual(kept.stat().st_mode & 0o777, 0o444)


def font_collection(paths):
    """The fonts at paths as one collection (.ttc), each font's tables copied after the header."""
    fonts = [pathlib.Path(path).read_bytes() for path in paths]
    counts = [struct.unpack(">H", font[4:6])[0] for font in fonts]
    position = 12 + 4 * len(fonts)
    directories = []
    for count in counts:
        directories.append(position)
        position += 12 + 16 * count
    header = b"ttcf" + struct.pack(">HHI", 1, 0, len(fonts))
    header += b"".join(struct.pack(">I", directory) for directory in directories)
    tables = bytearray()
    for font, count in zip(fonts, counts):
        header += font[:12]
        for i in range(count):
            tag, checksum, offset, length = struct.unpack(">4sIII", font[12 + 16 * i:28 + 16 * i])
            tables += b"\0" * (-len(tables) % 4)
            header += struct.pack(">4sIII", tag, checksum, position + len(tables), length)
            tables += font[offset:offset + length]
    return header + tables


class FontCollection(unittest.TestCase):
    def test_a_face_inside_a_collection_draws_as_the_linux_build(self):
        # As "ＭＳ ゴシック" comes on Windows (msgothic.ttc): here IPAGothic, second in a
        # collection in Windows' font folder, with the host's own fonts hidden from Wine.
        def font_file(family):
            return subprocess.run(["fc-match", "-f", "%{file}", family], check=True,
                                  capture_output=True, text=True).stdout
        stop_wine()
        collection = os.path.join(wine_env["WINEPREFIX"], "drive_c", "windows", "Fonts",
                                  "kit-test.ttc")
        with open(collection, "wb") as file:
            file.write(font_collection([font_file("DejaVu Sans Mono"), font_file("IPAGothic")]))
        self.addCleanup(os.remove, collection)
        self.addCleanup(stop_wine)
        no_fonts = os.path.join(work_dir(self, with_picture=False), "fonts.conf")
        with open(no_fonts, "w") as file:
            file.write('<?xml version="1.0"?>\n<fontconfig></fontconfig>\n')

        directory, linux_dir = work_dir(self), work_dir(self)
        for command, where, env in (([exe("message_window")], directory,
                                     dict(wine_env, FONTCONFIG_FILE=no_fonts)),
                                    ([os.path.join(LINUX_BIN, "message_window")], linux_dir,
                                     os.environ)):
            os.mkdir(os.path.join(where, "frames"))
            subprocess.run((["wine"] if where == directory else []) + command, cwd=where,
                           check=True, timeout=60, stdout=subprocess.DEVNULL,
                           env=dict(env, KIT_HEADLESS="1", KIT_SAVE="63", KIT_TICKS="63",
                                    KIT_FRAMES="frames"))
        log = read_log(directory)
        self.assertIn("font: IPAゴシック from GDI", log)
        self.assertIn(", face 1)", log)
        with Image.open(os.path.join(directory, "frames", "frame_00063.png")) as got, \
                Image.open(os.path.join(linux_dir, "frames", "frame_00063.png")) as want:
            differ = ImageChops.difference(got.convert("RGB"), want.convert("RGB"))
            self.assertIsNone(differ.getbbox(), log)


@contextlib.contextmanager
def wine_display():
    """An Xvfb whose environment runs Wine in the tests' prefix."""
    with Xvfb() as x:
        x.env = dict(wine_env, DISPLAY=x.env["DISPLAY"])
        yield x


def wait_for_windows(x, name, not_these=()):
    """The windows named name, but for not_these, once there is one."""
    return wait_until(lambda: [window for window in x.windows(name) if window not in not_these],
                      f"a window named {name}")


class FailedStartUnderWine(unittest.TestCase):
    """A failed start in a window tells why in a message box, titled with the program's name;
    Enter dismisses it and the status is -1 (255). Wine's msgbox channel says the box's text."""

    SCREENSHOT = os.environ.get("MESSAGE_BOX_SCREENSHOT")

    def setUp(self):
        stop_wine()

    def start_with_box(self, x, program, directory):
        env = dict(x.env, WINEDEBUG="trace+msgbox")
        del env["KIT_MESSAGE_BOX"]
        errors = tempfile.TemporaryFile()
        self.addCleanup(errors.close)
        process = subprocess.Popen(["wine", exe(program)], cwd=directory, env=env,
                                   stdout=subprocess.DEVNULL, stderr=errors)
        x.programs.append(process)
        return process, errors

    def answer_box(self, x, process, errors, box, save_as=None):
        """Checks the box is up and the program waits for it, then presses Enter; gives the
        program's status and what it and Wine said on standard error."""
        rows = x.capture(box)[2]
        self.assertGreater(ink(rows, 0, 0, len(rows[0]), len(rows), not_black), 1000)
        if save_as:
            picture = Image.new("RGB", (len(rows[0]), len(rows)))
            picture.putdata([pixel for row in rows for pixel in row])
            picture.save(save_as)
        self.assertIsNone(process.poll(), "the program did not wait for the box")
        x.focus(box)
        # Enter until the box has gone and taken the program with it.
        x.press_until("Return", lambda: process.poll() is not None,
                      "the program to end once its box is answered")
        status = process.returncode
        errors.seek(0)
        return status, errors.read().decode("utf-8", "replace")

    def test_a_screen_too_small_says_why_in_a_box(self):
        directory = work_dir(self)
        with Xvfb(320, 240) as x:
            x.env = dict(wine_env, DISPLAY=x.env["DISPLAY"])
            process, errors = self.start_with_box(x, "message_window", directory)
            boxes = wait_for_windows(x, "message_window")
            self.assertEqual(len(boxes), 1)
            status, said = self.answer_box(x, process, errors, boxes[0])
        self.assertEqual(status, 255)
        reason = "display: 320x240 is smaller than 640x480"
        self.assertIn(f"message_window: {reason}", said)
        self.assertIn(f'msgbox:MSGBOX_OnInit L"message_window cannot start: {reason}.\\n\\n'
                      'Log.txt says more."', said)
        self.assertIn(reason, read_log(directory))

    def test_a_second_copy_says_another_copy_runs(self):
        directory, second_dir = work_dir(self), work_dir(self)
        with wine_display() as x:
            first = subprocess.Popen(["wine", exe("message_window")], cwd=directory, env=x.env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            x.programs.append(first)
            window = x.wait_for_window("message_window")
            process, errors = self.start_with_box(x, "message_window", second_dir)
            boxes = wait_for_windows(x, "message_window", not_these=[window])
            status, said = self.answer_box(x, process, errors, boxes[0], self.SCREENSHOT)
            self.assertEqual(status, 255)
            self.assertIn('msgbox:MSGBOX_OnInit L"message_window cannot start: single instance: '
                          'another copy runs in this session."', said)
            # No log to point to: the refused copy touches none.
            self.assertNotIn("Log.txt", said)
            self.assertFalse(os.path.exists(os.path.join(second_dir, "Log.txt")))
            self.assertIsNone(first.poll())

    def test_no_box_headless(self):
        directory = work_dir(self, with_picture=False)
        os.mkdir(os.path.join(directory, "frames"))
        with wine_display() as x:
            env = dict(x.env, KIT_HEADLESS="1", KIT_TICKS="5", KIT_SAVE="5")
            del env["KIT_MESSAGE_BOX"]
            # A refused start, then a run that saves its frame: neither shows a window.
            refused = subprocess.run(["wine", exe("message_prefix")], cwd=directory, timeout=60,
                                     env=dict(env, KIT_FRAMES="missing"), capture_output=True,
                                     text=True, errors="replace")
            self.assertEqual(refused.returncode, 255)
            self.assertIn("message_prefix: headless: KIT_FRAMES=missing", refused.stderr)
            subprocess.run(["wine", exe("message_prefix")], cwd=directory, timeout=60, check=True,
                           env=dict(env, KIT_FRAMES="frames"), stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            self.assertEqual(x.windows("message_prefix"), [])
        self.assertEqual(os.listdir(os.path.join(directory, "frames")), ["frame_00005.png"])


class WindowUnderWine(unittest.TestCase):
    def setUp(self):
        # A desktop that Wine started without a display would take the window off screen.
        stop_wine()

    def start(self, x, program, directory):
        """The program in the Xvfb, its window mapped and given the focus."""
        process = subprocess.Popen(["wine", exe(program)], cwd=directory, env=x.env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        x.programs.append(process)
        window = x.wait_for_window(program)
        x.focus(window)
        return process, window

    def test_select_answers_f1_f2_f3_and_escape(self):
        directory = work_dir(self)
        with wine_display() as x:
            process, window = self.start(x, "message_select", directory)
            check_select_answers_f1_f2_f3_and_escape(self, x, process, window, directory)

    def test_the_end_of_the_session_ends_the_run_as_the_close_box_does(self):
        directory = work_dir(self)
        with wine_display() as x:
            process, _ = self.start(x, "message_window", directory)
            wait_for_log(directory, "first frame shown")
            subprocess.run(["wine", "wineboot", "--end-session"], env=x.env, timeout=60,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.assertEqual(wait_for_exit(process, "message_window"), 0)
        self.assertRegex(read_log(directory),
                         "\n(logging off|Windows shutting down): the run ends\nshut down\n$")

    def test_pauses_without_the_focus_and_the_close_box_ends_it(self):
        directory = work_dir(self)
        with wine_display() as x:
            process, window = self.start(x, "message_window", directory)
            with x.other_window() as other:
                x.wait_for(window,
                           lambda rows: boxed(rows) and ink(rows, *box_lines_from(0), dark) > 0,
                           "the first characters")
                x.focus(other)
                # Typing the whole message takes 6.3 s: it stops well before.
                paused = x.wait_for_pause(window)
                typed = ink(paused, *box_lines_from(0), dark)
                self.assertGreater(typed, 0)
                # Wine without a window manager waits for WM_TAKE_FOCUS and takes no notice of
                # the focus coming back; a click activates the window, as it does for a user.
                x.run("xdotool", "mousemove", "--window", str(window), "320", "240", "click", "1")
                x.wait_for(window, lambda rows: ink(rows, *box_lines_from(0), dark) > typed,
                           "typing to go on with the focus back")
            x.run(X11_CLOSE, str(window))
            self.assertEqual(wait_for_exit(process, "message_window"), 0)
        self.assertTrue(read_log(directory).endswith("window closed\nshut down\n"))

    def test_types_refuses_a_second_copy_and_ends_on_escape(self):
        directory, second_dir = work_dir(self), work_dir(self)
        # The Linux build's last frame: what the window shows once the message is out.
        linux_dir = work_dir(self)
        os.mkdir(os.path.join(linux_dir, "frames"))
        subprocess.run([os.path.join(LINUX_BIN, "message_window")], cwd=linux_dir, check=True,
                       env=dict(os.environ, KIT_HEADLESS="1", KIT_SAVE="70", KIT_TICKS="70",
                                KIT_FRAMES="frames"), timeout=60)
        typed = read_png(os.path.join(linux_dir, "frames", "frame_00070.png"))
        with wine_display() as x:
            start = time.monotonic()
            process = subprocess.Popen(["wine", exe("message_window")], cwd=directory,
                                       env=x.env, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
            x.programs.append(process)
            window = x.wait_for_window("message_window")
            say(f"window mapped {time.monotonic() - start:.1f} s after wine started")
            self.assertEqual(x.geometry_of(window)[2:], (640, 480))

            second = subprocess.run(["wine", exe("message_window")], cwd=second_dir, env=x.env,
                                    timeout=60, capture_output=True, text=True)
            self.assertEqual(second.returncode, 255)
            # Refused before it touches a log, and says why on standard error.
            self.assertIn("message_window: single instance: another copy runs", second.stderr)
            self.assertFalse(os.path.exists(os.path.join(second_dir, "Log.txt")))

            # The whole message typed, as the Linux build draws it.
            x.wait_for(window, lambda rows: rows == typed, "the message typed, as on Linux")
            say(f"message typed {time.monotonic() - start:.1f} s after wine started")

            x.focus(window)
            self.assertEqual(x.end_with_escape(process), 0)
            log = read_log(directory)
            self.assertIn("timer resolution raised to 1 ms", log)
            self.assertTrue(log.endswith("shut down\n"), log)


class DesktopScaleUnderWine(unittest.TestCase):
    """The first size at the desktop's dots per inch: LogPixels, which Wine reads from the user's
    key before the machine's and gives both as the window's (GetDpiForWindow) and the screen's
    (GetDeviceCaps). Wine has one scale for every monitor, so a move never changes it: no
    WM_DPICHANGED here."""

    DESKTOP_KEY = r"HKCU\Control Panel\Desktop"

    def set_log_pixels(self, dpi):
        # Read as a process starts: with nothing of the prefix running.
        stop_wine()
        subprocess.run(["wine", "reg", "add", self.DESKTOP_KEY, "/v", "LogPixels", "/t",
                        "REG_DWORD", "/d", str(dpi), "/f"], env=wine_env, check=True,
                       timeout=60, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        stop_wine()

    def forget_log_pixels(self):
        # The prefix, made afresh, had no value of the user's own.
        stop_wine()
        subprocess.run(["wine", "reg", "delete", self.DESKTOP_KEY, "/v", "LogPixels", "/f"],
                       env=wine_env, check=True, timeout=60, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        stop_wine()

    def test_192_dots_an_inch_open_the_window_at_twice_the_frame(self):
        directory, linux_dir = work_dir(self), work_dir(self)
        want = scaled(headless_frame(os.path.join(LINUX_BIN, "message_window"), linux_dir, 100),
                      1280, 960)
        self.set_log_pixels(192)
        self.addCleanup(self.forget_log_pixels)
        with Xvfb(2000, 1500) as x:
            x.env = dict(wine_env, DISPLAY=x.env["DISPLAY"])
            process = subprocess.Popen(["wine", exe("message_window")], cwd=directory, env=x.env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            x.programs.append(process)
            window = x.wait_for_window("message_window")
            wait_until(lambda: x.geometry_of(window)[2:] == (1280, 960), "a 1280 x 960 window")
            x.wait_for(window, lambda rows: rows == want, "the typed-out frame at 2x")
            x.focus(window)
            self.assertEqual(x.end_with_escape(process), 0)
        log = read_log(directory)
        self.assertIn("window: the desktop's scale is 192 dots an inch; opened at 2x\n", log)
        self.assertIn("window: message_window, 1280x960 client area", log)
        self.assertIn("window: shown at 2x\n", log)


if __name__ == "__main__":
    unittest.main(verbosity=2)
