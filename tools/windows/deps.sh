#!/usr/bin/env bash
# Builds the static Windows x64 libraries the Windows programs link (SDL2, libjpeg-turbo, FreeType,
# zlib, libpng, GoogleTest) from Debian's own source packages, with mingw-w64 and
# tools/windows/mingw-w64-x86_64.cmake.
#
#   tools/windows/deps.sh [dir]      dir: $WINDOWS_DEPS_DIR, else build-windows/deps
#
# tools/source_deps.sh says what dir holds and when a library is built again.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
out=${1:-${WINDOWS_DEPS_DIR:-$repo/build-windows/deps}}
deps_name=deps
toolchain=$here/mingw-w64-x86_64.cmake
recipe_files=("$toolchain")
# shellcheck source=tools/source_deps.sh
source "$repo/tools/source_deps.sh"
configure=(cmake -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DWINDOWS_DEPS_PREFIX="$prefix")

ensure_packages "${WINDOWS_DEPS_PACKAGES[@]}"
for tool in x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-windres nasm; do
    command -v "$tool" >/dev/null || die "$tool not found after installing the packages"
done

# zlib's CMake always builds a DLL too, whose resource file Debian's source lacks, and names the
# static library libzlibstatic.a: build only that, and install it as libz.a, the name FindZLIB,
# zlib.pc and -lz expect.
zlib_static_only() {
    local dir=$1 log=$2
    logged "$log" cmake --build "$dir" -j "$jobs" --target zlibstatic
    mkdir -p "$prefix/include" "$prefix/lib/pkgconfig"
    cp "$src/zlib/tree/zlib.h" "$dir/zconf.h" "$prefix/include/"
    cp "$dir/libzlibstatic.a" "$prefix/lib/libz.a"
    cp "$dir/zlib.pc" "$prefix/lib/pkgconfig/"
}

build_lib zlib zlib install=zlib_static_only --
build_lib libpng libpng1.6 needs=zlib -- -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_EXECUTABLES=OFF -DPNG_TESTS=OFF
build_lib libjpeg-turbo libjpeg-turbo -- -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF \
    -DREQUIRE_SIMD=ON -DCMAKE_SYSTEM_PROCESSOR=AMD64
# FreeType takes the zlib above: with FT_DISABLE_ZLIB it compiles in its own copy, whose symbols
# (inflateValidate, ...) clash with libz.a in a program that links both.
build_lib freetype freetype needs=zlib -- -DBUILD_SHARED_LIBS=OFF -DFT_REQUIRE_ZLIB=ON \
    -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON
build_lib sdl2 libsdl2 -- -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF
build_lib googletest googletest -- -DBUILD_SHARED_LIBS=OFF -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON

deps_done
