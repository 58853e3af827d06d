#!/usr/bin/env bash
# Builds the static WebAssembly libraries the web programs link (SDL2, libjpeg-turbo, FreeType,
# zlib, libpng) from Debian's own source packages, with Debian's Emscripten. Emscripten's own ports
# would download their sources, and Debian's emcc cannot build them.
#
#   tools/web/deps.sh [dir]      dir: $WEB_DEPS_DIR, else build-web/deps
#
# tools/source_deps.sh says what dir holds and when a library is built again.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
out=${1:-${WEB_DEPS_DIR:-$repo/build-web/deps}}
deps_name="web deps"
# A new Emscripten builds every library again.
recipe_files=(/usr/share/emscripten/emscripten-version.txt)
# shellcheck source=tools/source_deps.sh
source "$repo/tools/source_deps.sh"
ensure_packages "${WEB_DEPS_PACKAGES[@]}"
# emcc's JavaScript tools look for their modules (acorn) where Debian installs them.
export NODE_PATH=/usr/share/nodejs
configure=(emcmake cmake -DCMAKE_FIND_ROOT_PATH="$prefix")

# zlib's CMake makes its shared library static here, under the static one's name, which Ninja
# refuses: build it with its own configure script instead, in a copy of the tree (it builds in place).
zlib_configure() {
    local dir=$1 log=$2 tree=$3
    cp -a "$tree/." "$dir"
    (cd "$dir" && logged "$log" emconfigure ./configure --static --prefix="$prefix" &&
        logged "$log" emmake make -j "$jobs" libz.a && logged "$log" emmake make install)
}
build_lib zlib zlib by_hand=zlib_configure --
build_lib libpng libpng1.6 needs=zlib -- -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_EXECUTABLES=OFF \
    -DPNG_TESTS=OFF
# Without SIZE_T its configure check finds no size_t in WebAssembly; there is no SIMD for it.
build_lib libjpeg-turbo libjpeg-turbo -- -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF \
    -DWITH_SIMD=OFF -DSIZE_T=4 -DHAVE_SIZE_T=TRUE
build_lib freetype freetype needs=zlib -- -DBUILD_SHARED_LIBS=OFF -DFT_REQUIRE_ZLIB=ON \
    -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON
build_lib sdl2 libsdl2 -- -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF

deps_done
