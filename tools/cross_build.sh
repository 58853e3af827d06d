# cross_build.sh — sourced by tools/windows/ and tools/web/'s build.sh and test.sh: what the two
# platforms' builds share. One tree for this machine, build-host, holds the build-time tools
# (make_box_picture, make_icon) and the Linux programs both platforms are compared with; each
# platform's own tree is build-PLATFORM/programs, its libraries build-PLATFORM/deps unless
# PLATFORM_DEPS_DIR (WINDOWS_DEPS_DIR, WEB_DEPS_DIR) names a folder.
# shellcheck shell=bash disable=SC2034,SC2154  # what it sets is read by its callers, what it reads set by them
#
# The caller sets, before sourcing:
#   here       its own folder (tools/windows, tools/web)
#   platform   windows or web
#   tag        what its messages start with: "windows", "web test"
#   JOBS       (environment) the parallel jobs, default 2

repo=$(cd "$here/../.." && pwd)
out=$repo/build-$platform
host=$repo/build-host
jobs=${JOBS:-2}
deps_variable=${platform^^}_DEPS_DIR
deps=${!deps_variable:-$out/deps}
mkdir -p "$out" "$host"
say() { printf '[%s] %s\n' "$tag" "$*"; }

# shellcheck source=tools/packages.sh
source "$repo/tools/packages.sh"
# shellcheck source=tools/programs.sh
source "$repo/tools/programs.sh"

# logged_build LOG WHAT TREE TARGET...: builds TARGETs in TREE, its output in LOG; on failure shows
# the log's end and stops.
logged_build() {
    local log=$1 what=$2 tree=$3
    shift 3
    if ! cmake --build "$tree" -j "$jobs" --target "$@" >"$log" 2>&1; then
        tail -n 40 "$log" >&2
        say "ERROR: $what failed (full log: $log)" >&2
        exit 1
    fi
}

# configure_tree TREE COMMAND...: configures TREE with COMMAND (cmake or emcmake cmake, -B TREE
# among its arguments), its output in TREE/configure.log, unless TREE was last configured by the
# same command: a build configures again by itself when the CMake files have changed.
configure_tree() {
    local tree=$1 command
    shift
    command=$(printf '%q ' "$@")
    if [ -f "$tree/CMakeCache.txt" ] && [ "$(cat "$tree/configured-with" 2>/dev/null)" = "$command" ]; then
        return 0
    fi
    mkdir -p "$tree"
    rm -f "$tree/configured-with"
    "$@" >"$tree/configure.log"
    printf '%s' "$command" >"$tree/configured-with"
}

# host_build TARGET...: TARGETs built for this machine in build-host (Release, without the tests).
host_build() {
    configure_tree "$host" cmake -S "$repo" -B "$host" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DBUILD_TESTING=OFF
    logged_build "$host/build.log" "the build for this machine" "$host" "$@"
}

# build_programs CONFIGURE... -- CMAKE-ARGS...: the libraries (the platform's deps.sh), the
# build-time tools for this machine, then the programs and their picture in build-PLATFORM/programs,
# configured by CONFIGURE (cmake, emcmake cmake) with -Werror, the host tools and CMAKE-ARGS.
build_programs() {
    local configure=()
    while [ "$1" != "--" ]; do
        configure+=("$1")
        shift
    done
    shift
    local step=$SECONDS
    "$here/deps.sh" "$deps"
    say "libraries ready in $((SECONDS - step)) s"

    step=$SECONDS
    host_build make_box_picture make_icon
    say "make_box_picture and make_icon for this machine built in $((SECONDS - step)) s"

    step=$SECONDS
    configure_tree "$out/programs" "${configure[@]}" -S "$repo" -B "$out/programs" -G Ninja \
        -DCMAKE_BUILD_TYPE=Release -DKIT_WERROR=ON -DKIT_HOST_TOOLS="$host/host_tools.cmake" "$@"
    logged_build "$out/programs-build.log" "the $platform build" "$out/programs" \
        "${PROGRAMS[@]}" box_picture
    say "programs built in $((SECONDS - step)) s"
}

# build_with_linux: the platform's build.sh, then the Linux programs it is compared with, in
# build-host/bin.
build_with_linux() {
    "$here/build.sh"
    local step=$SECONDS
    host_build "${PROGRAMS[@]}" box_picture
    say "Linux programs built in $((SECONDS - step)) s"
}
