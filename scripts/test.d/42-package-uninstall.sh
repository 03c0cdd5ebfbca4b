#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The README's "Uninstalling", run as written, after both packages were
# installed and wired in as the README sets them up: afterwards FreeRADIUS
# logs in with its stock mschap module, and MariaDB starts without a word
# about zt_udf.so. Then the removal scripts' reminders: purging straight
# away, with the module still enabled and the functions still registered,
# each package says what was left undone; with the server down, zt-udf says
# it could not tell.
#
# Everything but the packages themselves stays off the host: a network
# namespace with only loopback (FreeRADIUS's stock listeners), a PID
# namespace, and private mounts (tests/support/private-mounts) with a copy
# of /etc/freeradius, an empty /usr/local and /run, a scratch
# /var/log/freeradius, a throwaway MariaDB server on the default socket
# (tests/support/mariadb-server.sh) and a systemctl that only records what
# it was asked. Needs root.
set -euo pipefail
stage=outside
if [ "${1:-}" = --stage ]; then
    stage=$2
    shift 2
fi
top=$(cd "$(dirname "$0")/../.." && pwd)
self=$(realpath "$0")
name=42-package-uninstall
source "$top/scripts/lib.sh"
export DEBIAN_FRONTEND=noninteractive
packages=(belquin zt-udf)

# ---------------------------------------------------------------- inside
if [ "$stage" = namespaces ]; then
    work=$1
    ip link set lo up
    exec "$top/tests/support/private-mounts" --usr-local "$work/usr-local" --tmpfs /run \
        --bind "$work/etc-freeradius" /etc/freeradius \
        --bind "$work/var-log-freeradius" /var/log/freeradius \
        -- "$self" --stage mounts "$work"
fi

if [ "$stage" = mounts ]; then
    work=$1
    source "$top/tests/support/mariadb-server.sh"
    failures=0
    fail() { echo "FAIL ($step): $*"; failures=$((failures + 1)); }
    quietly_log=$work/step.log
    install -d -o mysql -g mysql /run/mysqld
    install -d -o freerad -g freerad /run/freeradius
    trap mariadb_stop EXIT
    mariadb_install "$work/mariadb" || exit 1
    start_server() {
        mariadb_start "$work/mariadb" /run/mysqld/mysqld.sock "" || exit 1
    }
    start_server
    # apt answers yes, as the administrator would.
    printf 'APT::Get::Assume-Yes "true";\nDPkg::Lock::Timeout "600";\n' >"$work/apt.conf"
    export APT_CONFIG=$work/apt.conf
    export PATH=$work/bin:$PATH

    install_and_wire() {
        quietly apt-get install -q --no-install-recommends "$work/debs/"*.deb
        cp /usr/share/doc/belquin/examples/mschap-belquin \
            /etc/freeradius/3.0/mods-available/mschap-belquin
        ln -sf ../mods-available/mschap-belquin /etc/freeradius/3.0/mods-enabled/mschap
        mkdir -p /usr/local/zt/var/conf
        cp /usr/share/doc/zt-udf/mariadb_zt_udf.example /usr/local/zt/var/conf/mariadb_zt_udf
        mariadb_sql </usr/share/zt-udf/zt_udf_register.sql
        [ "$(mariadb_sql -e "SELECT zt_logger('radius', 'user', 'alice')")" = 0 ] ||
            fail "zt_logger does not answer once wired in"
    }

    step="uninstall as the README says"
    install_and_wire
    : >"$work/systemctl.calls"
    awk '
        /<!-- uninstall: begin -->/ { inside = 1; next }
        /<!-- uninstall: end -->/ { inside = 0 }
        inside && /^ *```sh$/ { block = 1; next }
        block && /^ *```$/ { block = 0; next }
        block { sub(/^ +/, ""); print }
    ' "$top/README.md" >"$work/uninstall.sh"
    grep -q '^apt-get purge ' "$work/uninstall.sh" || fail "no uninstall commands in README.md"
    bash -euo pipefail "$work/uninstall.sh" >"$work/uninstall.out" 2>&1 ||
        { cat "$work/uninstall.out"; fail "the README's commands failed"; }
    if grep -E '^(belquin|zt-udf): ' "$work/uninstall.out"; then
        fail "a removal script reminded of a step that was done"
    fi
    for package in "${packages[@]}"; do
        ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q installed ||
            fail "$package is still installed"
    done
    [ "$(readlink /etc/freeradius/3.0/mods-enabled/mschap)" = ../mods-available/mschap ] ||
        fail "mods-enabled/mschap points at $(readlink /etc/freeradius/3.0/mods-enabled/mschap)"
    grep -qx 'restart freeradius' "$work/systemctl.calls" || fail "FreeRADIUS was not restarted"

    step="MariaDB starts clean"
    mariadb_stop
    : >"$work/mariadb/error.log"
    start_server
    if grep "zt_udf" "$work/mariadb/error.log"; then fail "the server still looks for the library"; fi
    [ "$(mariadb_sql -e "SELECT COUNT(*) FROM mysql.func")" = 0 ] || fail "functions left registered"

    step="FreeRADIUS logs in with its stock module"
    freeradius -X >"$work/freeradius.log" 2>&1 &
    radius_pid=$!
    for _ in $(seq 150); do grep -q 'Ready to process requests' "$work/freeradius.log" && break; sleep 0.2; done
    radtest -t mschap alice Wonder-Land-1 127.0.0.1 0 testing123 >"$work/radtest.out" 2>&1 || true
    kill "$radius_pid"
    wait "$radius_pid" 2>/dev/null || true
    grep -q 'Received Access-Accept' "$work/radtest.out" ||
        { cat "$work/radtest.out" "$work/freeradius.log"; fail "alice was not let in"; }
    if grep -n 'belquin' "$work/freeradius.log"; then fail "FreeRADIUS still reads the example module"; fi

    step="purged while still wired in: both remind"
    install_and_wire
    apt-get purge -q "${packages[@]}" >"$work/purge.out" 2>&1 || fail "apt-get purge failed"
    grep -qF 'belquin: /etc/freeradius/3.0/mods-enabled/mschap still runs belquin' "$work/purge.out" ||
        fail "belquin did not remind of the mschap link: $(cat "$work/purge.out")"
    grep -qF 'ln -sf ../mods-available/mschap /etc/freeradius/3.0/mods-enabled/mschap' "$work/purge.out" ||
        fail "belquin did not say how to point the link back"
    grep -q "zt-udf: these functions of zt_udf.so are still registered .*zt_logger zt_logger_reload zt_logger_status" \
        "$work/purge.out" || fail "zt-udf did not name the registered functions: $(cat "$work/purge.out")"
    grep -qF "zt-udf:     mariadb -e 'DROP FUNCTION IF EXISTS zt_logger'" "$work/purge.out" ||
        fail "zt-udf did not say how to drop them"
    [ "$(mariadb_sql -e "SELECT COUNT(*) FROM mysql.func")" = 3 ] ||
        fail "a removal script changed the database"
    [ "$(readlink /etc/freeradius/3.0/mods-enabled/mschap)" = ../mods-available/mschap-belquin ] ||
        fail "a removal script changed FreeRADIUS's files"

    step="purged with the server down: zt-udf cannot tell"
    quietly apt-get install -q --no-install-recommends "$work/debs/"zt-udf_*.deb
    mariadb_stop
    apt-get purge -q zt-udf >"$work/purge.out" 2>&1 || fail "apt-get purge failed"
    grep -qF 'zt-udf: could not ask the local MariaDB server' "$work/purge.out" ||
        fail "zt-udf did not say it could not tell: $(cat "$work/purge.out")"

    exit $((failures > 0))
