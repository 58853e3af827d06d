#!/usr/bin/env bash
# Builds SDL2_image and SDL2_ttf as static WebAssembly libraries from Debian's own source packages,
# over the libraries tools/web/deps.sh built, for the bench's plain_sdl_message page
# (tools/web/bench.sh). Kept apart from deps.sh: the site does not need them.
#
#   tools/web/peer_deps.sh [dir]      dir: build-web/peer-deps; deps.sh's folder: $WEB_DEPS_DIR,
#                                     else build-web/deps, built first
#
# tools/source_deps.sh says what dir holds and when a library is built again.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
out=${1:-$repo/build-web/peer-deps}
deps=${WEB_DEPS_DIR:-$repo/build-web/deps}
deps_name="web peer deps"
# A new Emscripten, or any library they are built over built again, builds them again.
recipe_files=(/usr/share/emscripten/emscripten-version.txt
    "$deps"/prefix/stamps/{zlib,libpng,libjpeg-turbo,freetype,sdl2})
for stamp in "${recipe_files[@]}"; do
    if [ ! -f "$stamp" ]; then
        echo "[$deps_name] ERROR: $stamp is missing: run tools/web/deps.sh first" >&2
        exit 1
    fi
done
# shellcheck source=tools/source_deps.sh
source "$repo/tools/source_deps.sh"
ensure_packages "${WEB_BUILD_PACKAGES[@]}"
# emcc's JavaScript tools look for their modules (acorn) where Debian installs them.
export NODE_PATH=/usr/share/nodejs
configure=(emcmake cmake "-DCMAKE_FIND_ROOT_PATH=$prefix;$deps/prefix")

# JPEG through libjpeg-turbo and PNG through libpng, as Debian's own SDL2_image, linked in
# rather than loaded at run time; none of the formats whose libraries are not built here.
build_lib sdl2_image libsdl2-image -- -DBUILD_SHARED_LIBS=OFF -DSDL2IMAGE_SAMPLES=OFF \
    -DSDL2IMAGE_VENDORED=OFF -DSDL2IMAGE_DEPS_SHARED=OFF -DSDL2IMAGE_BACKEND_STB=OFF \
    -DSDL2IMAGE_JPG=ON -DSDL2IMAGE_PNG=ON -DSDL2IMAGE_AVIF=OFF -DSDL2IMAGE_JXL=OFF \
    -DSDL2IMAGE_TIF=OFF -DSDL2IMAGE_WEBP=OFF
# No HarfBuzz, which deps.sh does not build: FreeType lays the text out alone.
build_lib sdl2_ttf libsdl2-ttf -- -DBUILD_SHARED_LIBS=OFF -DSDL2TTF_SAMPLES=OFF \
    -DSDL2TTF_VENDORED=OFF -DSDL2TTF_HARFBUZZ=OFF

deps_done
