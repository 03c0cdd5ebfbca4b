-- SPDX-License-Identifier: MIT
-- Registers the SQL functions zt_logger, zt_logger_reload and
-- zt_logger_status from zt_udf.so, which must lie in the server's plugin
-- folder (SELECT @@plugin_dir). Run as a user with the INSERT and DELETE
-- privileges on the mysql database, for example:
--
--   mariadb < /usr/share/zt-udf/zt_udf_register.sql
--
-- The server remembers the functions across restarts. It reads the
-- collectors from /usr/local/zt/var/conf/mariadb_zt_udf when the function
-- is first used; check that file with zt-udf-check before. After later
-- edits, check it again and run SELECT zt_logger_reload(); no restart.
--
-- It can run again at any time: CREATE OR REPLACE drops a function of the
-- same name first. That also mends functions that are still registered
-- while their library was gone (removed, or the package purged) when the
-- server started: the server then logs "Can't open shared library
-- 'zt_udf.so'" and the functions cannot be called; put zt_udf.so back and
-- run this script.
--
-- It is safe to run while zt_udf.so is missing: the client stops at the
-- first statement that fails, and the first one creates zt_logger_status,
-- so a library that cannot be loaded costs at most the status function,
-- never zt_logger or zt_logger_reload. Run it again once the library is
-- back.

CREATE OR REPLACE FUNCTION zt_logger_status RETURNS STRING SONAME 'zt_udf.so';
CREATE OR REPLACE FUNCTION zt_logger RETURNS INTEGER SONAME 'zt_udf.so';
CREATE OR REPLACE FUNCTION zt_logger_reload RETURNS INTEGER SONAME 'zt_udf.so';
