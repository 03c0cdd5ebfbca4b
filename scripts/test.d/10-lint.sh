#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The convention of CONTRIBUTING.md, as far as tools can tell: every C++
# file of the tree formatted as .clang-format says, clean under .clang-tidy,
# and every header guarded by #pragma once. Any finding fails the stage.
#
#   bash scripts/test.d/10-lint.sh                 # the whole tree
#   bash scripts/test.d/10-lint.sh relay udf      # only these folders
#
# clang-tidy reads the compile commands of the main build ($BUILD_DIR), and
# for what that build leaves out (benchmarks, fuzzers, the ThreadSanitizer
# test) those of a configure-only build in $LINT_BUILD_DIR: clang, the
# system's libraries, benchmarks, fuzzers and ThreadSanitizer on. The
# relay's TLS code for wolfSSL, which only bench/run builds (its headers
# are those of a wolfSSL built from source), is formatted but not tidied.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
source "$top/scripts/lib.sh"
cd "$top"

build=$(realpath -m "${BUILD_DIR:-build}")
lint_build=$(realpath -m "${LINT_BUILD_DIR:-build-lint}")
jobs=${LINT_JOBS:-$(nproc)}
folders=("$@")
[ "${#folders[@]}" -gt 0 ] || folders=(relay belquind udf zt-udf-check tests bench fuzz)

mapfile -t sources < <(git ls-files -- "${folders[@]/%//*.cc}" "${folders[@]/%//*.h}")
mapfile -t headers < <(git ls-files -- "${folders[@]/%//*.h}")
if [ "${#sources[@]}" = 0 ]; then
    echo "10-lint: no C++ files in ${folders[*]}" >&2
    exit 1
fi
status=0
started=$SECONDS

echo "-- #pragma once in ${#headers[@]} headers"
for header in "${headers[@]}"; do
    if ! grep -q '^#pragma once$' "$header" || grep -q -E '^#define [A-Z0-9_]+_H_?$' "$header"; then
        echo "$header: guard it with #pragma once, not an include guard"
        status=1
    fi
done

echo "-- clang-format on ${#sources[@]} files"
clang-format --dry-run -Werror "${sources[@]}" || status=1

echo "-- clang-tidy"
if [ ! -f "$build/compile_commands.json" ]; then
    echo "10-lint: no $build/compile_commands.json: configure the main build first" >&2
    exit 1
fi
log=$(mktemp /tmp/lint-configure.XXXXXX)
database=$(mktemp -d /tmp/lint-database.XXXXXX)
trap 'rm -rf "$log" "$database"' EXIT
cmake -S . -B "$lint_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DBELQUIN_SYSTEM_LIBS=ON \
    -DBELQUIN_BENCHMARKS=ON -DBELQUIN_FUZZERS=ON -DBELQUIN_SANITIZE=thread >"$log" 2>&1 || { cat "$log"; exit 1; }
# Two databases, from the main build's commands and then the lint build's
# for the files the main build does not compile, only of the files asked
# for: the programs' code, and the tests (GoogleTest code and tests/). The
# tests leave out the path-sensitive analyzer, which takes two thirds of
# the time on GoogleTest's macros; they run under the sanitizers instead.
untidied=relay/tls_library_wolfssl.cc
python3 - "$build/compile_commands.json" "$lint_build/compile_commands.json" "$database" \
    "$top" "${sources[@]/#$untidied/}" <<'EOF' || status=1
import json, os, sys
main_db, lint_db, out, top = sys.argv[1:5]
wanted = {os.path.join(top, s) for s in sys.argv[5:] if s.endswith('.cc') and s}
commands = {}
for path in (main_db, lint_db):
    for entry in json.load(open(path)):
        name = os.path.join(entry['directory'], entry['file'])
        if name in wanted and name not in commands:
            commands[name] = entry
def is_test(name):
    return (os.path.relpath(name, top).startswith('tests/') or
            '#include <gtest/gtest.h>' in open(name).read())
for kind, pick in (('programs', lambda n: not is_test(n)), ('tests', is_test)):
    os.mkdir(os.path.join(out, kind))
    with open(os.path.join(out, kind, 'compile_commands.json'), 'w') as db:
        json.dump([e for n, e in commands.items() if pick(n)], db, indent=1)
missing = sorted(wanted - commands.keys())
for name in missing:
    print(f'10-lint: no compile command for {os.path.relpath(name, top)}', file=sys.stderr)
sys.exit(1 if missing else 0)
EOF
# The findings, without run-clang-tidy's command lines and counts.
tidy() {
    grep -q '"file"' "$1/compile_commands.json" || return 0
    run-clang-tidy -p "$1" -j "$jobs" -quiet "${@:2}" >"$1/tidy.log" 2>&1 || status=1
    sed 's/\x1b\[[0-9;]*m//g' "$1/tidy.log" | grep -v -E '^(clang-tidy-?[0-9]* |[0-9]+ warnings? (and [0-9]+ errors? )?generated|Error while processing|Suppressed [0-9]+ warnings|Use -header-filter|Use -system-headers)' || true
}
tidy "$database/programs"
tidy "$database/tests" -checks=-clang-analyzer-*

echo "-- lint took $((SECONDS - started)) s"
exit "$status"
