#!/usr/bin/env bash
# Builds the four programs for the web and the static site that runs them:
#
#   tools/web/build.sh
#
# deps.sh first (the static WebAssembly libraries in $WEB_DEPS_DIR, else build-web/deps; quick once
# built), then a build for this machine in build-web/host for make_box_picture, which draws the
# message-box picture at build time, then the Emscripten build in build-web/programs. The site is
# the folder build-web/site: any static web server can serve it as it is.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
out=$repo/build-web
jobs=${JOBS:-2}
deps=${WEB_DEPS_DIR:-$out/deps}
site=$out/site
mkdir -p "$out"
say() { printf '[web] %s\n' "$*"; }

source "$repo/tools/packages.sh"
source "$repo/tools/programs.sh"
ensure_packages "${RUN_PACKAGES[@]}" "${WEB_BUILD_PACKAGES[@]}"
# emcc's JavaScript tools look for their modules (acorn) where Debian installs them.
export NODE_PATH=/usr/share/nodejs

start=$SECONDS
"$here/deps.sh" "$deps"
say "libraries ready in $((SECONDS - start)) s"

step=$SECONDS
cmake -S "$repo" -B "$out/host" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    >"$out/host-configure.log"
cmake --build "$out/host" -j "$jobs" --target make_box_picture >"$out/host-build.log"
say "make_box_picture for this machine built in $((SECONDS - step)) s"

step=$SECONDS
emcmake cmake -S "$repo" -B "$out/programs" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_TESTING=OFF -DKIT_WERROR=ON -DCMAKE_FIND_ROOT_PATH="$deps/prefix" \
    -DKIT_HOST_TOOLS="$out/host/host_tools.cmake" >"$out/programs-configure.log"
if ! cmake --build "$out/programs" -j "$jobs" --target "${PROGRAMS[@]}" box_picture \
    >"$out/programs-build.log" 2>&1; then
    tail -n 40 "$out/programs-build.log" >&2
    say "ERROR: the web build failed (full log: $out/programs-build.log)" >&2
    exit 1
fi
say "programs built in $((SECONDS - step)) s"

# The site: the pages, each program's .js and .wasm, and the files every program finds in its
# file system (files.data, loaded by files.js).
rm -rf "$site"
mkdir -p "$site/stage/Pic" "$site/stage/fonts"
cp "$out/programs/bin/Pic/boxd3.jpg" "$site/stage/Pic/"
/usr/bin/python3 "$here/subset_face.py" /usr/share/fonts/opentype/ipafont-gothic/ipag.ttf \
    "$site/stage/fonts/message-kit-gothic.ttf"
(cd "$site/stage" && /usr/bin/python3 /usr/share/emscripten/tools/file_packager.py "$site/files.data" --preload Pic fonts \
    --js-output="$site/files.js" >"$out/file_packager.log" 2>&1)
rm -r "$site/stage"
cat "$here/pages/font.txt" /usr/share/doc/fonts-ipafont-gothic/copyright >"$site/font-licence.txt"
cp "$here"/pages/site.css "$here"/pages/page.js "$site/"
items=""
for program in "${PROGRAMS[@]}"; do
    cp "$out/programs/bin/$program.js" "$out/programs/bin/$program.wasm" "$site/"
    cp "$repo/docs/$program.gif" "$site/"
    describe_program "$program" "Escape ends it"
    # A button for each key the program reads, and Escape, by DirectInput code.
    buttons=""
    for key in $reads Escape; do
        case "$key" in
            F1) code=59 ;; F2) code=60 ;; F3) code=61 ;; Escape) code=1 ;;
            *) echo "no button for key $key" >&2; exit 1 ;;
        esac
        buttons+="<button class=\"key\" type=\"button\" data-code=\"$code\">$key</button>"$'\n'
    done
    sed -e "s|@PROGRAM@|$program|g" -e "s|@ABOUT@|$about|g" "$here/pages/program.html" |
        while IFS= read -r line; do
            if [ "$line" = "@KEYS@" ]; then printf '%s' "$buttons"; else printf '%s\n' "$line"; fi
        done >"$site/$program.html"
    items+="<li><a href=\"$program.html\"><img src=\"$program.gif\" alt=\"$program typing\"> $program</a>: $about</li>"$'\n'
done
while IFS= read -r line; do
    if [ "$line" = "@PROGRAMS@" ]; then printf '%s' "$items"; else printf '%s\n' "$line"; fi
done <"$here/pages/index.html" >"$site/index.html"
# Brotli where the browser takes it, else gzip (the pictures are compressed already).
step=$SECONDS
"$here/compress.sh" "$site"/*.{html,js,css,txt,wasm,data}
say "files compressed in $((SECONDS - step)) s"
say "site: $site ($(du -sh "$site" | cut -f1)); done in $((SECONDS - start)) s"
