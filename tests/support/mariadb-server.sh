#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Throwaway MariaDB servers: a data directory, a socket and a log of their
# own, no TCP. The one place that says how such a server is made and run:
# the C++ test support (mariadb_server.h) runs this file's two commands,
# the shell tests, the package stages and the demo source it for the
# functions below. The server needs root and Debian's mariadb-server.
#
# Run as a command:
#   mariadb-server.sh install DIR
#                             a fresh data directory DIR/data (root may log in
#                             without a password), scratch space DIR/tmp; the
#                             log is DIR/install.log
#   mariadb-server.sh run DIR SOCKET [PLUGIN_DIR]
#                             becomes mariadbd on DIR/data, listening on
#                             SOCKET only (with its built-in plugin folder
#                             unless PLUGIN_DIR is given); its pid file is
#                             DIR/mariadbd.pid and its log DIR/error.log
# MARIADBD_PROGRAM and MARIADB_INSTALL_DB_PROGRAM name the programs when
# they are not mariadbd and mariadb-install-db in PATH.
#
# Sourced from bash:
#   mariadb_install DIR       the install command above
#   mariadb_start DIR SOCKET PLUGIN_DIR [WRAPPER...]
#                             the run command in the background (through
#                             WRAPPER if given, for example
#                             tests/support/private-mounts --usr-local X --),
#                             waiting until it answers on SOCKET
#   mariadb_stop              ends the server started last and waits for it
#   mariadb_sql ARG...        the client, as root on that SOCKET, batch mode
#
# The functions return non-zero, with the log's tail on standard error, when
# the server does not come up.

mariadb_script=$(realpath "${BASH_SOURCE[0]}")
source "$(dirname "$mariadb_script")/../../scripts/lib.sh"

mariadb_pid=
mariadb_socket=

# The redo log is 96 MB by default, for a server that lives seconds.
mariadb_common_options=(--no-defaults --user=root --innodb-log-file-size=8M)

mariadb_install_command() {
    local dir=$1
    mkdir -p "$dir/tmp"
    "${MARIADB_INSTALL_DB_PROGRAM:-mariadb-install-db}" "${mariadb_common_options[@]}" \
        --datadir="$dir/data" --tmpdir="$dir/tmp" --auth-root-authentication-method=normal \
        --skip-test-db --skip-name-resolve >"$dir/install.log" 2>&1
}

# A tmpdir of its own: servers started side by side name their temporary
# tables alike.
mariadb_run_command() {
    local dir=$1 socket=$2 plugin_options=()
    [ -n "${3:-}" ] && plugin_options=(--plugin-dir="$3")
    exec "${MARIADBD_PROGRAM:-mariadbd}" "${mariadb_common_options[@]}" --datadir="$dir/data" \
        --tmpdir="$dir/tmp" --socket="$socket" --skip-networking --skip-name-resolve \
        "${plugin_options[@]}" --pid-file="$dir/mariadbd.pid" --log-error="$dir/error.log"
}

mariadb_install() {
    if ! bash "$mariadb_script" install "$1"; then
        tail -20 "$1/install.log" >&2
        return 1
    fi
}

mariadb_start() {
    local dir=$1 socket=$2 plugin_dir=$3
    shift 3
    "$@" bash "$mariadb_script" run "$dir" "$socket" "$plugin_dir" >>"$dir/server.out" 2>&1 &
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

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    set -euo pipefail
    case "${1:-}:$#" in
        install:2) mariadb_install_command "$2" ;;
        run:3 | run:4) mariadb_run_command "${@:2}" ;;
        *)
            echo "usage: mariadb-server.sh install DIR | run DIR SOCKET [PLUGIN_DIR]" >&2
            exit 64 ;;
    esac
fi
