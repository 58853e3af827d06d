#!/usr/bin/env bash
# Takes a program's page in Chromium as a PNG (tests/web/screenshot.mjs):
#
#   tools/web/screenshot.sh [PROGRAM [OUT.png [SECONDS [KEY [phone]]]]]
#
# PROGRAM defaults to message_window, OUT.png to docs/web-PROGRAM.png; the page is taken SECONDS
# (default 8) after the program starts, KEY (F2) held a moment first. With phone, the page is a
# phone's, with touch, and KEY is tapped on its button. Builds the site first.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
program=${1:-message_window}
out=$(realpath -m "${2:-$repo/docs/web-$program.png}")

# shellcheck source=tools/packages.sh
source "$repo/tools/packages.sh"
ensure_packages "${WEB_BUILD_PACKAGES[@]}" "${WEB_BROWSER_PACKAGES[@]}"
install_web_tests "$repo"
"$here/build.sh" >/dev/null
cd "$repo/tests/web"
SITE=$repo/build-web/site node screenshot.mjs "$program" "$out" "${3:-8}" "${4:-}" "${5:-}"
echo "$out: $program's page"
