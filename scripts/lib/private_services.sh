#!/usr/bin/env bash
# private_services.sh COMMAND...: runs one test command against a keyring, a PostgreSQL and a
# MariaDB server of its own, in a D-Bus session of its own, so that it may stop, kill and
# restart them while the rest of the suite goes on with the shared ones. The command reaches
# the controls through QUARNVEIL_SERVER_CONTROL (server_control.sh, which takes a verb) and the
# servers through QUARNVEIL_PG_* and QUARNVEIL_MYSQL_*. Everything is stopped on every way out.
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

export HOME
HOME=$(mktemp -d "${TMPDIR:-/tmp}/quarnveil-private.XXXXXX") || exit 1
services_home=$HOME
export QV_SERVICES_STATE="$HOME/services.state"
started=()
stop_all() {
  local i
  trap - EXIT INT TERM HUP
  # The controls may have restarted a service since: stop the one that runs now.
  [ -f "$QV_SERVICES_STATE" ] && qv_state_load
  for ((i = ${#started[@]} - 1; i >= 0; i--)); do "stop_${started[$i]}" || true; done
  rm -rf "$services_home"
}
trap stop_all EXIT
trap 'exit 130' INT TERM HUP
export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config"
export XDG_RUNTIME_DIR="$HOME/.runtime"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# What the bus starts on demand (a Secret Service again, once its daemon is killed) gets this
# run's home too, never the caller's.
if ! dbus-update-activation-environment HOME XDG_DATA_HOME XDG_CONFIG_HOME XDG_RUNTIME_DIR; then
  echo "private services: cannot set the bus's activation environment" >&2
  exit 1
fi

# shellcheck disable=SC1091
. "$here/lib/server_control.sh"
services=(keyring postgres mariadb)
for name in "${services[@]}"; do
  # shellcheck disable=SC1090
  . "$here/services/$name.sh"
done

for name in "${services[@]}"; do
  printf '==> private service: %s\n' "$name" >&2
  if "start_$name"; then
    started+=("$name")
  elif [ "${CI:-}" = "true" ]; then
    echo "private service $name failed to start" >&2
    exit 1
  else
    echo "private service $name failed to start; its tests will skip" >&2
  fi
done
_qv_keyring_home=$HOME
qv_state_save

export QUARNVEIL_SERVER_CONTROL="$here/lib/server_control.sh"
# In the background, so that a signal to this script ends the command and stops the services
# at once rather than after the command.
"$@" &
command_pid=$!
trap 'kill -TERM "$command_pid" 2>/dev/null; exit 130' INT TERM HUP
wait "$command_pid"
