#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian packages from $BUILD_DIR, checks them with lintian,
# installs them on this machine the way an administrator would, checks the
# installed programs, manuals and plug-in (registered from the server's own
# plugin folder in a throwaway MariaDB server), and purges them again.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${BUILD_DIR:-$top/build}" && pwd)
packages=(belquin zt-udf)
export DEBIAN_FRONTEND=noninteractive
source "$top/scripts/lib.sh"
source "$top/tests/support/mariadb-server.sh"

[ "$(id -u)" = 0 ] || skip_or_fail 40-packages "needs root (installs packages)"
for package in "${packages[@]}"; do
    if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q installed; then
        echo "40-packages: package $package is already installed; remove it first" >&2
        exit 1
    fi
done

work=$(mktemp -d /tmp/zt-packages.XXXXXX)
installed=0
clean_up() {
    mariadb_stop
    if [ "$installed" = 1 ]; then
        apt-get purge -y -q "${packages[@]}" >/dev/null
    fi
    rm -rf "$work"
}
trap clean_up EXIT
quietly_log=$work/step.log

# Build, and look at what the packages promise.
quietly cpack --config "$build/CPackConfig.cmake" -B "$work/out"
belquin_deb=$(echo "$work"/out/belquin_*.deb)
zt_udf_deb=$(echo "$work"/out/zt-udf_*.deb)
# Both carry their libraries inside: glibc is all they link. belquin's
# Built-Using names the Debian sources of what it carries; belquind also
# loads libwbclient0 (dlopen) and its postinst runs adduser.
depends=$(dpkg-deb -f "$zt_udf_deb" Depends)
[[ $depends =~ ^libc6(\ \(\>=\ [^\)]*\))?$ ]] || fail "$(basename "$zt_udf_deb") Depends: $depends"
depends=$(dpkg-deb -f "$belquin_deb" Depends)
[[ $depends =~ ^adduser,\ libwbclient0,\ libc6(\ \(\>=\ [^\)]*\))?$ ]] ||
    fail "$(basename "$belquin_deb") Depends: $depends"
# The source version of a binary package: the installed one's, else the one
# apt would install (wolfSSL is built from source, not installed).
source_version() {
    dpkg-query -W -f='${source:Version}' "$1" 2>/dev/null ||
        apt-cache policy "$1" | sed -n 's/^ *Candidate: //p'
}
tls_library=$(sed -n 's/^BELQUIN_TLS_LIBRARY:STRING=//p' "$build/CMakeCache.txt")
case "$tls_library" in
    wolfssl) tls_source="wolfssl (= $(source_version libwolfssl35))" tls_notice=wolfSSL ;;
    openssl) tls_source="openssl (= $(source_version libssl-dev))" tls_notice=OpenSSL ;;
    *) fail "no BELQUIN_TLS_LIBRARY in $build/CMakeCache.txt" ;;
esac
built_using="curl (= $(source_version libcurl4)), cjson (= $(source_version libcjson1))"
built_using+=", $tls_source"
[ "$(dpkg-deb -f "$belquin_deb" Built-Using)" = "$built_using" ] ||
    fail "belquin Built-Using: '$(dpkg-deb -f "$belquin_deb" Built-Using)', expected '$built_using'"
[ "$(dpkg-deb -f "$zt_udf_deb" Suggests)" = mariadb-server ] || fail "zt-udf Suggests"
# Debian's own check: nothing to report, pedantic and informational tags
# (hardening notes among them) included. What is meant is silenced only by
# the packages' overrides, each with its reason (cmake/debian/).
quietly lintian --pedantic --display-info --fail-on error,warning,info,pedantic \
    "$belquin_deb" "$zt_udf_deb"
for deb in "$belquin_deb" "$zt_udf_deb"; do
    dpkg-deb -c "$deb" > "$work/contents"
    grep -q '\./usr/bin/' "$work/contents" || fail "no program in $deb"
    if grep '\./usr/local' "$work/contents"; then fail "$deb owns files under /usr/local"; fi
done

installed=1
quietly apt-get install -y -q --no-install-recommends \
    "$belquin_deb" "$zt_udf_deb"

