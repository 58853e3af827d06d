# packages.sh — sourced by run.sh, test.sh and the tools: installs the Debian packages they need.
# shellcheck shell=bash disable=SC2034  # the lists are read by the scripts that source this

# Building and running the programs (./run.sh, tools/record.sh).
RUN_PACKAGES=(
    build-essential cmake pkg-config
    libsdl2-dev libjpeg-dev libpng-dev libfreetype-dev libfontconfig-dev libx11-dev libwayland-dev
    fonts-ipafont-gothic
)

# Everything: the programs, and what the tests are built and run with (./test.sh); git lists the
# tree for tools/check_doc_paths.py. weston is the Wayland compositor tests/wayland_test.py runs
# the programs on, and libdecor's cairo plugin (which Debian's libdecor recommends) draws their
# windows' title bar there, with the close box.
PACKAGES=(
    "${RUN_PACKAGES[@]}"
    googletest libgtest-dev fonts-dejavu-core libxdamage-dev
    xvfb xdotool x11-utils x11-apps openbox wmctrl python3 python3-pil git
    weston libdecor-0-plugin-1-cairo
)

# Each list below is all a command needs, so that it asks for what is missing in one line.

# The libraries built from Debian's sources (tools/source_deps.sh): fetched, unpacked, built with
# CMake and Ninja.
SOURCE_DEPS_PACKAGES=(dpkg-dev xz-utils cmake ninja-build)

# tools/windows/deps.sh: the posix cross compilers, windres, and nasm for libjpeg-turbo's SIMD.
WINDOWS_DEPS_PACKAGES=(
    "${SOURCE_DEPS_PACKAGES[@]}"
    g++-mingw-w64-x86-64-posix mingw-w64-tools binutils-mingw-w64-x86-64 nasm
)
# tools/windows/build.sh: the libraries, the host tools' build, and zip for the package.
WINDOWS_BUILD_PACKAGES=("${RUN_PACKAGES[@]}" "${WINDOWS_DEPS_PACKAGES[@]}" zip)
# ./test.sh windows: the build, PACKAGES for the Linux programs and the tests' tools, and Wine
# (the package wine gives the command wine, wine64 the 64-bit loader, libwine wineserver),
# fc-match, the PE reader x86_64-w64-mingw32-objdump, and git for the version the test expects.
WINDOWS_TEST_PACKAGES=(
    "${PACKAGES[@]}" "${WINDOWS_BUILD_PACKAGES[@]}"
    wine wine64 libwine fontconfig binutils-mingw-w64-x86-64 zip git
)

# tools/web/deps.sh: Debian's Emscripten.
WEB_DEPS_PACKAGES=("${SOURCE_DEPS_PACKAGES[@]}" emscripten)
# tools/web/build.sh and ./run.sh web: the libraries, the host tool's build, the IPA gothic face
# the pages ship cut by fontTools, brotli and gzip to compress the site, and Node to serve it.
WEB_BUILD_PACKAGES=(
    "${RUN_PACKAGES[@]}" "${WEB_DEPS_PACKAGES[@]}"
    fonts-ipafont-gothic python3-fonttools brotli gzip nodejs
)
# The browser tests' runner (tests/web): Chromium, and Node with npm. Debian's nodejs comes without
# npm, which is a package of its own there; NodeSource's has it.
WEB_BROWSER_PACKAGES=(chromium nodejs)
command -v npm >/dev/null || WEB_BROWSER_PACKAGES+=(npm)
# ./test.sh web: the build, PACKAGES for the Linux programs and the tests' tools, and the browser.
WEB_TEST_PACKAGES=("${PACKAGES[@]}" "${WEB_BUILD_PACKAGES[@]}" "${WEB_BROWSER_PACKAGES[@]}")

# tools/lint.sh: shellcheck for the scripts, clang-format for the C++, git to list them.
LINT_PACKAGES=(shellcheck clang-format git)

# ensure_packages PACKAGE...: installs those missing, as root; otherwise prints the one line that
# installs them all and exits. A package named twice is asked for once.
ensure_packages() {
    local missing=() package installed
    local -A seen=()
    # One query for all: dpkg-query names those it knows, with their state.
    installed=$(dpkg-query -W -f='${Package} ${Status}\n' "$@" 2>/dev/null |
        sed -n 's/ install ok installed$//p') || true
    for package in $installed; do
        seen[$package]=1
    done
    for package in "$@"; do
        [ -n "${seen[$package]:-}" ] && continue
        seen[$package]=1
        missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local install="apt-get install --no-install-recommends -y ${missing[*]}"
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing Debian packages: ${missing[*]}" >&2
        echo "Install them as root, then run this again (without sudo: su -c '…' with the same command):" >&2
        echo "  sudo sh -c 'apt-get update && $install'" >&2
        exit 1
    fi
    echo "Installing ${missing[*]} and what they need (apt-get, a few minutes the first time)" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install --no-install-recommends -y -q -o DPkg::Lock::Timeout=300 "${missing[@]}"
}

# install_web_tests REPO: the browser tests' Node package (REPO/tests/web) from the npm registry,
# as its lock file pins it, without a browser download (Debian's Chromium is used); npm comes with
# WEB_BROWSER_PACKAGES. A failure is said in one line, with where npm takes a proxy or a
# certificate authority; npm's own words go to REPO/build-web/npm-ci.log.
install_web_tests() {
    local log=$1/build-web/npm-ci.log registry reason code
    mkdir -p "$1/build-web"
    if (cd "$1/tests/web" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error) \
        >"$log" 2>&1; then
        return 0
    fi
    registry=$(cd "$1/tests/web" && npm config get registry 2>/dev/null) || registry="?"
    # npm 9 starts its lines with "npm ERR!", npm 10 and later with "npm error".
    code=$(sed -nE 's/^npm (ERR!|error) code (.*)/\2/p' "$log" | head -n 1)
    reason=$(sed -nE 's/^npm (ERR!|error) (FetchError: )?(request to .* failed, reason: .*)/\3/p' "$log" |
        head -n 1)
    if [ -n "$reason" ]; then
        echo "npm ci in tests/web could not fetch from the npm registry ($registry): $reason${code:+ ($code)}." \
            "Behind a proxy, or with a certificate authority of your own, tell npm (in ~/.npmrc):" \
            "npm config set https-proxy URL, npm config set proxy URL, npm config set cafile FILE;" \
            "or set NODE_EXTRA_CA_CERTS=FILE. npm's output: $log" >&2
    else
        reason=$(grep -E '^npm (ERR!|error) ' "$log" | grep -vE '^npm [^ ]+ (code|errno|syscall) ' |
            head -n 1 | sed -E 's/^npm (ERR!|error) //')
        [ -n "$reason" ] || reason=$(tail -n 1 "$log")
        echo "npm ci in tests/web failed: $reason. npm's output: $log" >&2
    fi
    exit 1
}
