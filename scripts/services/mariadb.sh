# A throwaway MariaDB server: a fresh data directory in a temporary directory, listening on a
# free loopback port, with a login user (random password per run) that owns the tests'
# database. Hands it to the tests as QUARNVEIL_MYSQL_{HOST,PORT,USER,PASSWORD,DATABASE}.
# shellcheck shell=bash
# shellcheck disable=SC1091
. "$(dirname "${BASH_SOURCE[0]}")/../lib/test_servers.sh"

_qv_my_dir=
_qv_my_launcher=
_qv_my_port=

start_mariadb() {
  local password port attempt ready
  _qv_my_dir=$(qv_server_dir mariadb) || return 1
  password=$(qv_server_password)
  if ! qv_server_run mariadb-install-db --no-defaults --datadir="$_qv_my_dir/data" \
    --skip-test-db --auth-root-authentication-method=socket --skip-name-resolve \
    > "$_qv_my_dir/install.log" 2>&1; then
    echo "mariadb: mariadb-install-db failed:" >&2
    tail -n 20 "$_qv_my_dir/install.log" >&2
    _qv_my_cleanup
    return 1
  fi
  # The server runs this as it starts (again after a start that lost its port, hence IF NOT
  # EXISTS); the file goes as soon as the server is up.
  qv_server_write "$_qv_my_dir/init.sql" "CREATE DATABASE IF NOT EXISTS quarnveil_test
  CHARACTER SET utf8mb4;
CREATE USER IF NOT EXISTS 'quarnveil_test'@'127.0.0.1' IDENTIFIED BY '$password';
GRANT ALL ON quarnveil_test.* TO 'quarnveil_test'@'127.0.0.1';
" || { _qv_my_cleanup; return 1; }
  ready=
  for attempt in 1 2 3 4 5; do
    port=$(qv_server_port) || break
    qv_server_write "$_qv_my_dir/client.cnf" "[client]
user=quarnveil_test
password=$password
host=127.0.0.1
port=$port
" || break
    _qv_my_launch "$port" --init-file="$_qv_my_dir/init.sql"
    _qv_my_wait_ready && ready=1 && break
    _qv_my_kill
    echo "mariadb: could not start on port attempt $attempt; retrying" >&2
  done
  rm -f "$_qv_my_dir/init.sql"
  if [ -z "$ready" ]; then
    echo "mariadb: the server did not start:" >&2
    tail -n 20 "$_qv_my_dir/error.log" >&2
    _qv_my_cleanup
    return 1
  fi
  _qv_my_port=$port
  export QUARNVEIL_MYSQL_HOST=127.0.0.1 QUARNVEIL_MYSQL_PORT=$port \
    QUARNVEIL_MYSQL_USER=quarnveil_test QUARNVEIL_MYSQL_PASSWORD=$password \
    QUARNVEIL_MYSQL_DATABASE=quarnveil_test
}

# _qv_my_launch PORT [OPTION...]: starts the server in the background on the port.
_qv_my_launch() {
  local port=$1 as_owner=()
  shift
  [ -n "$(qv_server_owner)" ] && as_owner=(runuser -u "$(qv_server_owner)" --)
  # local-infile stays on at the server, so that the client's refusal is what the tests see.
  # setsid keeps the terminal's Ctrl-C away: the suite's exit trap stops the server.
  (cd / && exec setsid "${as_owner[@]}" mariadbd --no-defaults --datadir="$_qv_my_dir/data" \
    --socket="$_qv_my_dir/socket" --port="$port" --bind-address=127.0.0.1 --skip-name-resolve \
    --pid-file="$_qv_my_dir/mariadbd.pid" --log-error="$_qv_my_dir/error.log" \
    --tmpdir="$_qv_my_dir" "$@" \
    --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci --local-infile=1 \
    --innodb-buffer-pool-size=32M --innodb-flush-log-at-trx-commit=0 --innodb-doublewrite=0 \
    < /dev/null > "$_qv_my_dir/console.log" 2>&1) &
  _qv_my_launcher=$!
}

# Waits until the test user can log in; false when the server ended or 30 s went by.
_qv_my_wait_ready() {
  local i
  for ((i = 0; i < 600; i++)); do
    if mariadb --defaults-file="$_qv_my_dir/client.cnf" -e 'SELECT 1' quarnveil_test \
      >/dev/null 2>&1; then
      return 0
    fi
    kill -0 "$_qv_my_launcher" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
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
  [ -n "$_qv_my_dir" ] && [ -n "$_qv_my_port" ] || return 1
  _qv_my_launch "$_qv_my_port"
  _qv_my_wait_ready || { tail -n 20 "$_qv_my_dir/error.log" >&2; return 1; }
}

stop_mariadb() {
  [ -n "$_qv_my_dir" ] || return 0
  _qv_my_kill
  _qv_my_cleanup
  unset QUARNVEIL_MYSQL_HOST QUARNVEIL_MYSQL_PORT QUARNVEIL_MYSQL_USER \
    QUARNVEIL_MYSQL_PASSWORD QUARNVEIL_MYSQL_DATABASE
}

# Ends the server of the current attempt, cleanly when it answers SIGTERM in time.
_qv_my_kill() {
  local pid
  pid=$(cat "$_qv_my_dir/mariadbd.pid" 2>/dev/null)
  if [ -n "$pid" ]; then
    kill -TERM "$pid" 2>/dev/null
    if ! qv_server_wait_gone "$pid" 20; then
      kill -KILL "$pid" 2>/dev/null
      qv_server_wait_gone "$pid" 5
    fi
  fi
  # A server that has not written its pid file yet goes with the process that started it.
  if [ -n "$_qv_my_launcher" ] && kill -0 "$_qv_my_launcher" 2>/dev/null; then
    kill -TERM "$_qv_my_launcher" 2>/dev/null
    qv_server_wait_gone "$_qv_my_launcher" 5
  fi
  _qv_my_launcher=
  rm -f "$_qv_my_dir/mariadbd.pid"
  return 0
}

_qv_my_cleanup() {
  [ -n "$_qv_my_dir" ] && rm -rf "$_qv_my_dir"
  _qv_my_dir=
  _qv_my_port=
}
