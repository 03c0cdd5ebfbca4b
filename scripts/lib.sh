# SPDX-License-Identifier: MIT
# Shell helpers shared by every shell script of the tree (set-up, CI
# stages, demo, benchmarks, shell tests and their support). Source it from
# bash:
#
#   free_udp_port             a UDP port on 127.0.0.1 that nothing uses
#   wait_for SECONDS CMD...   runs CMD every 0.1 s until it succeeds; non-zero
#                             when SECONDS pass first
#   track_pid PID             a background process for stop_tracked to end
#   stop_tracked              SIGTERM to every tracked process, then waits
#   skip_or_fail NAME REASON  a test that cannot run here: says why, then
#                             fails under CI (CI set and not empty) and
#                             exits 77 (CTest's SKIP_RETURN_CODE, and a
#                             skipped stage for scripts/test) elsewhere
#   fail MESSAGE              the script's name and MESSAGE on standard
#                             error, then exit 1; a script that counts its
#                             failures defines its own after sourcing this
#   quietly CMD...            runs CMD with its output appended to the file
#                             $quietly_log (which the script sets); when CMD
#                             fails, shows the log's last 40 lines and calls
#                             fail (and returns what fail returns)

# Read from /proc, so that no extra tools are needed.
free_udp_port() {
    local port hex
    while :; do
        port=$((20000 + RANDOM % 40000))
        hex=$(printf '%04X' "$port")
        if ! awk 'NR > 1 { split($2, a, ":"); print a[2] }' /proc/net/udp | grep -qx "$hex"; then
            echo "$port"
            return
        fi
    done
}

wait_for() {
    local tries=$(($1 * 10))
    shift
    until "$@"; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || return 1
        sleep 0.1
    done
}

tracked_pids=()

track_pid() {
    tracked_pids+=("$1")
}

stop_tracked() {
    local pid
    for pid in "${tracked_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${tracked_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    tracked_pids=()
}

skip_or_fail() {
    echo "$1: $2"
    if [ -n "${CI:-}" ]; then exit 1; fi
    exit 77
}

fail() {
    echo "${0##*/}: $*" >&2
    exit 1
}

quietly() {
    local log=${quietly_log:?quietly needs quietly_log, the file for its output}
    "$@" >>"$log" 2>&1 || {
        tail -40 "$log" >&2
        fail "failed: $*"
    }
}
