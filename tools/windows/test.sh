#!/usr/bin/env bash
# Builds the Windows programs (tools/windows/build.sh) and the Linux ones they are compared with
# (build-host), and the unit tests for Windows, then tests them under Wine (tests/wine_test.py):
# the unit tests pass, no DLL beyond Windows' own, headless frames pixel for pixel as the Linux
# build's, and the programs in a window in an Xvfb.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
platform=windows tag="windows test"
# shellcheck source=tools/cross_build.sh
source "$here/../cross_build.sh"
ensure_packages "${WINDOWS_TEST_PACKAGES[@]}"

start=$SECONDS
build_with_linux
# The tests' tool that closes a window as its close box does.
c++ -O2 -o "$host/x11_close" "$repo/tests/x11_close.cpp" -lX11 -lXdamage

step=$SECONDS
unit_tests=(frame_text_test kit_test kit_font_test kit_picture_test programs_test)
logged_build "$out/unit-tests-build.log" "the Windows unit tests' build" "$out/programs" \
    "${unit_tests[@]}"
say "Windows unit tests built in $((SECONDS - step)) s"

step=$SECONDS
WINDOWS_BIN=$out/package/message-programs-windows-x64 LINUX_BIN=$host/bin \
    X11_CLOSE=$host/x11_close UNIT_TESTS_BIN=$out/programs/bin UNIT_TESTS="${unit_tests[*]}" \
    PYTHONPATH=$repo/tests /usr/bin/python3 "$repo/tests/wine_test.py"
say "tests under Wine took $((SECONDS - step)) s; all done in $((SECONDS - start)) s"
