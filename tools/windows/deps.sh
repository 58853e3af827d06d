#!/usr/bin/env bash
# Builds the static Windows x64 libraries the Windows programs link (SDL2, libjpeg-turbo, FreeType,
# zlib, libpng, GoogleTest) from Debian's own source packages, with mingw-w64 and
# tools/windows/mingw-w64-x86_64.cmake.
#
#   tools/windows/deps.sh [dir]      dir: $WINDOWS_DEPS_DIR, else build-windows/deps
#
# dir/src holds the unpacked sources (Debian's patches applied), dir/build the build trees and logs,
# dir/prefix the headers, libraries and CMake/pkg-config files. A library is built again only when
# its stamp in dir/prefix/stamps is missing or its recipe changed; delete dir/src/<package> to fetch
# that source package again. JOBS sets the parallel jobs (default 2).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
out=${1:-${WINDOWS_DEPS_DIR:-$repo/build-windows/deps}}
mkdir -p "$out"
out=$(cd "$out" && pwd)
src=$out/src
build=$out/build
prefix=$out/prefix
stamps=$prefix/stamps
apt_dir=$out/apt
toolchain=$here/mingw-w64-x86_64.cmake
jobs=${JOBS:-2}

say() { printf '[deps] %s\n' "$*"; }
# CPU seconds used so far by the commands this script waited for (the machine may be shared).
cpu_seconds() {
    local f
    read -ra f </proc/$$/stat
    echo $(((f[15] + f[16]) / $(getconf CLK_TCK)))
}
die() { printf '[deps] ERROR: %s\n' "$*" >&2; exit 1; }

# Runs a command with its output appended to a log; on failure shows the log's end and stops.
logged() {
    local log=$1
    shift
    if ! "$@" >>"$log" 2>&1; then
        tail -n 40 "$log" >&2
        die "failed: $* (full log: $log)"
    fi
}

# shellcheck source=tools/packages.sh
source "$repo/tools/packages.sh"
ensure_packages g++-mingw-w64-x86-64-posix mingw-w64-tools binutils-mingw-w64-x86-64 \
    nasm dpkg-dev cmake ninja-build xz-utils
for tool in x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-windres nasm; do
    command -v "$tool" >/dev/null || die "$tool not found after installing the packages"
done

# A private apt configuration that knows only deb-src entries, made from the machine's own
# sources; the machine's apt configuration, lists and caches are left alone.
apt_opts=(
    -o Dir::Etc::SourceList=/dev/null
    -o Dir::Etc::SourceParts="$apt_dir/sources.list.d"
    -o Dir::State::Lists="$apt_dir/lists"
    -o Dir::Cache="$apt_dir/cache"
    -o Acquire::Languages=none
)
# Downloads land in a directory the _apt user may not reach; as root, skip the sandbox warning.
[ "$(id -u)" -eq 0 ] && apt_opts+=(-o APT::Sandbox::User=root)

apt_ready=0
apt_update() {
    [ "$apt_ready" -eq 1 ] && return 0
    mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
    rm -f "$apt_dir/sources.list.d/"*
    if [ -r /etc/apt/sources.list.d/debian.sources ]; then
        sed -E 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
            >"$apt_dir/sources.list.d/debian-src.sources"
    elif [ -r /etc/apt/sources.list ]; then
        sed -nE 's/^[[:space:]]*deb[[:space:]]+/deb-src /p' /etc/apt/sources.list \
            >"$apt_dir/sources.list.d/debian-src.list"
    else
        die "no /etc/apt/sources.list.d/debian.sources or /etc/apt/sources.list to take the archive from"
    fi
    say "apt-get update (private deb-src lists in $apt_dir)"
    logged "$apt_dir/update.log" apt-get "${apt_opts[@]}" -q update
    apt_ready=1
}