# The installed programs and manuals.
[ "$(command -v belquin)" = /usr/bin/belquin ] || fail "belquin is not /usr/bin/belquin"
[ "$(belquin --version)" = "belquin 1.0" ] || fail "belquin --version"
ldd /usr/bin/belquin >"$work/ldd"
# (libm is glibc's too: wolfSSL's DH code takes pow and log from it.)
if grep -v -E '^\s*(linux-vdso\.so|libc\.so\.6|libm\.so\.6|/lib64/ld-linux|ld-linux)' "$work/ldd"; then
    fail "the installed belquin loads more than glibc"
fi
# The notices of everything linked into belquin.
copyright=/usr/share/doc/belquin/copyright
for notice in 'Daniel Stenberg' 'Dave Gamble' "$tls_notice"; do
    grep -q "$notice" "$copyright" || fail "$copyright lacks the notice naming $notice"
done
for page in belquin belquind zt-udf-check zt_udf; do
    man -w "$page" >/dev/null || fail "man -w $page"
done
# belquind: its user, its conffile, a unit systemd accepts, and a start
# that stops at the missing API settings of the shipped configuration.
[ "$(belquind --version)" = "belquind 1.0" ] || fail "belquind --version"
getent passwd belquind >/dev/null || fail "the postinst made no user belquind"
dpkg-query -W -f='${Conffiles}' belquin | grep -q ' /etc/belquin/belquind.conf ' ||
    fail "/etc/belquin/belquind.conf is not a conffile"
if command -v systemd-analyze >/dev/null; then
    systemd-analyze verify /lib/systemd/system/belquind.service >"$work/verify" 2>&1 || true
    if grep 'belquind' "$work/verify"; then fail "systemd-analyze verify belquind.service"; fi
fi
if belquind --foreground >"$work/belquind.out" 2>&1; then fail "belquind started without an API"; fi
grep -q '^belquind: no NTLM auth API: set api_host and api_port (/etc/belquin/belquind.conf)$' \
    "$work/belquind.out" || { cat "$work/belquind.out"; fail "belquind's message without an API"; }
zt-udf-check /usr/share/doc/zt-udf/mariadb_zt_udf.example >/dev/null ||
    fail "zt-udf-check rejects the installed example configuration"

# A throwaway server with the host's plugin folder (no --plugin-dir): the
# plug-in must be where the server looks. Its configuration sits in a
# private /usr/local.
plugin_dir=$(mariadbd --no-defaults --verbose --help 2>/dev/null | awk '$1 == "plugin-dir" {print $2}')
[ -f "${plugin_dir%/}/zt_udf.so" ] || fail "zt_udf.so is not in the server's plugin folder $plugin_dir"
mkdir -p "$work/usr_local/zt/var/conf"
echo "type=syslog facility=local5 priority=info host_syslog=ci app_syslog=mariadb version_zt=1.0 host=127.0.0.1 port=5514 namespaces=radius" \
    > "$work/usr_local/zt/var/conf/mariadb_zt_udf"
quietly mariadb_install "$work"
mariadb_start "$work" "$work/mariadbd.sock" "" \
    "$top/tests/support/private-mounts" --usr-local "$work/usr_local" -- || fail "mariadbd did not start"
sql() { mariadb_sql "$@"; }
# The register script twice, as after a reinstall: both runs succeed.
sql < /usr/share/zt-udf/zt_udf_register.sql
sql < /usr/share/zt-udf/zt_udf_register.sql
[ "$(sql -e "SELECT zt_logger('radius', 'user', 'alice')")" = 0 ] || fail "SELECT zt_logger"
# An edit takes effect with a reload: two lines, three namespaces now.
echo "type=syslog facility=local5 priority=info host_syslog=ci app_syslog=mariadb version_zt=1.0 host=127.0.0.1 port=5515 namespaces=radius,dhcp" \
    >> "$work/usr_local/zt/var/conf/mariadb_zt_udf"
[ "$(sql -e "SELECT zt_logger_reload()")" = 3 ] || fail "SELECT zt_logger_reload"
[ "$(sql -e "SELECT zt_logger('radius', 'user', 'alice')")" = 0 ] || fail "SELECT zt_logger after the reload"
sql < /usr/share/zt-udf/zt_udf_unregister.sql
[ "$(sql -e "SELECT COUNT(*) FROM mysql.func WHERE name LIKE 'zt\_logger%'")" = 0 ] ||
    fail "zt_udf_unregister.sql left a function registered"

echo "40-packages: $(basename "$belquin_deb") and $(basename "$zt_udf_deb") pass lintian, install, work and purge"
