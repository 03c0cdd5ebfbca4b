#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# belquin built against the system's shared libcurl and cJSON
# (-DBELQUIN_SYSTEM_LIBS=ON), the variant for packagers who must: its unit
# and integration tests, so that it keeps working beside the default build
# with its own static libraries.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
source "$top/scripts/lib.sh"
cd "$top"

build=$(realpath -m "${SYSTEM_LIBS_BUILD_DIR:-build-system-libs}")
export CI=${CI:-true}
log=$(mktemp /tmp/system-libs-build.XXXXXX)
trap 'rm -f "$log"' EXIT

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBELQUIN_SYSTEM_LIBS=ON >"$log" 2>&1 ||
    { cat "$log"; exit 1; }
cmake --build "$build" -j"$(nproc)" --target belquin relay_unit_tests relay_integration_tests \
    relay_surroundings_tests relay_syslog_twin \
    >"$log" 2>&1 || { tail -50 "$log"; exit 1; }
if ! ldd "$build/relay/belquin" | grep -q 'libcurl\.so'; then
    echo "25-system-libs: belquin does not load the system's libcurl:" >&2
    ldd "$build/relay/belquin" >&2
    exit 1
fi
ctest --test-dir "$build" --timeout 600 --output-on-failure \
    -R '^relay\.'
