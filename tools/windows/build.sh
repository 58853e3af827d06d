#!/usr/bin/env bash
# Builds the four programs for Windows x64 and packages them:
#
#   tools/windows/build.sh
#
# deps.sh first (the static libraries in $WINDOWS_DEPS_DIR, else build-windows/deps; quick once
# built), then a build for this machine in build-windows/host, for make_box_picture and make_icon,
# which draw the message-box picture and the programs' icon at build time,
# then the cross build in build-windows/programs with mingw-w64. The package is the folder
# build-windows/package/message-programs-windows-x64 (the four .exe, Pic/boxd3.jpg, README.txt)
# and its zip beside it. Every .exe is static: it needs no DLL beyond Windows' own.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
out=$repo/build-windows
jobs=${JOBS:-2}
deps=${WINDOWS_DEPS_DIR:-$out/deps}
mkdir -p "$out"
say() { printf '[windows] %s\n' "$*"; }

# shellcheck source=tools/packages.sh
source "$repo/tools/packages.sh"
source "$repo/tools/programs.sh"
ensure_packages "${RUN_PACKAGES[@]}" zip

start=$SECONDS
"$here/deps.sh" "$deps"
say "libraries ready in $((SECONDS - start)) s"

step=$SECONDS
cmake -S "$repo" -B "$out/host" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    >"$out/host-configure.log"
cmake --build "$out/host" -j "$jobs" --target make_box_picture make_icon >"$out/host-build.log"
say "make_box_picture and make_icon for this machine built in $((SECONDS - step)) s"

step=$SECONDS
# With the tests configured too (GoogleTest from the prefix): tools/windows/test.sh builds them.
cmake -S "$repo" -B "$out/programs" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON \
    -DKIT_WERROR=ON -DCMAKE_TOOLCHAIN_FILE="$here/mingw-w64-x86_64.cmake" \
    -DWINDOWS_DEPS_PREFIX="$deps/prefix" -DKIT_HOST_TOOLS="$out/host/host_tools.cmake" \
    >"$out/programs-configure.log"
if ! cmake --build "$out/programs" -j "$jobs" --target "${PROGRAMS[@]}" box_picture \
    >"$out/programs-build.log" 2>&1; then
    tail -n 40 "$out/programs-build.log" >&2
    say "ERROR: the Windows build failed (full log: $out/programs-build.log)" >&2
    exit 1
fi
say "programs built in $((SECONDS - step)) s"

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
