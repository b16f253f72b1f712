# Shared by the MariaDB test services (scripts/services/mariadb.sh, mariadb_plain.sh): a fresh
# data directory, a server on a free loopback port in the background, the wait until the test
# user can log in, and stopping it again.
# shellcheck shell=bash
# shellcheck disable=SC1091
. "$(dirname "${BASH_SOURCE[0]}")/test_servers.sh"

# What the last qv_mariadb_launch or qv_mariadb_start_fresh started: the process that runs the
# server (until its pid file exists) and its port.
qv_mariadb_launcher=
qv_mariadb_port=

# qv_mariadb_install DIR: a fresh data directory in DIR/data; false (with the log) on failure.
qv_mariadb_install() {
  local dir=$1
  if ! qv_server_run mariadb-install-db --no-defaults --datadir="$dir/data" \
    --skip-test-db --auth-root-authentication-method=socket --skip-name-resolve \
    > "$dir/install.log" 2>&1; then
    echo "mariadb: mariadb-install-db failed:" >&2
    tail -n 20 "$dir/install.log" >&2
    return 1
  fi
}

# qv_mariadb_launch DIR PORT [OPTION...]: starts the server of DIR in the background on the port.
qv_mariadb_launch() {
  local dir=$1 port=$2 as_owner=()
  shift 2
  [ -n "$(qv_server_owner)" ] && as_owner=(runuser -u "$(qv_server_owner)" --)
  # local-infile stays on at the server, so that the client's refusal is what the tests see.
  # setsid keeps the terminal's Ctrl-C away: the suite's exit trap stops the server.
  (cd / && exec setsid "${as_owner[@]}" mariadbd --no-defaults --datadir="$dir/data" \
    --socket="$dir/socket" --port="$port" --bind-address=127.0.0.1 --skip-name-resolve \
    --pid-file="$dir/mariadbd.pid" --log-error="$dir/error.log" \
    --tmpdir="$dir" "$@" \
    --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci --local-infile=1 \
    --innodb-buffer-pool-size=32M --innodb-flush-log-at-trx-commit=0 --innodb-doublewrite=0 \
    < /dev/null > "$dir/console.log" 2>&1) &
  qv_mariadb_launcher=$!
}

# qv_mariadb_wait_ready DIR LAUNCHER: waits until the user of DIR/client.cnf can log in; false
# when the server ended or 30 s went by.
qv_mariadb_wait_ready() {
  local dir=$1 launcher=$2 i
  for ((i = 0; i < 600; i++)); do
    if mariadb --defaults-file="$dir/client.cnf" -e 'SELECT 1' >/dev/null 2>&1; then
      return 0
    fi
    kill -0 "$launcher" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}

# qv_mariadb_start_fresh DIR INIT_SQL CLIENT_CNF [OPTION...]: starts the server of DIR on a free
# port, running INIT_SQL as it starts (again after a start that lost its port, so the
# statements must be repeatable). CLIENT_CNF is the [client] section for the wait, with PORT
# where the port goes. Sets qv_mariadb_port and qv_mariadb_launcher; false when it did not
# start.
qv_mariadb_start_fresh() {
  local dir=$1 init=$2 client=$3 port attempt
  shift 3
  qv_server_write "$dir/init.sql" "$init" || return 1
  for attempt in 1 2 3 4 5; do
    port=$(qv_server_port) || break
    qv_server_write "$dir/client.cnf" "${client//PORT/$port}" || break
    qv_mariadb_launch "$dir" "$port" --init-file="$dir/init.sql" "$@"
    if qv_mariadb_wait_ready "$dir" "$qv_mariadb_launcher"; then
      rm -f "$dir/init.sql"
      qv_mariadb_port=$port
      return 0
    fi
    qv_mariadb_stop "$dir" "$qv_mariadb_launcher"
    echo "mariadb: could not start on port attempt $attempt; retrying" >&2
  done
  rm -f "$dir/init.sql"
  echo "mariadb: the server did not start:" >&2
  tail -n 20 "$dir/error.log" >&2
  return 1
}

# qv_mariadb_stop DIR [LAUNCHER]: ends the server of DIR, cleanly when it answers SIGTERM in
# time; a server that has not written its pid file yet goes with the process that started it.
qv_mariadb_stop() {
  local dir=$1 launcher=${2:-} pid
  pid=$(cat "$dir/mariadbd.pid" 2>/dev/null)
  if [ -n "$pid" ]; then
    kill -TERM "$pid" 2>/dev/null
    if ! qv_server_wait_gone "$pid" 20; then
      kill -KILL "$pid" 2>/dev/null
      qv_server_wait_gone "$pid" 5
    fi
  fi
  if [ -n "$launcher" ] && kill -0 "$launcher" 2>/dev/null; then
    kill -TERM "$launcher" 2>/dev/null
    qv_server_wait_gone "$launcher" 5
  fi
  rm -f "$dir/mariadbd.pid"
  return 0
}
