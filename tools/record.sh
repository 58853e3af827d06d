#!/usr/bin/env bash
# Records a program headless into an animated GIF, one frame per tick:
#   tools/record.sh PROGRAM OUT.gif [TICKS] [KEYS]
# KEYS is the kit's key script, e.g. "59@1-2,60@40" (F1 held on ticks 1-2, F2 on tick 40).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
program="${1:?usage: tools/record.sh PROGRAM OUT.gif [TICKS] [KEYS]}"
out="$(realpath -m "${2:?usage: tools/record.sh PROGRAM OUT.gif [TICKS] [KEYS]}")"
ticks="${3:-80}"
keys="${4:-}"

source "$root/tools/packages.sh"
ensure_packages "${RUN_PACKAGES[@]}" imagemagick
# The build ./run.sh makes: the programs alone, without the tests.
build="$root/build-run"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target "$program" box_picture >/dev/null
mkdir -p "$(dirname "$out")"

frames="$(mktemp -d)"
trap 'rm -rf "$frames"' EXIT
# The program runs where its picture lies, as it would on a desktop; Log.txt goes there too.
(cd "$build/bin" &&
    KIT_HEADLESS=1 KIT_TICKS="$ticks" KIT_KEYS="$keys" KIT_SAVE=all KIT_FRAMES="$frames" \
        "./$program")
# 10 hundredths of a second a tick; the last frame stays for two seconds before the loop.
saved=("$frames"/frame_*.png)
/usr/bin/convert -delay 10 "${saved[@]}" -delay 200 "${saved[-1]}" \
    -loop 0 -layers Optimize "$out"
echo "$out: $ticks ticks of $program"
