# A throwaway MariaDB server with TLS: a fresh data directory in a temporary directory, a
# certificate made at start, listening on a free loopback port and refusing every connection
# without TLS (require_secure_transport), with a login user (random password per run) that owns
# the tests' database. Hands it to the tests as QUARNVEIL_MYSQL_{HOST,PORT,USER,PASSWORD,
# DATABASE}; QUARNVEIL_MYSQL_SOCKET is its local socket, where the user has no account.
# shellcheck shell=bash
# shellcheck disable=SC1091
. "$(dirname "${BASH_SOURCE[0]}")/../lib/mariadb_server.sh"

_qv_my_dir=
_qv_my_launcher=
_qv_my_port=

start_mariadb() {
  local password tls
  _qv_my_dir=$(qv_server_dir mariadb) || return 1
  password=$(qv_server_password)
  if ! qv_mariadb_install "$_qv_my_dir" || ! qv_server_certificate "$_qv_my_dir"; then
    _qv_my_cleanup
    return 1
  fi
  mapfile -t tls < <(_qv_my_tls_options)
  # The wait's client asks for TLS, which the server requires; it checks no certificate.
  if ! qv_mariadb_start_fresh "$_qv_my_dir" "CREATE DATABASE IF NOT EXISTS quarnveil_test
  CHARACTER SET utf8mb4;
CREATE USER IF NOT EXISTS 'quarnveil_test'@'127.0.0.1' IDENTIFIED BY '$password';
GRANT ALL ON quarnveil_test.* TO 'quarnveil_test'@'127.0.0.1';
" "[client]
user=quarnveil_test
password=$password
host=127.0.0.1
port=PORT
database=quarnveil_test
ssl
" "${tls[@]}"; then
    _qv_my_cleanup
    return 1
  fi
  _qv_my_port=$qv_mariadb_port
  _qv_my_launcher=$qv_mariadb_launcher
  export QUARNVEIL_MYSQL_HOST=127.0.0.1 QUARNVEIL_MYSQL_PORT=$_qv_my_port \
    QUARNVEIL_MYSQL_USER=quarnveil_test QUARNVEIL_MYSQL_PASSWORD=$password \
    QUARNVEIL_MYSQL_DATABASE=quarnveil_test QUARNVEIL_MYSQL_SOCKET=$_qv_my_dir/socket
}

_qv_my_tls_options() {
  printf '%s\n' --ssl-cert="$_qv_my_dir/server.crt" --ssl-key="$_qv_my_dir/server.key" \
    --require-secure-transport=ON
}

# For fault tests: qv_mariadb_kill ends the running server with SIGKILL, as a crash would;
# qv_mariadb_start brings it back on the same port, with the same data.
qv_mariadb_kill() {
  local pid
  [ -n "$_qv_my_dir" ] || return 1
  pid=$(cat "$_qv_my_dir/mariadbd.pid" 2>/dev/null)
  [ -n "$pid" ] || { echo "mariadb: no server running" >&2; return 1; }
  kill -KILL "$pid" && qv_server_wait_gone "$pid" 10 || return 1
  # Whatever started it ends with it.
  _qv_my_launcher=
  rm -f "$_qv_my_dir/mariadbd.pid"
}

qv_mariadb_start() {
  local tls
  [ -n "$_qv_my_dir" ] && [ -n "$_qv_my_port" ] || return 1
  mapfile -t tls < <(_qv_my_tls_options)
  qv_mariadb_launch "$_qv_my_dir" "$_qv_my_port" "${tls[@]}"
  _qv_my_launcher=$qv_mariadb_launcher
  qv_mariadb_wait_ready "$_qv_my_dir" "$_qv_my_launcher" \
    || { tail -n 20 "$_qv_my_dir/error.log" >&2; return 1; }
}

stop_mariadb() {
  [ -n "$_qv_my_dir" ] || return 0
  qv_mariadb_stop "$_qv_my_dir" "$_qv_my_launcher"
  _qv_my_launcher=
  _qv_my_cleanup
  unset QUARNVEIL_MYSQL_HOST QUARNVEIL_MYSQL_PORT QUARNVEIL_MYSQL_USER \
    QUARNVEIL_MYSQL_PASSWORD QUARNVEIL_MYSQL_DATABASE QUARNVEIL_MYSQL_SOCKET
}

_qv_my_cleanup() {
  [ -n "$_qv_my_dir" ] && rm -rf "$_qv_my_dir"
  _qv_my_dir=
  _qv_my_port=
}
