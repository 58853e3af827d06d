#!/usr/bin/env bash
# Builds the site (tools/web/build.sh) and the Linux programs it is compared with (build-host),
# then tests the pages in Debian's Chromium (tests/web, Node's test runner with puppeteer-core,
# which npm ci fetches from the npm registry as tests/web/package-lock.json pins it).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
platform=web tag="web test"
# shellcheck source=tools/cross_build.sh
source "$here/../cross_build.sh"
ensure_packages "${WEB_TEST_PACKAGES[@]}"
install_web_tests "$repo"

start=$SECONDS
build_with_linux
step=$SECONDS
rm -rf "$out/linux"
PROGRAM_DIR=$host/bin /usr/bin/python3 "$here/linux_reference.py" "$out/linux"
say "Linux frames and logs made in $((SECONDS - step)) s"

step=$SECONDS
cd "$repo/tests/web"
SITE=$out/site LINUX_REFERENCE=$out/linux node --test
say "browser tests took $((SECONDS - step)) s; all done in $((SECONDS - start)) s"
