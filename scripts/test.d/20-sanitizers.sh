#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The same sources built twice more: with AddressSanitizer and
# UndefinedBehaviorSanitizer, running the unit, integration and end-to-end
# tests; and with ThreadSanitizer, running the concurrency test of zt_udf.
# Every sanitizer report ends its process and fails this stage.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
source "$top/scripts/lib.sh"
cd "$top"

asan_build=$(realpath -m "${ASAN_BUILD_DIR:-build-asan}")
tsan_build=$(realpath -m "${TSAN_BUILD_DIR:-build-tsan}")
jobs=$(nproc)
reports=$(mktemp -d /tmp/sanitizer-reports.XXXXXX)
logs=$reports/build-logs
mkdir "$logs"
export CI=${CI:-true}

# Reports go to files as well, so that one from a process whose exit status
# nobody checks (a child of a child) still fails the stage.
asan_options=halt_on_error=1:detect_leaks=1:log_path=$reports/asan
# The relay's unit tests ask realloc for more than any allocator can give
# and expect NULL, as glibc answers; ASan would abort instead.
asan_options=$asan_options:allocator_may_return_null=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan

# Tests are chosen by label only; each label is set, with its reason, beside
# the test's registration:
# - no_asan: cannot run in the ASan build at all;
# - asan_preload: real MariaDB servers, which are not built with ASan; they
#   run on their own below, with the ASan runtime preloaded.
# The allocation-failure sweeps are not even registered in a sanitizer
# build: they preload an allocator of their own.

status=0
echo "-- AddressSanitizer + UndefinedBehaviorSanitizer build in $asan_build"
cmake -S . -B "$asan_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBELQUIN_SANITIZE=address,undefined > "$logs/asan-configure.log"
cmake --build "$asan_build" -j"$jobs" > "$logs/asan-build.log" ||
    { tail -50 "$logs/asan-build.log"; exit 1; }
ASAN_OPTIONS=$asan_options ctest --test-dir "$asan_build" -j"$((jobs / 2 > 0 ? jobs / 2 : 1))" \
    --timeout 600 --output-on-failure -LE '^(no_asan|asan_preload)$' || status=1

# An uninstrumented mariadbd can load the ASan-built plug-in when the ASan
# runtime is preloaded. Leak checking is off here: the server and its tools
# are not ours.
echo "-- real MariaDB servers with the ASan-built plug-in"
LD_PRELOAD=$(g++ -print-file-name=libasan.so) \
    ASAN_OPTIONS=${asan_options/detect_leaks=1/detect_leaks=0} \
    ctest --test-dir "$asan_build" --timeout 600 --output-on-failure -L '^asan_preload$' ||
    status=1

echo "-- ThreadSanitizer build in $tsan_build"
cmake -S . -B "$tsan_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBELQUIN_SANITIZE=thread > "$logs/tsan-configure.log"
cmake --build "$tsan_build" -j"$jobs" --target zt_udf_thread_tests > "$logs/tsan-build.log" ||
    { tail -50 "$logs/tsan-build.log"; exit 1; }
# Without address-space randomisation: ThreadSanitizer's fixed memory layout
# clashes with the wide mmap randomisation of newer kernels.
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:log_path=$reports/tsan \
    setarch "$(uname -m)" -R \
    ctest --test-dir "$tsan_build" --timeout 600 --output-on-failure -L '^tsan$' ||
    status=1

# Allocation-failure warnings also land in these files; only reports count.
if grep -q -E 'ERROR: (Address|Leak)Sanitizer|runtime error:|WARNING: ThreadSanitizer|SUMMARY: ' \
    "$reports"/asan.* "$reports"/ubsan.* "$reports"/tsan.* 2>/dev/null; then
    echo "sanitizer reports:"
    for report in "$reports"/asan.* "$reports"/ubsan.* "$reports"/tsan.*; do
        [ -e "$report" ] && { echo "== $report"; cat "$report"; }
    done
    status=1
fi
[ "$status" = 0 ] && rm -rf "$reports"
exit "$status"
