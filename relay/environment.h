// SPDX-License-Identifier: MIT
// The environment a run honours: the proxy settings and the time zone,
// nothing else. The libraries under belquin read more variables than that,
// and some of them would make a run write the TLS session's secrets to a
// file (SSLKEYLOGFILE), load code (OPENSSL_CONF, OPENSSL_MODULES,
// OPENSSL_ENGINES) or change how the command line is read
// (POSIXLY_CORRECT): a wrapper script or service manager that sets them by
// accident would weaken every login.
#pragma once

namespace belquin {

// Points environ at the honoured entries of the process's environment (the
// first of each name), dropping the rest. Call it first thing in main,
// before any library reads a variable. It allocates nothing: the entries
// stay where they are, in the memory the kernel gave the process.
void keep_only_honoured_environment();

}  // namespace belquin
