#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A rebuild against an updated bundled library installs over the package
# built before it. In a copy of the tree (with a build-bundled/ of its own):
#   1. the packages are built against an older Debian source of the
#      bundled OpenSSL, as before a security update: the archive still
#      carries the point release's version beside bookworm-security's, and
#      BELQUIN_TLS_SOURCE_VERSION (cmake/bundled-libs.cmake) builds that one;
#   2. they are installed;
#   3. the README's "Upgrading" commands run as written, which build
#      against the installed libssl-dev's version, the newer source;
#   4. the installed belquin is the new build: a higher version, the new
#      source in Built-Using, and /usr/bin/belquin byte for byte the new
#      program. Then the packages are purged.
# Needs root (installs packages) and an older openssl source in apt's lists.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
export DEBIAN_FRONTEND=noninteractive
packages=(belquin zt-udf)
stage=41-package-upgrade
source "$top/scripts/lib.sh"

[ "$(id -u)" = 0 ] || skip_or_fail "$stage" "needs root (installs packages)"
for package in "${packages[@]}"; do
    if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q installed; then
        echo "$stage: package $package is already installed; remove it first" >&2
        exit 1
    fi
done

# The newest openssl source older than the one a plain build takes.
candidate=$(dpkg-query -W -f='${source:Version}' libssl-dev)
older=
for version in $(apt-cache showsrc openssl | sed -n 's/^Version: //p'); do
    if dpkg --compare-versions "$version" lt "$candidate" &&
        { [ -z "$older" ] || dpkg --compare-versions "$version" gt "$older"; }; then
        older=$version
    fi
done
if [ -z "$older" ]; then
    echo "$stage: apt's lists hold no openssl source older than $candidate to build from first" >&2
    exit 1
fi

work=$(mktemp -d /tmp/package-upgrade.XXXXXX)
installed=0
clean_up() {
    if [ "$installed" = 1 ]; then
        apt-get purge -y -q "${packages[@]}" >/dev/null
    fi
    rm -rf "$work"
}
trap clean_up EXIT
quietly_log=$work/step.log

mkdir "$work/src"
tar -C "$top" --exclude='./build*' --exclude=./.git --exclude=./.cache \
    --exclude=node_modules -cf - . | tar -C "$work/src" -xf -
cd "$work/src"

# 1. Built against the older source.
export BELQUIN_TLS_SOURCE_VERSION=$older
quietly cmake -S . -B build-deb -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
quietly cmake --build build-deb -j"$(nproc)"
(cd build-deb && quietly cpack)
unset BELQUIN_TLS_SOURCE_VERSION
old_deb=$(echo build-deb/belquin_*_amd64.deb)
old_version=$(dpkg-deb -f "$old_deb" Version)
[[ $(dpkg-deb -f "$old_deb" Built-Using) == *"openssl (= $older)"* ]] ||
    fail "the first build does not name openssl $older: $(dpkg-deb -f "$old_deb" Built-Using)"

# 2. Installed.
installed=1
quietly apt-get install -y -q --no-install-recommends ./build-deb/belquin_*_amd64.deb \
    ./build-deb/zt-udf_*_amd64.deb
[ "$(dpkg-query -W -f='${Version}' belquin)" = "$old_version" ] || fail "belquin $old_version is not installed"

# 3. The README's upgrade, as written.
awk '
    /<!-- upgrade: begin -->/ { inside = 1; next }
    /<!-- upgrade: end -->/ { inside = 0 }
    inside && /^```sh$/ { block = 1; next }
    block && /^```$/ { block = 0; next }
    block { print }
' "$top/README.md" | sed 's/^apt-get install /apt-get install -y -q /' >"$work/upgrade.sh"
grep -q '^apt-get install -y -q ' "$work/upgrade.sh" || fail "no upgrade commands in README.md"
quietly bash -euo pipefail "$work/upgrade.sh"

# 4. The new build is in place.
new_deb=$(echo build-deb/belquin_*_amd64.deb)
new_version=$(dpkg-deb -f "$new_deb" Version)
dpkg --compare-versions "$new_version" gt "$old_version" ||
    fail "the rebuild's version $new_version is not above $old_version"
[ "$(dpkg-query -W -f='${Version}' belquin)" = "$new_version" ] ||
    fail "installed: belquin $(dpkg-query -W -f='${Version}' belquin), expected $new_version"
[[ $(dpkg-query -W -f='${Built-Using}' belquin) == *"openssl (= $candidate)"* ]] ||
    fail "the installed belquin's Built-Using: $(dpkg-query -W -f='${Built-Using}' belquin)"
dpkg-deb -x "$new_deb" "$work/new"
cmp -s "$work/new/usr/bin/belquin" /usr/bin/belquin || fail "/usr/bin/belquin is not the rebuilt program"
belquin --version >/dev/null || fail "the upgraded belquin does not run"

echo "$stage: belquin $old_version (openssl $older) upgraded to $new_version (openssl $candidate)"
