# A second throwaway MariaDB server, without TLS, as many are run: the logins that need no TLS
# (mysql_native_password, client_ed25519) are tried there. Its users share the password and
# database of one run: QUARNVEIL_MYSQL_PLAIN_{HOST,PORT,USER,PASSWORD,DATABASE} for
# mysql_native_password, QUARNVEIL_MYSQL_PLAIN_ED25519_USER for an account with client_ed25519.
# shellcheck shell=bash
# shellcheck disable=SC1091
. "$(dirname "${BASH_SOURCE[0]}")/../lib/mariadb_server.sh"

_qv_myp_dir=
_qv_myp_launcher=

start_mariadb_plain() {
  local password
  _qv_myp_dir=$(qv_server_dir mariadb-plain) || return 1
  password=$(qv_server_password)
  qv_mariadb_install "$_qv_myp_dir" || { _qv_myp_cleanup; return 1; }
  # The ed25519 plugin is loaded for this run only (plugin-load-add), so that a start that
  # runs the statements again finds nothing installed twice.
  if ! qv_mariadb_start_fresh "$_qv_myp_dir" "CREATE DATABASE IF NOT EXISTS quarnveil_test
  CHARACTER SET utf8mb4;
CREATE USER IF NOT EXISTS 'quarnveil_test'@'127.0.0.1'
  IDENTIFIED VIA mysql_native_password USING PASSWORD('$password');
CREATE USER IF NOT EXISTS 'quarnveil_ed25519'@'127.0.0.1'
  IDENTIFIED VIA ed25519 USING PASSWORD('$password');
GRANT ALL ON quarnveil_test.* TO 'quarnveil_test'@'127.0.0.1';
GRANT ALL ON quarnveil_test.* TO 'quarnveil_ed25519'@'127.0.0.1';
" "[client]
user=quarnveil_test
password=$password
host=127.0.0.1
port=PORT
database=quarnveil_test
" --skip-ssl --plugin-load-add=auth_ed25519; then
    _qv_myp_cleanup
    return 1
  fi
  _qv_myp_launcher=$qv_mariadb_launcher
  export QUARNVEIL_MYSQL_PLAIN_HOST=127.0.0.1 QUARNVEIL_MYSQL_PLAIN_PORT=$qv_mariadb_port \
    QUARNVEIL_MYSQL_PLAIN_USER=quarnveil_test QUARNVEIL_MYSQL_PLAIN_PASSWORD=$password \
    QUARNVEIL_MYSQL_PLAIN_DATABASE=quarnveil_test \
    QUARNVEIL_MYSQL_PLAIN_ED25519_USER=quarnveil_ed25519
}

stop_mariadb_plain() {
  [ -n "$_qv_myp_dir" ] || return 0
  qv_mariadb_stop "$_qv_myp_dir" "$_qv_myp_launcher"
  _qv_myp_launcher=
  _qv_myp_cleanup
  unset QUARNVEIL_MYSQL_PLAIN_HOST QUARNVEIL_MYSQL_PLAIN_PORT QUARNVEIL_MYSQL_PLAIN_USER \
    QUARNVEIL_MYSQL_PLAIN_PASSWORD QUARNVEIL_MYSQL_PLAIN_DATABASE \
    QUARNVEIL_MYSQL_PLAIN_ED25519_USER
}

_qv_myp_cleanup() {
  [ -n "$_qv_myp_dir" ] && rm -rf "$_qv_myp_dir"
  _qv_myp_dir=
}
