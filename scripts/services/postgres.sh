# A throwaway PostgreSQL server: a fresh cluster in a temporary directory, listening on a free
# loopback port, with a login role (random password per run) that owns the tests' database.
# Hands it to the tests as QUARNVEIL_PG_{HOST,PORT,USER,PASSWORD,DATABASE}.
# shellcheck shell=bash
# shellcheck disable=SC1091
. "$(dirname "${BASH_SOURCE[0]}")/../lib/test_servers.sh"

# qv_pg_find_bin: the directory of the server's programs (initdb, pg_ctl and psql side by
# side): the one that an initdb on PATH comes from, else the newest
# /usr/lib/postgresql/VERSION/bin (Debian keeps them off PATH). QV_PG_BIN, when set, names it
# instead.
qv_pg_find_bin() {
  local initdb dir
  initdb=$(command -v initdb) && initdb=$(readlink -f "$initdb")
  for dir in ${initdb:+"$(dirname "$initdb")"} \
    $(printf '%s\n' /usr/lib/postgresql/*/bin | sort -V -r); do
    if [ -x "$dir/initdb" ] && [ -x "$dir/pg_ctl" ] && [ -x "$dir/psql" ]; then
      printf '%s\n' "$dir"
      return 0
    fi
  done
  return 1
}

QV_PG_BIN=${QV_PG_BIN:-$(qv_pg_find_bin || true)}
_qv_pg_dir=
_qv_pg_port=

start_postgres() {
  local password port attempt
  if [ ! -x "$QV_PG_BIN/initdb" ]; then
    echo "postgres: no PostgreSQL server found (initdb on PATH or in" \
      "/usr/lib/postgresql/*/bin); set QV_PG_BIN to the directory of its programs" >&2
    return 1
  fi
  _qv_pg_dir=$(qv_server_dir pg) || return 1
  password=$(qv_server_password)
  mkdir -p "$_qv_pg_dir/socket"
  [ -n "$(qv_server_owner)" ] && chown "$(qv_server_owner)" "$_qv_pg_dir/socket"
  # The bootstrap superuser is reachable only through the socket in the private directory;
  # over TCP every login needs its password.
  if ! qv_server_run "$QV_PG_BIN/initdb" -D "$_qv_pg_dir/data" -U postgres --auth-local=trust \
    --auth-host=scram-sha-256 -E UTF8 --no-locale --no-sync --no-instructions \
    > "$_qv_pg_dir/initdb.log" 2>&1; then
    echo "postgres: initdb failed:" >&2
    cat "$_qv_pg_dir/initdb.log" >&2
    _qv_pg_cleanup
    return 1
  fi
  for attempt in 1 2 3 4 5; do
    port=$(qv_server_port) || break
    if _qv_pg_ctl_start "$port"; then
      break
    fi
    port=
    echo "postgres: could not start on port attempt $attempt; retrying" >&2
  done
  if [ -z "$port" ]; then
    echo "postgres: the server did not start:" >&2
    tail -n 20 "$_qv_pg_dir/server.log" >&2
    _qv_pg_cleanup
    return 1
  fi
  # The password travels on standard input, never on a command line.
  # The database's defaults differ from what the client asks for (UTF-8, ISO dates), so
  # that the tests see the client's own settings at work.
  if ! printf "CREATE ROLE quarnveil_test LOGIN PASSWORD '%s';
CREATE DATABASE quarnveil_test OWNER quarnveil_test ENCODING 'UTF8';
ALTER DATABASE quarnveil_test SET client_encoding = 'LATIN1';
ALTER DATABASE quarnveil_test SET DateStyle = 'SQL, DMY';
" "$password" | qv_server_run "$QV_PG_BIN/psql" -X -q -v ON_ERROR_STOP=1 \
    -h "$_qv_pg_dir/socket" -p "$port" -U postgres -d postgres >/dev/null; then
    echo "postgres: could not create the test role and database" >&2
    stop_postgres
    return 1
  fi
  _qv_pg_port=$port
  export QUARNVEIL_PG_HOST=127.0.0.1 QUARNVEIL_PG_PORT=$port QUARNVEIL_PG_USER=quarnveil_test \
    QUARNVEIL_PG_PASSWORD=$password QUARNVEIL_PG_DATABASE=quarnveil_test
}

# Durability means nothing for a server that is deleted after the run.
_qv_pg_ctl_start() {
  qv_server_run "$QV_PG_BIN/pg_ctl" -D "$_qv_pg_dir/data" -l "$_qv_pg_dir/server.log" -w -s \
    -t 30 -o "-c listen_addresses=127.0.0.1 -p $1 -k '$_qv_pg_dir/socket' -c fsync=off \
-c synchronous_commit=off -c full_page_writes=off" start >/dev/null 2>&1
}

# For fault tests: qv_pg_stop fast|immediate stops the running server with that shutdown
# mode; qv_pg_start brings it back on the same port, with the same data.
qv_pg_stop() {
  [ -n "$_qv_pg_dir" ] || return 1
  case "$1" in fast | immediate) ;; *) echo "postgres: no shutdown mode $1" >&2; return 1 ;; esac
  qv_server_run "$QV_PG_BIN/pg_ctl" -D "$_qv_pg_dir/data" -m "$1" -w -s -t 30 stop >/dev/null
}

qv_pg_start() {
  [ -n "$_qv_pg_dir" ] && [ -n "$_qv_pg_port" ] || return 1
  _qv_pg_ctl_start "$_qv_pg_port" || { tail -n 20 "$_qv_pg_dir/server.log" >&2; return 1; }
}

stop_postgres() {
  [ -n "$_qv_pg_dir" ] || return 0
  if [ -f "$_qv_pg_dir/data/postmaster.pid" ]; then
    local pid
    pid=$(head -n 1 "$_qv_pg_dir/data/postmaster.pid")
    # The data goes with the directory, so there is nothing to write back on the way out.
    qv_server_run "$QV_PG_BIN/pg_ctl" -D "$_qv_pg_dir/data" -m immediate -w -s -t 20 stop \
      >/dev/null 2>&1 || true
    if [ -n "$pid" ] && ! qv_server_wait_gone "$pid" 5; then
      kill -KILL "$pid" 2>/dev/null || true
      qv_server_wait_gone "$pid" 5 || true
    fi
  fi
  _qv_pg_cleanup
  unset QUARNVEIL_PG_HOST QUARNVEIL_PG_PORT QUARNVEIL_PG_USER QUARNVEIL_PG_PASSWORD \
    QUARNVEIL_PG_DATABASE
}

_qv_pg_cleanup() {
  [ -n "$_qv_pg_dir" ] && rm -rf "$_qv_pg_dir"
  _qv_pg_dir=
  _qv_pg_port=
}
