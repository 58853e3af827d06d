# source_deps.sh — sourced by a platform's deps.sh (tools/windows/, tools/web/): builds static
# libraries from Debian's own source packages, fetched through a private apt configuration.
# shellcheck shell=bash disable=SC2154  # repo, deps_name, configure and recipe_files are the caller's
#
# The caller sets, before sourcing:
#   repo          the repository
#   out           the folder: out/src the unpacked sources (Debian's patches applied), out/build the
#                 build trees and logs, out/prefix the headers, libraries and CMake/pkg-config files
#   deps_name     the name the messages start with ("deps", "web deps")
#   configure     the command that configures a CMake tree for the platform, before -S and -B
#   recipe_files  files whose change rebuilds every library (the toolchain file)
#   JOBS          (environment) the parallel jobs, default 2
# and then installs what it needs with ensure_packages (SOURCE_DEPS_PACKAGES and its own).
#
# A library is built again only when its stamp in out/prefix/stamps is missing or its recipe changed;
# delete out/src/<package> to fetch that source package again.

mkdir -p "$out"
out=$(cd "$out" && pwd)
src=$out/src
build=$out/build
prefix=$out/prefix
stamps=$prefix/stamps
apt_dir=$out/apt
jobs=${JOBS:-2}

say() { printf '[%s] %s\n' "$deps_name" "$*"; }
# CPU seconds used so far by the commands this script waited for (the machine may be shared).
cpu_seconds() {
    local f
    read -ra f </proc/$$/stat
    echo $(((f[15] + f[16]) / $(getconf CLK_TCK)))
}
die() { printf '[%s] ERROR: %s\n' "$deps_name" "$*" >&2; exit 1; }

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

# build_lib NAME PACKAGE [install=FUNCTION | by_hand=FUNCTION] [needs=LIBRARY]... -- CMAKE-ARGS...
# install=FUNCTION builds and installs by hand instead of building everything and cmake --install;
# by_hand=FUNCTION does without CMake altogether. Either is called with the build tree, the log
# and the source tree.
# The stamp records the version and the recipe: the arguments, the recipe files and the stamps
# of the libraries it needs, so a rebuilt zlib rebuilds libpng too.
build_lib() {
    local name=$1 pkg=$2 install="" by_hand="" needs=()
    shift 2
    while [ "$1" != "--" ]; do
        case $1 in
            install=*) install=${1#install=} ;;
            by_hand=*) by_hand=${1#by_hand=} ;;
            needs=*) needs+=("$stamps/${1#needs=}") ;;
            *) die "build_lib: unknown option $1" ;;
        esac
        shift
    done
    shift
    local recipe
    recipe=$({
        printf '%s\n' "$@"
        cat "${recipe_files[@]}" ${needs[@]+"${needs[@]}"}
        [ -z "$install$by_hand" ] || declare -f ${install:+"$install"} ${by_hand:+"$by_hand"}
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
    if [ -n "$by_hand" ]; then
        say "$name $version: building by hand (-j$jobs)"
        mkdir -p "$dir"
        "$by_hand" "$dir" "$log" "$tree"
    else
        say "$name $version: configuring"
        # Ninja: SDL's 370 configure checks take about half the time they take with Makefiles.
        logged "$log" "${configure[@]}" -S "$tree" -B "$dir" -G Ninja \
            -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release "$@"
        say "$name $version: configured in $((SECONDS - start)) s; building (-j$jobs)"
        if [ -n "$install" ]; then
            "$install" "$dir" "$log" "$tree"
        else
            logged "$log" cmake --build "$dir" -j "$jobs"
            logged "$log" cmake --install "$dir"
        fi
    fi
    printf '%s\n%s\n' "$version" "$recipe" >"$stamps/$name"
    say "$name $version: installed in $((SECONDS - start)) s ($(($(cpu_seconds) - cpu)) s of CPU)"
}

total=$SECONDS
total_cpu=$(cpu_seconds)
say "output in $out"
# Says what the whole build took; the caller's last step.
deps_done() {
    say "done in $((SECONDS - total)) s ($(($(cpu_seconds) - total_cpu)) s of CPU); prefix $prefix ($(du -sh "$prefix" | cut -f1))"
}
