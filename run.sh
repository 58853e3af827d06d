#!/usr/bin/env bash
# Builds and runs one program in a window: ./run.sh [message_select|message_window|message_lines|message_prefix]
set -euo pipefail
cd "$(dirname "$0")"
program="${1:-message_select}"
case "$program" in
    message_select | message_window | message_lines | message_prefix) ;;
    *) echo "Unknown program '$program'; choose message_select, message_window, message_lines or message_prefix." >&2; exit 2 ;;
esac
source tools/packages.sh
ensure_packages "${PACKAGES[@]}"

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target "$program" >/dev/null

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display to open a window on; record it headless instead: tools/record.sh $program $program.gif" >&2
    exit 1
fi
cd build/bin
exec "./$program"