# Fetches and unpacks a source package once, into src/PACKAGE/tree. Tries the suite with the
# newest version first and falls back to older suites when its files cannot be downloaded.
fetch() {
    local pkg=$1 dir=$src/${1:?}
    [ -f "$dir/unpacked" ] && return 0
    apt_update
    rm -rf "$dir"
    mkdir -p "$dir/dl"
    local log=$dir/fetch.log
    local -A newest=()
    local version suite
    while read -r version suite; do
        if [ -z "${newest[$suite]:-}" ] || dpkg --compare-versions "$version" gt "${newest[$suite]}"; then
            newest[$suite]=$version
        fi
    done < <(apt-cache "${apt_opts[@]}" madison "$pkg" |
        awk -F'|' '$3 ~ /Sources/ { split($3, f, " "); split(f[2], s, "/"); gsub(/ /, "", $2); print $2, s[1] }')
    [ ${#newest[@]} -gt 0 ] || die "no source package $pkg in the archive"
    local order=() i
    for suite in "${!newest[@]}"; do
        i=0
        while [ "$i" -lt ${#order[@]} ] && dpkg --compare-versions "${newest[${order[$i]}]}" ge "${newest[$suite]}"; do
            i=$((i + 1))
        done
        order=("${order[@]:0:$i}" "$suite" "${order[@]:$i}")
    done
    local got=""
    for suite in "${order[@]}"; do
        say "fetching $pkg ${newest[$suite]} ($suite)"
        if (cd "$dir/dl" && apt-get "${apt_opts[@]}" -q source --download-only "$pkg/$suite") >>"$log" 2>&1; then
            got=$suite
            break
        fi
        say "warning: $pkg ${newest[$suite]} from $suite could not be downloaded (see $log); trying an older one"
        rm -f "$dir/dl/"*
    done
    [ -n "$got" ] || die "could not download any version of $pkg (see $log)"
    # dpkg-source applies Debian's patches, so the code is what Debian's own packages are built from.
    logged "$log" dpkg-source -x "$dir"/dl/*.dsc "$dir/tree"
    sed -n 's/^Version: //p' "$dir"/dl/*.dsc >"$dir/version"
    touch "$dir/unpacked"
}

# build_lib NAME PACKAGE [install=FUNCTION] [needs=LIBRARY]... -- CMAKE-ARGS...
# install=FUNCTION builds and installs by hand instead of building everything and cmake --install.
# The stamp records the version and the recipe: the arguments, the toolchain file and the stamps
# of the libraries it needs, so a rebuilt zlib rebuilds libpng too.
build_lib() {
    local name=$1 pkg=$2 install="" needs=()
    shift 2
    while [ "$1" != "--" ]; do
        case $1 in
            install=*) install=${1#install=} ;;
            needs=*) needs+=("$stamps/${1#needs=}") ;;
            *) die "build_lib: unknown option $1" ;;
        esac
        shift
    done
    shift
    local recipe
    recipe=$({
        printf '%s\n' "$@"
        cat "$toolchain" ${needs[@]+"${needs[@]}"}
        [ -z "$install" ] || declare -f "$install"
    } | sha256sum | cut -d' ' -f1)
    if [ -f "$stamps/$name" ] && [ "$(sed -n 2p "$stamps/$name")" = "$recipe" ]; then
        say "$name $(sed -n 1p "$stamps/$name"): up to date"
        return 0
    fi
    local start cpu tree=$src/$pkg/tree version
    fetch "$pkg"
    version=$(cat "$src/$pkg/version")
    local dir=$build/$name log=$build/$name.log
    rm -rf "${dir:?}" "$log" "$stamps/${name:?}"
    mkdir -p "$build" "$stamps"
    start=$SECONDS
    cpu=$(cpu_seconds)
    say "$name $version: configuring"
    # Ninja: SDL's 370 configure checks take about half the time they take with Makefiles.
    logged "$log" cmake -S "$tree" -B "$dir" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DWINDOWS_DEPS_PREFIX="$prefix" \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release "$@"
    say "$name $version: configured in $((SECONDS - start)) s; building (-j$jobs)"
    if [ -n "$install" ]; then
        "$install" "$dir" "$log"
    else
        logged "$log" cmake --build "$dir" -j "$jobs"
        logged "$log" cmake --install "$dir"
    fi
    printf '%s\n%s\n' "$version" "$recipe" >"$stamps/$name"
    say "$name $version: installed in $((SECONDS - start)) s ($(($(cpu_seconds) - cpu)) s of CPU)"
}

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

total=$SECONDS
total_cpu=$(cpu_seconds)
say "output in $out"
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

say "done in $((SECONDS - total)) s ($(($(cpu_seconds) - total_cpu)) s of CPU); prefix $prefix ($(du -sh "$prefix" | cut -f1))"
