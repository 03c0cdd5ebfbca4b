-- SPDX-License-Identifier: MIT
-- Removes the SQL functions zt_logger, zt_logger_reload and
-- zt_logger_status. Run it before removing zt_udf.so from the plugin
-- folder:
--
--   mariadb < /usr/share/zt-udf/zt_udf_unregister.sql

DROP FUNCTION IF EXISTS zt_logger_status;
DROP FUNCTION IF EXISTS zt_logger_reload;
DROP FUNCTION IF EXISTS zt_logger;
