#!/usr/bin/env bash
# Runs a Windows program of the package under Wine in an Xvfb of its own and saves its window as a
# PNG:
#
#   tools/windows/screenshot.sh [PROGRAM [OUT.png [SECONDS [KEY]]]]
#
# PROGRAM defaults to message_window, OUT.png to docs/windows-PROGRAM.png. The window is taken
# SECONDS (default 8) after it appears; KEY, when given (an xdotool key name such as F2), is held
# for 0.3 s once the window is there. Builds the package first when it is missing
# (tools/windows/build.sh). Wine runs in a prefix made for the run (about 10 s) unless WINEPREFIX
# names one.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
program=${1:-message_window}
out=${2:-$repo/docs/windows-$program.png}
seconds=${3:-8}
key=${4:-}
bin=$repo/build-windows/package/message-programs-windows-x64

# shellcheck source=tools/packages.sh
source "$repo/tools/packages.sh"
# The build's packages too, in the same line: the package is built first when it is missing.
ensure_packages wine wine64 xvfb xdotool x11-apps python3 python3-pil "${WINDOWS_BUILD_PACKAGES[@]}"
[ -f "$bin/$program.exe" ] || "$here/build.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$bin/Pic" "$work/"
if [ -z "${WINEPREFIX:-}" ]; then
    export WINEPREFIX=$work/wine-prefix
fi
export WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY KIT_HEADLESS

PYTHONPATH=$repo/tests /usr/bin/python3 - "$bin/$program.exe" "$program" "$out" "$seconds" \
    "$key" "$work" <<'PYTHON'
import os
import subprocess
import sys
import time

from PIL import Image

from xwindow import Xvfb, parse_xwd

exe, name, out, seconds, key, work = sys.argv[1:]
subprocess.run(["wine", "wineboot", "-i"], check=True, timeout=120,
               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
# The desktop Wine started without a display would keep the window off any screen.
subprocess.run(["wineserver", "-k"], check=False)
subprocess.run(["wineserver", "-w"], check=False, timeout=30)
with Xvfb() as x:
    process = subprocess.Popen(["wine", exe], cwd=work, env=x.env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    x.programs.append(process)
    window = x.wait_for_window(name, timeout=30)
    x.focus(window)
    if key:
        time.sleep(0.5)
        x.hold_key(key)
    time.sleep(float(seconds))
    with open(os.path.join(work, "shot.xwd"), "wb") as file:
        file.write(subprocess.run(["xwd", "-id", str(window), "-silent"], env=x.env, check=True,
                                  capture_output=True, timeout=30).stdout)
    with open(os.path.join(work, "shot.xwd"), "rb") as file:
        width, height, rows = parse_xwd(file.read())
    picture = Image.new("RGB", (width, height))
    picture.putdata([pixel for row in rows for pixel in row])
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    picture.save(out, optimize=True)
    x.hold_key("Escape")
    status = process.wait(timeout=20)
subprocess.run(["wineserver", "-k"], check=False)
print(f"{out}: {width} x {height}, {name}.exe under Wine (it exited with status {status})")
PYTHON
