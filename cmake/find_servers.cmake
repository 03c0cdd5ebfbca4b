# SPDX-License-Identifier: MIT
# The servers the tests and benchmarks run, found once. A server that is
# missing keeps its usual Debian path: the test that needs it says so, and
# skips on a developer's machine or fails under CI.
#
# BELQUIN_SERVER_DEFINITIONS holds them as compile definitions; the
# test-support library passes them on to every target that links it.
find_program(MARIADBD_PROGRAM NAMES mariadbd mysqld HINTS /usr/sbin /usr/libexec)
find_program(MARIADB_INSTALL_DB_PROGRAM NAMES mariadb-install-db mysql_install_db
  HINTS /usr/bin /usr/scripts)
find_program(RSYSLOGD_PROGRAM rsyslogd HINTS /usr/sbin)
find_program(NODE_PROGRAM NAMES node nodejs)

if(NOT MARIADBD_PROGRAM)
  set(MARIADBD_PROGRAM /usr/sbin/mariadbd)
endif()
if(NOT MARIADB_INSTALL_DB_PROGRAM)
  set(MARIADB_INSTALL_DB_PROGRAM /usr/bin/mariadb-install-db)
endif()
if(NOT RSYSLOGD_PROGRAM)
  set(RSYSLOGD_PROGRAM /usr/sbin/rsyslogd)
endif()
if(NOT NODE_PROGRAM)
  set(NODE_PROGRAM /usr/bin/node)
endif()

set(BELQUIN_SERVER_DEFINITIONS
  MARIADBD_PROGRAM="${MARIADBD_PROGRAM}"
  MARIADB_INSTALL_DB_PROGRAM="${MARIADB_INSTALL_DB_PROGRAM}"
  RSYSLOGD_PROGRAM="${RSYSLOGD_PROGRAM}"
  NODE_PROGRAM="${NODE_PROGRAM}")
