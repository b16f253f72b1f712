# PgBouncer (Debian's package, its default settings) in front of the suite's PostgreSQL, on a
# free loopback port: the database qv_transaction with transaction pooling and qv_session with
# session pooling, both the tests' database. The PostgreSQL service starts first (qv_after_*).
# Hands it to the tests as QUARNVEIL_PGBOUNCER_{HOST,PORT,USER,PASSWORD} with
# QUARNVEIL_PGBOUNCER_{TRANSACTION,SESSION}_DATABASE.
# shellcheck shell=bash
# shellcheck disable=SC1091
. "$(dirname "${BASH_SOURCE[0]}")/../lib/test_servers.sh"

qv_after_pgbouncer=(postgres)
_qv_pgb_dir=
_qv_pgb_launcher=

start_pgbouncer() {
  local port attempt as_owner=() pool
  if ! command -v pgbouncer >/dev/null; then
    echo "pgbouncer: no pgbouncer on PATH (Debian's package pgbouncer)" >&2
    return 1
  fi
  if [ -z "${QUARNVEIL_PG_PORT:-}" ]; then
    echo "pgbouncer: the PostgreSQL service is not running" >&2
    return 1
  fi
  _qv_pgb_dir=$(qv_server_dir pgbouncer) || return 1
  # The password as it stands: PgBouncer logs in to the server with it (SCRAM) and checks the
  # clients' MD5 answers against it.
  qv_server_write "$_qv_pgb_dir/userlist.txt" \
    "\"$QUARNVEIL_PG_USER\" \"$QUARNVEIL_PG_PASSWORD\"
" || { _qv_pgb_cleanup; return 1; }
  [ -n "$(qv_server_owner)" ] && as_owner=(runuser -u "$(qv_server_owner)" --)
  for attempt in 1 2 3 4 5; do
    port=$(qv_server_port) || break
    {
      printf '[databases]\n'
      for pool in transaction session; do
        printf 'qv_%s = host=%s port=%s dbname=%s pool_mode=%s\n' "$pool" \
          "$QUARNVEIL_PG_HOST" "$QUARNVEIL_PG_PORT" "$QUARNVEIL_PG_DATABASE" "$pool"
      done
      printf '[pgbouncer]\nlisten_addr = 127.0.0.1\nlisten_port = %s\nunix_socket_dir =\n' "$port"
      printf 'auth_type = md5\nauth_file = %s\n' "$_qv_pgb_dir/userlist.txt"
      printf 'logfile = %s\npidfile = %s\n' "$_qv_pgb_dir/pgbouncer.log" "$_qv_pgb_dir/pgbouncer.pid"
    } > "$_qv_pgb_dir/pgbouncer.ini"
    [ -n "$(qv_server_owner)" ] && chown "$(qv_server_owner)" "$_qv_pgb_dir/pgbouncer.ini"
    (cd / && exec setsid "${as_owner[@]}" pgbouncer "$_qv_pgb_dir/pgbouncer.ini" \
      < /dev/null > "$_qv_pgb_dir/console.log" 2>&1) &
    _qv_pgb_launcher=$!
    if _qv_pgb_wait_listening "$port"; then
      export QUARNVEIL_PGBOUNCER_HOST=127.0.0.1 QUARNVEIL_PGBOUNCER_PORT=$port \
        QUARNVEIL_PGBOUNCER_USER=$QUARNVEIL_PG_USER \
        QUARNVEIL_PGBOUNCER_PASSWORD=$QUARNVEIL_PG_PASSWORD \
        QUARNVEIL_PGBOUNCER_TRANSACTION_DATABASE=qv_transaction \
        QUARNVEIL_PGBOUNCER_SESSION_DATABASE=qv_session
      return 0
    fi
    _qv_pgb_kill
    echo "pgbouncer: could not start on port attempt $attempt; retrying" >&2
  done
  echo "pgbouncer: did not start:" >&2
  tail -n 20 "$_qv_pgb_dir/console.log" "$_qv_pgb_dir/pgbouncer.log" >&2 2>/dev/null
  _qv_pgb_cleanup
  return 1
}

# Waits until the port takes connections; false when PgBouncer ended or 10 s went by.
_qv_pgb_wait_listening() {
  local i
  for ((i = 0; i < 200; i++)); do
    if python3 -c 'import socket, sys
socket.create_connection(("127.0.0.1", int(sys.argv[1])), 1).close()' "$1" 2>/dev/null; then
      return 0
    fi
    kill -0 "$_qv_pgb_launcher" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}

stop_pgbouncer() {
  [ -n "$_qv_pgb_dir" ] || return 0
  _qv_pgb_kill
  _qv_pgb_cleanup
  unset QUARNVEIL_PGBOUNCER_HOST QUARNVEIL_PGBOUNCER_PORT QUARNVEIL_PGBOUNCER_USER \
    QUARNVEIL_PGBOUNCER_PASSWORD QUARNVEIL_PGBOUNCER_TRANSACTION_DATABASE \
    QUARNVEIL_PGBOUNCER_SESSION_DATABASE
}

_qv_pgb_kill() {
  local pid
  pid=$(cat "$_qv_pgb_dir/pgbouncer.pid" 2>/dev/null)
  if [ -n "$pid" ]; then
    kill -TERM "$pid" 2>/dev/null
    qv_server_wait_gone "$pid" 5 || kill -KILL "$pid" 2>/dev/null
  fi
  if [ -n "$_qv_pgb_launcher" ] && kill -0 "$_qv_pgb_launcher" 2>/dev/null; then
    kill -TERM "$_qv_pgb_launcher" 2>/dev/null
    qv_server_wait_gone "$_qv_pgb_launcher" 5 || kill -KILL "$_qv_pgb_launcher" 2>/dev/null
  fi
  _qv_pgb_launcher=
}

_qv_pgb_cleanup() {
  [ -n "$_qv_pgb_dir" ] && rm -rf "$_qv_pgb_dir"
  _qv_pgb_dir=
}
