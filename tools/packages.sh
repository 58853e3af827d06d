# packages.sh — sourced by run.sh and test.sh: installs the Debian packages the project needs.

PACKAGES=(
    build-essential cmake pkg-config
    libsdl2-dev libjpeg-dev libpng-dev libfreetype-dev libfontconfig-dev
    fonts-ipafont-gothic fonts-dejavu-core
    googletest libgtest-dev
    xvfb xdotool x11-utils x11-apps libx11-dev python3
)

ensure_packages() {
    local missing=()
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing packages. Install them with:" >&2
        echo "  sudo apt-get install -y ${missing[*]}" >&2
        exit 1
    fi
    echo "Installing ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}
