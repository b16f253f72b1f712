# Helpers for the throwaway database servers of scripts/services/: a private directory, a
# free loopback port, a random password, and running the server as an unprivileged user
# (PostgreSQL and MariaDB refuse to run as root).
# shellcheck shell=bash

QV_SERVER_USER=quarnveil-test

# qv_server_owner: the user the server processes run as; empty when that is the caller.
qv_server_owner() {
  if [ "$(id -u)" -eq 0 ]; then printf '%s\n' "$QV_SERVER_USER"; fi
}

# qv_server_run COMMAND...: runs a command as the server's owner, from a directory the owner
# can read (runuser keeps the caller's working directory, often /root).
qv_server_run() {
  local owner
  owner=$(qv_server_owner)
  if [ -n "$owner" ]; then
    (cd / && runuser -u "$owner" -- "$@")
  else
    "$@"
  fi
}

# qv_server_dir PREFIX: makes a private directory for one server and prints its path.
qv_server_dir() {
  local owner dir
  owner=$(qv_server_owner)
  if [ -n "$owner" ] && ! id "$owner" >/dev/null 2>&1; then
    useradd --system --create-home --shell /bin/bash "$owner" || return 1
  fi
  dir=$(mktemp -d "${TMPDIR:-/tmp}/quarnveil-$1.XXXXXX") || return 1
  [ -n "$owner" ] && chown "$owner" "$dir"
  printf '%s\n' "$dir"
}

# qv_server_port: a loopback TCP port that is free now. Another process may still take it
# before the server binds it, so callers retry with a new port when the server cannot start.
qv_server_port() {
  python3 -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])'
}

# qv_server_password: a fresh random password (hex, so it needs no quoting in SQL).
qv_server_password() {
  od -An -tx1 -N18 /dev/urandom | tr -d ' \n'
}

# qv_server_write FILE OWNER-ONLY-CONTENT: writes a file readable by the server's owner only.
qv_server_write() {
  local file=$1 owner
  owner=$(qv_server_owner)
  (umask 077 && printf '%s' "$2" > "$file") || return 1
  [ -n "$owner" ] && chown "$owner" "$file"
  return 0
}

# qv_server_wait_gone PID SECONDS: waits until a process has ended; false when it has not.
qv_server_wait_gone() {
  local i
  for ((i = 0; i < $2 * 20; i++)); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.05
  done
  return 1
}

# qv_server_certificate DIR: a throwaway self-signed TLS certificate for 127.0.0.1 and
# localhost, DIR/server.crt, and its key, DIR/server.key, readable by the server's owner only.
# Made fresh for each run: no key is ever kept.
qv_server_certificate() {
  local dir=$1 owner
  owner=$(qv_server_owner)
  if ! (umask 077 && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 \
    -addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout "$dir/server.key" \
    -out "$dir/server.crt" > "$dir/openssl.log" 2>&1); then
    echo "certificate: openssl could not make a certificate:" >&2
    cat "$dir/openssl.log" >&2
    return 1
  fi
  chmod 644 "$dir/server.crt"
  [ -n "$owner" ] && chown "$owner" "$dir/server.key" "$dir/server.crt"
  return 0
}
