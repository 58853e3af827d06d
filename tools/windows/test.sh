#!/usr/bin/env bash
# Builds the Windows programs (tools/windows/build.sh) and the Linux ones they are compared with,
# and the unit tests for Windows, then tests them under Wine (tests/wine_test.py): the unit tests
# pass, no DLL beyond Windows' own, headless frames pixel for pixel as the Linux build's, and the
# programs in a window in an Xvfb.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
out=$repo/build-windows
say() { printf '[windows test] %s\n' "$*"; }

# shellcheck source=tools/packages.sh
source "$repo/tools/packages.sh"
source "$repo/tools/programs.sh"
ensure_packages "${PACKAGES[@]}" "${WINDOWS_TEST_PACKAGES[@]}"

start=$SECONDS
"$here/build.sh"
step=$SECONDS
# The Linux programs, from the host build build.sh made the picture tool in.
cmake --build "$out/host" -j "${JOBS:-2}" --target "${PROGRAMS[@]}" box_picture \
    >"$out/host-build.log"
# The tests' tool that closes a window as its close box does.
c++ -O2 -o "$out/host/x11_close" "$repo/tests/x11_close.cpp" -lX11 -lXdamage
say "Linux programs built in $((SECONDS - step)) s"

step=$SECONDS
unit_tests=(frame_text_test kit_test kit_font_test kit_picture_test programs_test)
if ! cmake --build "$out/programs" -j "${JOBS:-2}" --target "${unit_tests[@]}" \
    >"$out/unit-tests-build.log" 2>&1; then
    tail -n 40 "$out/unit-tests-build.log" >&2
    say "ERROR: the Windows unit tests failed to build (full log: $out/unit-tests-build.log)" >&2
    exit 1
fi
say "Windows unit tests built in $((SECONDS - step)) s"

step=$SECONDS
WINDOWS_BIN=$out/package/message-programs-windows-x64 LINUX_BIN=$out/host/bin \
    X11_CLOSE=$out/host/x11_close UNIT_TESTS_BIN=$out/programs/bin UNIT_TESTS="${unit_tests[*]}" \
    PYTHONPATH=$repo/tests /usr/bin/python3 "$repo/tests/wine_test.py"
say "tests under Wine took $((SECONDS - step)) s; all done in $((SECONDS - start)) s"
