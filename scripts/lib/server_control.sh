#!/usr/bin/env bash
# server_control.sh VERB: stops, kills or restarts one of the private services of
# private_services.sh, for tests of what the program does when they fail. The verbs:
#     postgres-stop-fast, postgres-stop-immediate, postgres-start,
#     mariadb-kill, mariadb-start,
#     keyring-kill, keyring-restart, keyring-stop, keyring-continue
# It finds the services through the state file QV_SERVICES_STATE and records there what it
# changed, so that the wrapper stops what runs then on the way out. Sourced, it only defines
# the state functions and qv_serve_controls, by which the wrapper hands the verbs to a test. (A killed keyring is not started again: the bus would by then have
# started a locked one of its own on the first request. keyring-restart kills it and starts
# the same keyring again, unlocked, before anything asks for it; keyring-stop stops the
# daemon with SIGSTOP, so that requests wait unanswered until keyring-continue.)
# shellcheck shell=bash

_qv_state_vars=(keyring_pid _qv_keyring_home _qv_pg_dir _qv_pg_port _qv_my_dir _qv_my_port _qv_my_launcher)

# Writes the services' state to QV_SERVICES_STATE.
qv_state_save() {
  local name
  for name in "${_qv_state_vars[@]}"; do
    printf '%s=%q\n' "$name" "${!name:-}"
  done > "$QV_SERVICES_STATE"
}

# Reads it back into global variables.
qv_state_load() {
  local line
  while IFS= read -r line; do
    eval "declare -g $line"
  done < "$QV_SERVICES_STATE"
}

# Sets keyring_pid to the Secret Service that runs now: the one this script started, or one
# that the bus started on demand since.
_qv_keyring_find() {
  local owner
  owner=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null \
    | sed -n 's/^ *uint32 \([0-9]*\)$/\1/p')
  [ -n "$owner" ] && keyring_pid=$owner
  [ -n "$keyring_pid" ] || { echo "server_control: no keyring running" >&2; return 1; }
}

# qv_serve_controls DIR: runs the verbs that a test asks for in DIR, one at a time, until it is
# killed. A request is a file NAME.verb that holds one verb (made whole, by a rename); the answer
# is NAME.done (made whole too), whose first line is the verb's exit status and the rest its
# output. Files rather than a script for the test to run, so that a test that cannot run this
# system's programs (a Windows test under Wine) asks the same way.
qv_serve_controls() {
  local dir=$1 request name verb output status
  while :; do
    for request in "$dir"/*.verb; do
      [ -f "$request" ] || continue
      name=${request%.verb}
      verb=$(cat "$request")
      rm -f "$request"
      output=$(bash "${BASH_SOURCE[0]}" "$verb" 2>&1)
      status=$?
      printf '%s\n%s' "$status" "$output" > "$name.answer" && mv "$name.answer" "$name.done"
    done
    sleep 0.05
  done
}

_qv_control_main() {
  local here
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  if [ -z "${QV_SERVICES_STATE:-}" ] || [ ! -f "$QV_SERVICES_STATE" ]; then
    echo "server_control: no private services (run under private_services.sh)" >&2
    return 2
  fi
  # shellcheck disable=SC1091
  . "$here/services/keyring.sh"
  # shellcheck disable=SC1091
  . "$here/services/postgres.sh"
  # shellcheck disable=SC1091
  . "$here/services/mariadb.sh"
  qv_state_load

  case "${1:-}" in
    postgres-stop-fast) qv_pg_stop fast ;;
    postgres-stop-immediate) qv_pg_stop immediate ;;
    postgres-start) qv_pg_start ;;
    mariadb-kill) qv_mariadb_kill ;;
    mariadb-start) qv_mariadb_start || return 1 ;;
    keyring-kill)
      _qv_keyring_find || return 1
      kill -KILL "$keyring_pid" && qv_server_wait_gone "$keyring_pid" 10 || return 1
      keyring_pid=
      ;;
    keyring-restart)
      # Also after keyring-kill, when the bus may have started a locked daemon of its own.
      if _qv_keyring_find 2>/dev/null; then
        kill -CONT "$keyring_pid"
        kill -KILL "$keyring_pid" && qv_server_wait_gone "$keyring_pid" 10 || return 1
      fi
      keyring_pid=
      # The caller's HOME is a test's own; the keyring lives in the services' home.
      HOME=$_qv_keyring_home start_keyring >/dev/null || return 1
      ;;
    keyring-stop)
      _qv_keyring_find || return 1
      kill -STOP "$keyring_pid" || return 1
      ;;
    keyring-continue)
      _qv_keyring_find || return 1
      kill -CONT "$keyring_pid" || return 1
      ;;
    *)
      echo "server_control: unknown verb '${1:-}'" >&2
      return 2
      ;;
  esac || return 1
  qv_state_save
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -uo pipefail
  _qv_control_main "$@"
  exit $?
fi