fi

# ---------------------------------------------------------------- outside
[ "$(id -u)" = 0 ] || skip_or_fail "$name" "needs root (installs packages)"
for program in unshare ip freeradius radtest mariadbd mariadb-install-db mariadb; do
    command -v "$program" >/dev/null || { echo "$name: needs $program" >&2; exit 1; }
done
for package in "${packages[@]}"; do
    if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q installed; then
        echo "$name: package $package is already installed; remove it first" >&2
        exit 1
    fi
done
build=$(cd "${BUILD_DIR:-$top/build}" && pwd)
work=$(mktemp -d /tmp/package-uninstall.XXXXXX)
chmod 755 "$work"
clean_up() {
    for package in "${packages[@]}"; do
        if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q installed; then
            apt-get purge -y -q "$package" >/dev/null
        fi
    done
    rm -rf "$work"
}
trap clean_up EXIT

cpack --config "$build/CPackConfig.cmake" -B "$work/cpack" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; exit 1; }
mkdir "$work/debs" "$work/bin" "$work/mariadb"
mv "$work/cpack/"*.deb "$work/debs/"
printf '#!/bin/sh\necho "$*" >>%s/systemctl.calls\n' "$work" >"$work/bin/systemctl"
chmod 755 "$work/bin/systemctl"
cp -a /etc/freeradius "$work/etc-freeradius"
# A user with a local password, as the stock configuration checks one.
sed -i '1i alice Cleartext-Password := "Wonder-Land-1"' \
    "$work/etc-freeradius/3.0/mods-config/files/authorize"
install -d -m 755 "$work/usr-local"
install -d -o freerad -g freerad -m 700 "$work/var-log-freeradius"

status=0
unshare --net --pid --fork --mount-proc --propagation private -- \
    "$self" --stage namespaces "$work" || status=$?
[ "$status" = 0 ] && echo "$name: uninstalled as the README says, FreeRADIUS and MariaDB clean;" \
    "the removal scripts remind of what was skipped"
exit "$status"
