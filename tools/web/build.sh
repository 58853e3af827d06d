#!/usr/bin/env bash
# Builds the four programs for the web and the static site that runs them:
#
#   tools/web/build.sh
#
# deps.sh first (the static WebAssembly libraries in $WEB_DEPS_DIR, else build-web/deps; quick once
# built), then make_box_picture for this machine in build-host, which draws the message-box
# picture at build time, then the Emscripten build in build-web/programs (tools/cross_build.sh).
# The site is the folder build-web/site: any static web server can serve it as it is. A file of it
# whose content is unchanged keeps its compressed forms, so a build with nothing changed takes
# seconds.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
platform=web tag=web
# shellcheck source=tools/cross_build.sh
source "$here/../cross_build.sh"
ensure_packages "${WEB_BUILD_PACKAGES[@]}"
# emcc's JavaScript tools look for their modules (acorn) where Debian installs them.
export NODE_PATH=/usr/share/nodejs
site=$out/site

start=$SECONDS
build_programs emcmake cmake -- -DBUILD_TESTING=OFF -DCMAKE_FIND_ROOT_PATH="$deps/prefix"

# The face the pages ship, cut again only when the face or the cut has changed.
step=$SECONDS
ipag=/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf
face=$out/files/fonts/message-kit-gothic.ttf  # packed into files.data below
if [ ! -f "$face" ] || [ "$ipag" -nt "$face" ] || [ "$here/subset_face.py" -nt "$face" ]; then
    mkdir -p "$(dirname "$face")"
    /usr/bin/python3 "$here/subset_face.py" "$ipag" "$face.new"
    mv "$face.new" "$face"
    say "face cut in $((SECONDS - step)) s"
fi

# The files every program finds in its file system, files.data, and files.js, which loads it:
# packed again only when one of them has changed (each packing gives files.js a new name for it).
files=$out/files
mkdir -p "$files/Pic"
cmp -s "$out/programs/bin/Pic/boxd3.jpg" "$files/Pic/boxd3.jpg" ||
    cp "$out/programs/bin/Pic/boxd3.jpg" "$files/Pic/"
if [ ! -f "$files/files.js" ] || [ -n "$(find "$files/Pic" "$files/fonts" -newer "$files/files.js")" ]; then
    rm -f "$files/files.js"
    (cd "$files" && /usr/bin/python3 /usr/share/emscripten/tools/file_packager.py files.data \
        --preload Pic fonts --js-output=files.js >"$out/file_packager.log" 2>&1)
fi

# The site, written afresh into site.new: the pages, each program's .js and .wasm, and the files.
new=$out/site.new
rm -rf "$new"
mkdir -p "$new"
cp "$files/files.data" "$files/files.js" "$new/"
cat "$here/pages/font.txt" /usr/share/doc/fonts-ipafont-gothic/copyright >"$new/font-licence.txt"
cp "$here"/pages/site.css "$here"/pages/page.js "$new/"
items=""
for program in "${PROGRAMS[@]}"; do
    cp "$out/programs/bin/$program.js" "$out/programs/bin/$program.wasm" "$new/"
    cp "$repo/docs/$program.gif" "$new/"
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
        done >"$new/$program.html"
    items+="<li><a href=\"$program.html\"><img src=\"$program.gif\" alt=\"$program typing\"> $program</a>: $about</li>"$'\n'
done
while IFS= read -r line; do
    if [ "$line" = "@PROGRAMS@" ]; then printf '%s' "$items"; else printf '%s\n' "$line"; fi
done <"$here/pages/index.html" >"$new/index.html"

# Into the site: a file whose content changed replaces the old one and loses its compressed
# forms; one the new site lacks goes, with its forms.
mkdir -p "$site"
declare -A made=()
for file in "$new"/*; do
    name=${file##*/}
    made[$name]=1
    if cmp -s "$file" "$site/$name"; then
        rm "$file"
    else
        rm -f "$site/$name.br" "$site/$name.gz"
        mv "$file" "$site/$name"
    fi
done
rmdir "$new"
for file in "$site"/*; do
    name=${file##*/}
    name=${name%.br}
    [ -n "${made[${name%.gz}]:-}" ] || rm "$file"
done
# Brotli where the browser takes it, else gzip (the pictures are compressed already).
step=$SECONDS
"$here/compress.sh" "$site"/*.{html,js,css,txt,wasm,data}
say "files compressed in $((SECONDS - step)) s"
say "site: $site ($(du -sh "$site" | cut -f1)); done in $((SECONDS - start)) s"
