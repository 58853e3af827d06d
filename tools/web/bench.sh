#!/usr/bin/env bash
# Measures a program's page beside the plain SDL2 program of the bench built the same way, in one
# run, in Debian's Chromium (tests/web/bench.mjs): the bytes a first visit transfers, navigation
# to first frame, and CPU while typing.
#
#   tools/web/bench.sh [RUNS]        RUNS of each, alternating (default 5)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
out=$repo/build-web

# shellcheck source=tools/packages.sh
source "$repo/tools/packages.sh"
ensure_packages "${WEB_BUILD_PACKAGES[@]}" "${WEB_BROWSER_PACKAGES[@]}"
install_web_tests "$repo"
"$here/build.sh" >/dev/null
export NODE_PATH=/usr/share/nodejs
cmake --build "$out/programs" -j "${JOBS:-2}" --target plain_sdl >"$out/peer-build.log"
rm -rf "$out/peer"
mkdir -p "$out/peer"
cp "$out/programs/bin/plain_sdl.js" "$out/programs/bin/plain_sdl.wasm" "$here/pages/peer.html" "$out/peer/"
"$here/compress.sh" "$out"/peer/*.{js,wasm,html}
cd "$repo/tests/web"
SITE=$out/site PEER=$out/peer node bench.mjs "${1:-5}"
