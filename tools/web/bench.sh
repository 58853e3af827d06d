#!/usr/bin/env bash
# Measures a program's page beside the bench's two plain SDL2 programs built the same way, in one
# run, in Debian's Chromium (tests/web/bench.mjs): the bytes a first visit transfers, navigation
# to first frame, and CPU while typing and once typed out.
#
#   tools/web/bench.sh [RUNS]        RUNS of each, alternating (default 5)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
out=$repo/build-web
deps=${WEB_DEPS_DIR:-$out/deps}

# shellcheck source=tools/packages.sh
source "$repo/tools/packages.sh"
ensure_packages "${WEB_BUILD_PACKAGES[@]}" "${WEB_BROWSER_PACKAGES[@]}"
install_web_tests "$repo"
"$here/build.sh" >/dev/null
"$here/peer_deps.sh" >/dev/null
export NODE_PATH=/usr/share/nodejs
# The peers in a tree of their own, the only one that finds peer_deps.sh's SDL2_image and SDL2_ttf.
emcmake cmake -S "$repo" -B "$out/peers" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DKIT_WERROR=ON "-DCMAKE_FIND_ROOT_PATH=$out/peer-deps/prefix;$deps/prefix" \
    -DKIT_HOST_TOOLS="$repo/build-host/host_tools.cmake" >"$out/peers-configure.log"
cmake --build "$out/peers" -j "${JOBS:-2}" --target plain_sdl plain_sdl_message \
    >"$out/peer-build.log"
rm -rf "$out/peer"
mkdir -p "$out/peer"
# A peer's page: its name, then the scripts it loads in turn.
peer_page() {
    local name=$1 scripts="" script
    for script in "${@:2}"; do
        scripts+="<script src=\"$script\"></script>"
    done
    sed -e "s|@PROGRAM@|$name|g" -e "s|@SCRIPTS@|$scripts|" "$here/pages/peer.html" \
        >"$out/peer/$name.html"
    cp "$out/peers/bin/$name.js" "$out/peers/bin/$name.wasm" "$out/peer/"
}
peer_page plain_sdl plain_sdl.js
# The picture and the face from the site's files.data, as the programs have them.
peer_page plain_sdl_message files.js plain_sdl_message.js
cp "$out/site/files.js" "$out/site/files.data" "$out/peer/"
# The floor: a page with no program whose canvas changes a character's square a tick.
cp "$here/pages/canvas_alone.html" "$out/peer/"
"$here/compress.sh" "$out"/peer/*.{js,wasm,html,data}
cd "$repo/tests/web"
SITE=$out/site PEER=$out/peer node bench.mjs "${1:-5}"
