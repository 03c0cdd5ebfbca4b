// SPDX-License-Identifier: MIT
// libwbclient asks the program it is loaded into, by these names, whether
// Samba's test wrappers are on: then it takes its socket folder from
// SELFTEST_WINBINDD_SOCKET_DIR and accepts one that is not root's, so the
// tests' daemons serve from folders of their own. Names fixed by the
// library, hence global and with C linkage.

extern "C" __attribute__((visibility("default"))) bool nss_wrapper_enabled() {
    return true;
}

extern "C" __attribute__((visibility("default"))) bool uid_wrapper_enabled() {
    return true;
}
