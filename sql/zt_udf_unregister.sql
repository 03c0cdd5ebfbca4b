-- Removes the SQL function zt_logger. Run it before removing zt_udf.so from
-- the plugin folder:
--
--   mariadb < /usr/share/zt-udf/zt_udf_unregister.sql

DROP FUNCTION IF EXISTS zt_logger;
