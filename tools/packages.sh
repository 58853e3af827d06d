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
    googletest libgtest-dev fonts-dejavu-core
    xvfb xdotool x11-utils x11-apps twm python3 python3-pil git
    weston libdecor-0-plugin-1-cairo
)

# What ./test.sh windows needs besides PACKAGES (tools/windows/deps.sh installs the cross
# compilers): Wine (the package wine gives the command wine, wine64 the 64-bit loader, libwine
# wineserver), fc-match, the PE reader x86_64-w64-mingw32-objdump, zip, and git for the version the
# test expects.
WINDOWS_TEST_PACKAGES=(wine wine64 libwine fontconfig binutils-mingw-w64-x86-64 zip git)

# Building the programs for the web (tools/web/deps.sh, tools/web/build.sh): Debian's Emscripten,
# the IPA gothic face the pages ship cut by fontTools, and brotli and gzip to compress the site.
WEB_BUILD_PACKAGES=(emscripten cmake ninja-build fonts-ipafont-gothic python3-fonttools brotli gzip)
# What ./test.sh web needs besides PACKAGES: the web build's, Chromium, and Node (its npm with it) for
# the browser tests.
WEB_TEST_PACKAGES=("${WEB_BUILD_PACKAGES[@]}" chromium nodejs)

ensure_packages() {
    local missing=()
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local install="apt-get install --no-install-recommends -y ${missing[*]}"
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing Debian packages: ${missing[*]}" >&2
        echo "Install them as root (sudo or su -c), then run this again:" >&2
        echo "  sudo sh -c 'apt-get update && $install'" >&2
        echo "  su -c 'apt-get update && $install'" >&2
        exit 1
    fi
    echo "Installing ${missing[*]} and what they need (apt-get, a few minutes the first time)" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install --no-install-recommends -y -q -o DPkg::Lock::Timeout=300 "${missing[@]}"
}

# The browser tests' Node package (tests/web of the repository at $1), as its lock file pins it,
# and what runs it; no browser download (Debian's Chromium is used).
install_web_tests() {
    ensure_packages "${WEB_TEST_PACKAGES[@]}"
    # Debian's nodejs comes without npm, which is a package of its own there; NodeSource's has it.
    command -v npm >/dev/null || ensure_packages npm
    (cd "$1/tests/web" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
}
