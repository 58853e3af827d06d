#!/usr/bin/env bash
# Builds in Release, runs the benchmarks, then watches each program's window in an Xvfb of its
# own; prints one table of figures, targets, what was measured and whether each target is met.
set -euo pipefail
cd "$(dirname "$0")"
source tools/packages.sh
ensure_packages "${PACKAGES[@]}" libbenchmark-dev libxtst-dev libxext-dev libsdl2-image-dev libsdl2-ttf-dev

cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-release -j"$(nproc)" >/dev/null
/usr/bin/python3 bench/report.py build-release | tee build-release/bench.md
