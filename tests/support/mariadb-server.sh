# SPDX-License-Identifier: MIT
# Throwaway MariaDB servers for the shell tests: a data directory, a socket
# and a log of their own, no TCP. Source this file from bash; the server
# needs root and Debian's mariadb-server.
#
#   mariadb_install DIR       a fresh data directory DIR/data (root may log in
#                             without a password), scratch space DIR/tmp
#   mariadb_start DIR SOCKET PLUGIN_DIR [WRAPPER...]
#                             starts mariadbd on DIR/data in the background
#                             (with its built-in plugin folder if PLUGIN_DIR
#                             is empty),
#                             through WRAPPER if given (for example
#                             tests/support/private-mounts --usr-local X --),
#                             and waits until it answers on SOCKET; its log
#                             is DIR/error.log
#   mariadb_stop              ends the server started last and waits for it
#   mariadb_sql ARG...        the client, as root on that SOCKET, batch mode
#
# The functions return non-zero, with the log's tail on standard error, when
# the server does not come up.

source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"

mariadb_pid=
mariadb_socket=

# The redo log is 96 MB by default, for a server that lives seconds.
mariadb_common_options=(--no-defaults --user=root --innodb-log-file-size=8M)

mariadb_install() {
    local dir=$1
    mkdir -p "$dir/tmp"
    if ! mariadb-install-db "${mariadb_common_options[@]}" --datadir="$dir/data" \
        --tmpdir="$dir/tmp" --auth-root-authentication-method=normal --skip-test-db \
        --skip-name-resolve >"$dir/install.log" 2>&1; then
        tail -20 "$dir/install.log" >&2
        return 1
    fi
}

mariadb_start() {
    local dir=$1 socket=$2 plugin_options=()
    [ -n "$3" ] && plugin_options=(--plugin-dir="$3")
    shift 3
    "$@" mariadbd "${mariadb_common_options[@]}" --datadir="$dir/data" --tmpdir="$dir/tmp" \
        --socket="$socket" --skip-networking --skip-name-resolve "${plugin_options[@]}" \
        --pid-file="$dir/mariadbd.pid" --log-error="$dir/error.log" >>"$dir/server.out" 2>&1 &
    mariadb_pid=$!
    mariadb_socket=$socket
    wait_for 60 mariadb_answers_or_ended
    mariadb_sql -e 'SELECT 1' >/dev/null 2>&1 && return 0
    echo "mariadbd did not come up:" >&2
    tail -20 "$dir/error.log" "$dir/server.out" >&2 2>/dev/null
    mariadb_stop
    return 1
}

# True once the server answers, or once it has ended: no more waiting then.
mariadb_answers_or_ended() {
    mariadb_sql -e 'SELECT 1' >/dev/null 2>&1 || ! kill -0 "$mariadb_pid" 2>/dev/null
}

mariadb_stop() {
    if [ -n "$mariadb_pid" ]; then
        kill "$mariadb_pid" 2>/dev/null || true
        wait "$mariadb_pid" 2>/dev/null || true
        mariadb_pid=
    fi
}

mariadb_sql() {
    mariadb --no-defaults --user=root --socket="$mariadb_socket" --batch --skip-column-names "$@"
}
