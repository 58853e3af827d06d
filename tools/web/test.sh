#!/usr/bin/env bash
# Builds the site (tools/web/build.sh) and the Linux programs it is compared with, then tests the
# pages in Debian's Chromium (tests/web, Node's test runner with puppeteer-core).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
out=$repo/build-web
say() { printf '[web test] %s\n' "$*"; }

source "$repo/tools/packages.sh"
source "$repo/tools/programs.sh"
ensure_packages "${PACKAGES[@]}"
install_web_tests "$repo"

start=$SECONDS
"$here/build.sh"
step=$SECONDS
cmake --build "$out/host" -j "${JOBS:-2}" --target "${PROGRAMS[@]}" box_picture \
    >"$out/host-build.log"
rm -rf "$out/linux"
PROGRAM_DIR=$out/host/bin /usr/bin/python3 "$here/linux_reference.py" "$out/linux"
say "Linux frames and logs made in $((SECONDS - step)) s"

step=$SECONDS
cd "$repo/tests/web"
SITE=$out/site LINUX_REFERENCE=$out/linux node --test
say "browser tests took $((SECONDS - step)) s; all done in $((SECONDS - start)) s"
