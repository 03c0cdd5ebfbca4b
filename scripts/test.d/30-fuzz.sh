#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer targets (clang, with ASan and UBSan) and runs each
# from its seed corpus for a bounded time, all at once. A crash, a leak, a
# sanitizer report or a failed check fails the stage.
#
#   FUZZ_SECONDS=600 bash scripts/test.d/30-fuzz.sh    # a longer run
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
source "$top/scripts/lib.sh"
cd "$top"

build=$(realpath -m "${FUZZ_BUILD_DIR:-build-fuzz}")
seconds=${FUZZ_SECONDS:-30}
targets=(configuration lookup event_text relay_arguments winbind_request)

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DBELQUIN_FUZZERS=ON -DBELQUIN_SANITIZE=address,undefined > /dev/null
cmake --build "$build" -j"$(nproc)" --target fuzzers > /dev/null

work=$(mktemp -d /tmp/fuzz.XXXXXX)
pids=()
for target in "${targets[@]}"; do
    mkdir -p "$work/$target/found"
    # A whole configuration file may hold thousands of lines.
    max_len=4096
    [ "$target" = configuration ] && max_len=65536
    # New inputs go to the scratch directory; the repository's corpus stays.
    (cd "$work/$target" &&
        "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len="$max_len" \
            -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
            -artifact_prefix="$work/$target/" \
            found "$top/fuzz/corpus/$target" > log 2>&1) &
    pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
    target=${targets[$i]}
    if wait "${pids[$i]}"; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target/log")
        echo "fuzz_$target: ${runs:-?} inputs in ${seconds} s, no finding"
    else
        echo "fuzz_$target FAILED; its log ends with:"
        tail -60 "$work/$target/log"
        ls "$work/$target"/crash-* "$work/$target"/leak-* "$work/$target"/timeout-* 2>/dev/null || true
        status=1
    fi
done
[ "$status" = 0 ] && rm -rf "$work"
exit "$status"
