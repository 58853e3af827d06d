#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; exits non-zero on any failure.
# ./test.sh runs the Linux tests; ./test.sh windows the Windows ones (tools/windows/test.sh);
# ./test.sh web the web ones, in Chromium (tools/web/test.sh).
set -euo pipefail
cd "$(dirname "$0")"

# ./test.sh windows: the Windows programs, cross-built here and tested under Wine.
if [ "${1:-}" = windows ]; then
    exec tools/windows/test.sh
fi
# ./test.sh web: the programs built for the web and tested in their pages in Chromium.
if [ "${1:-}" = web ]; then
    exec tools/web/test.sh
fi
source tools/packages.sh
ensure_packages "${PACKAGES[@]}"

# Here, unlike in ./run.sh, any compiler warning fails the build.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DKIT_WERROR=ON
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j2 -LE bench

# Every test again in a build with AddressSanitizer and UndefinedBehaviorSanitizer.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DKIT_WERROR=ON \
    -DKIT_SANITIZE=ON
cmake --build build-asan -j"$(nproc)"
ctest --test-dir build-asan --output-on-failure -j2 -LE bench
