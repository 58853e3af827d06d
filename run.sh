#!/usr/bin/env bash
# Builds and runs one program in a window: ./run.sh [message_select|message_window|message_lines|message_prefix]
# ./run.sh web builds the four for the web and serves their site on 127.0.0.1 (tools/web/serve.sh).
set -euo pipefail
cd "$(dirname "$0")"
program="${1:-message_select}"
if [ "$program" = web ]; then
    exec tools/web/serve.sh "${@:2}"
fi
source tools/programs.sh
if ! describe_program "$program" "Escape or the close box quits"; then
    echo "Unknown program '$program'; choose message_select, message_window, message_lines or message_prefix." >&2
    exit 2
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display to open a window on (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
    echo "Record it headless into a GIF instead:" >&2
    echo "  tools/record.sh $program recordings/$program.gif $ticks${keys:+ $keys}" >&2
    exit 1
fi

source tools/packages.sh
ensure_packages "${RUN_PACKAGES[@]}"

# A build of its own, without the tests, where warnings do not stop it. On a terminal its progress
# shows as one line that moves; build-run/build.log has all it says.
echo "Building $program in build-run/ ..." >&2
cmake -S . -B build-run -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
show_progress() {
    local line width
    width=$(($(tput cols 2>/dev/null || echo 80) - 1))
    : >build-run/build.log
    while IFS= read -r line; do
        printf '%s\n' "$line" >>build-run/build.log
        if [ -t 2 ] && [[ $line == "["*"%]"* ]]; then
            printf '\r\033[K%s' "${line:0:width}" >&2
        fi
    done
    if [ -t 2 ]; then printf '\r\033[K' >&2; fi
}
if ! cmake --build build-run -j"$(nproc)" --target "$program" box_picture 2>&1 | show_progress; then
    tail -n 30 build-run/build.log >&2
    echo "The build failed: the lines above say why; build-run/build.log has all of it." >&2
    exit 1
fi

echo "$program: $about"
cd build-run/bin
status=0
"./$program" || status=$?
if [ "$status" -ne 0 ]; then
    echo "$program ended with status $status: the line above says why; build-run/bin/Log.txt has the run." >&2
fi
exit "$status"
