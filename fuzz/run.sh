#!/usr/bin/env bash
# Builds the fuzz targets with clang (AddressSanitizer, UndefinedBehaviorSanitizer, libFuzzer)
# and runs each for a bounded time, starting from a seed corpus made here:
#   fuzz/run.sh [seconds per target, default 60]
# Prints each target's executions and findings. Inputs that crash, leak or hang are kept in
# build-fuzz/findings/TARGET/; the corpus grown by the run is kept in build-fuzz/corpus/TARGET/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
case "$seconds" in
    '' | *[!0-9]*) echo "usage: fuzz/run.sh [seconds per target]" >&2; exit 2 ;;
esac
source tools/packages.sh
ensure_packages "${PACKAGES[@]}" clang libclang-rt-14-dev

root="$PWD"
build="$root/build-fuzz"
CC=clang CXX=clang++ cmake -S . -B "$build" -DKIT_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j"$(nproc)" --target picture_fuzz text_fuzz make_test_pictures >/dev/null

# Seeds: every test picture (JPEGs of each storage, cut and damaged ones, files that are not
# JPEGs), and messages: the programs' own and strings that break the lead-byte rule. The first
# two bytes of a text input place the string.
seeds="$build/seeds"
rm -rf "$seeds"
mkdir -p "$seeds/picture_fuzz" "$seeds/text_fuzz"
"$build/bin/make_test_pictures" "$seeds/picture_fuzz"
# The 1024 x 768 one takes tens of milliseconds to decode and draw; sizes are the fuzzer's to
# mutate in the small ones' headers.
rm "$seeds/picture_fuzz/larger_than_screen.jpg"
# The seeds are printf formats: their octal escapes are the bytes.
# shellcheck disable=SC2059
text_seed() { printf "$2" >"$seeds/text_fuzz/$1"; }
text_seed fixed '\000\000\202\315\202\353\201\133hello\202\355\201\133\202\351\202\307World'
text_seed select_f2 '\010\050HELLO WORLD!\202\240\202\242\202\244\202\246\202\250\202\251'
text_seed lone_lead_at_end '\000\000abc\202'
text_seed leads_only '\377\377\202\202\202\202\202'
text_seed half_width_kana '\020\020\261\262\263\264\265 \337\240\200\375\376\377'
text_seed long_line "\\000\\000$(printf '\\202\\240%.0s' $(seq 1 70))"
text_seed past_the_edges '\177\177\202\315hello'

status=0
for target in picture_fuzz text_fuzz; do
    corpus="$build/corpus/$target"
    findings="$build/findings/$target"
    mkdir -p "$corpus" "$findings"
    log="$build/$target.log"
    # Each target runs in a directory of its own, where text_fuzz's kit writes Log.txt.
    mkdir -p "$build/run/$target"
    set +e
    (cd "$build/run/$target" &&
        "$build/fuzz/$target" "$corpus" "$seeds/$target" -max_total_time="$seconds" \
            -max_len=8192 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
            -artifact_prefix="$findings/" -dict="$root/fuzz/${target%_fuzz}.dict") >"$log" 2>&1
    result=$?
    set -e
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    found=$(find "$findings" -type f | wc -l)
    echo "$target: ${executions:-?} executions in ${seconds} s, corpus $(find "$corpus" -type f | wc -l) inputs, findings: $found (exit $result, log $log)"
    if [ "$found" -ne 0 ] || [ "$result" -ne 0 ]; then
        find "$findings" -type f | sed 's/^/  /'
        status=1
    fi
done
exit $status
