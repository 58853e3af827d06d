#!/usr/bin/env bash
# Builds the four programs for Windows x64 and packages them:
#
#   tools/windows/build.sh
#
# deps.sh first (the static libraries in $WINDOWS_DEPS_DIR, else build-windows/deps; quick once
# built), then make_box_picture and make_icon for this machine in build-host, which draw the
# message-box picture and the programs' icon at build time, then the cross build in
# build-windows/programs with mingw-w64 (tools/cross_build.sh). The package is the folder
# build-windows/package/message-programs-windows-x64 (the four .exe, Pic/boxd3.jpg, README.txt)
# and its zip beside it. Every .exe is static: it needs no DLL beyond Windows' own.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
platform=windows tag=windows
# shellcheck source=tools/cross_build.sh
source "$here/../cross_build.sh"
ensure_packages "${WINDOWS_BUILD_PACKAGES[@]}"

start=$SECONDS
# With the tests configured too (GoogleTest from the prefix): tools/windows/test.sh builds them.
build_programs cmake -- -DBUILD_TESTING=ON -DCMAKE_TOOLCHAIN_FILE="$here/mingw-w64-x86_64.cmake" \
    -DWINDOWS_DEPS_PREFIX="$deps/prefix"

name=message-programs-windows-x64
package=$out/package/$name
rm -rf "$out/package"
mkdir -p "$package/Pic"
for program in "${PROGRAMS[@]}"; do
    x86_64-w64-mingw32-strip -o "$package/$program.exe" "$out/programs/bin/$program.exe"
done
cp "$out/programs/bin/Pic/boxd3.jpg" "$package/Pic/"
# Windows' own line ends, for Notepad.
sed 's/$/\r/' "$here/README.txt" >"$package/README.txt"
(cd "$out/package" && zip -q -r -X "$name.zip" "$name")
say "package: $package ($(du -sh "$package" | cut -f1)), $out/package/$name.zip ($(du -h "$out/package/$name.zip" | cut -f1))"
for program in "${PROGRAMS[@]}"; do
    say "  $program.exe: $(stat -c %s "$package/$program.exe") bytes"
done
say "done in $((SECONDS - start)) s"
