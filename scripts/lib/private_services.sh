#!/usr/bin/env bash
# private_services.sh COMMAND...: runs one test command against a keyring, a PostgreSQL and a
# MariaDB server of its own, in a D-Bus session of its own, so that it may stop, kill and
# restart them while the rest of the suite goes on with the shared ones. The command reaches
# the controls (the verbs of server_control.sh) through the folder QUARNVEIL_SERVER_CONTROL, in
# which it asks for a verb and finds the answer (qv_serve_controls), and the servers through
# QUARNVEIL_PG_* and QUARNVEIL_MYSQL_*. Everything is stopped on every way out.
# A service that does not start leaves its variables unset, so that its tests skip, or fails
# the run with CI=true.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Always a bus of its own: the activation environment set below must not reach the caller's.
if [ -z "${QV_PRIVATE_SERVICES_BUS:-}" ]; then
  QV_PRIVATE_SERVICES_BUS=1 exec dbus-run-session -- bash "${BASH_SOURCE[0]}" "$@"
fi
unset QV_PRIVATE_SERVICES_BUS

# Never the suite's shared services: only what starts below.
unset QUARNVEIL_TEST_KEYRING QUARNVEIL_PG_HOST QUARNVEIL_PG_PORT QUARNVEIL_PG_USER \
  QUARNVEIL_PG_PASSWORD QUARNVEIL_PG_DATABASE QUARNVEIL_MYSQL_HOST QUARNVEIL_MYSQL_PORT \
  QUARNVEIL_MYSQL_USER QUARNVEIL_MYSQL_PASSWORD QUARNVEIL_MYSQL_DATABASE

# shellcheck disable=SC1091
. "$here/lib/services.sh"
# shellcheck disable=SC1091
. "$here/lib/server_control.sh"
export QV_SERVICES_STATE=
controls_pid=
stop_all() {
  trap - EXIT INT TERM HUP
  if [ -n "$controls_pid" ]; then
    kill "$controls_pid" 2>/dev/null
    wait "$controls_pid" 2>/dev/null
  fi
  # The controls may have restarted a service since: stop the one that runs now.
  [ -f "$QV_SERVICES_STATE" ] && qv_state_load
  qv_end_session
}
trap stop_all EXIT
trap 'exit 130' INT TERM HUP
qv_begin_session private || exit 1
QV_SERVICES_STATE="$HOME/services.state"

qv_source_services keyring postgres mariadb || exit 1
qv_start_services "private service" "${qv_services[@]}" || exit 1
# keyring-restart starts the keyring again in this home, not in a test's own.
_qv_keyring_home=$HOME
qv_state_save

export QUARNVEIL_SERVER_CONTROL="$HOME/controls"
mkdir -p "$QUARNVEIL_SERVER_CONTROL" || exit 1
qv_serve_controls "$QUARNVEIL_SERVER_CONTROL" &
controls_pid=$!
# In the background, so that a signal to this script ends the command and stops the services
# at once rather than after the command.
"$@" &
command_pid=$!
trap 'kill -TERM "$command_pid" 2>/dev/null; exit 130' INT TERM HUP
wait "$command_pid"
