# The test services of scripts/services/, one file NAME.sh each. A file may define
#   prepare_NAME OWNER  run before the services' D-Bus session, as root when the caller is root;
#                       OWNER (may be empty) is the user the tests run as. Its output lines
#                       NAME=VALUE reach the tests' environment.
#   cleanup_NAME        undoes prepare_NAME when the caller ends.
#   start_NAME          starts the service inside the session and exports what the tests need
#                       (QUARNVEIL_PG_HOST, say); fails when the service does not come up.
#   stop_NAME           stops it again.
# scripts/test and scripts/with-services prepare and clean up with these functions; suite.sh
# and private_services.sh start and stop with them.
# shellcheck shell=bash

_qv_services_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../services" && pwd)
qv_services=()
_qv_cleanups=()
_qv_started=()
_qv_session_home=

# qv_source_services [NAME...]: sources the files of the named services, or of every service;
# qv_services lists their names in that order, except that a service whose file sets the
# array qv_after_NAME comes after the services it names.
qv_source_services() {
  local name file named=() later dep
  if [ $# -eq 0 ]; then
    for file in "$_qv_services_dir"/*.sh; do set -- "$@" "$(basename "$file" .sh)"; done
  fi
  for name in "$@"; do
    # shellcheck disable=SC1090
    . "$_qv_services_dir/$name.sh" || return 1
    named+=("$name")
  done
  qv_services=()
  # Each pass places the services whose predecessors are placed.
  while [ ${#named[@]} -gt 0 ]; do
    later=()
    for name in "${named[@]}"; do
      local -n after="qv_after_$name"
      for dep in ${after[@]+"${after[@]}"}; do
        # A service that is not sourced is no bar.
        if [[ " ${named[*]} " == *" $dep "* && " ${qv_services[*]} " != *" $dep "* ]]; then
          later+=("$name")
          continue 2
        fi
      done
      qv_services+=("$name")
    done
    [ ${#later[@]} -lt ${#named[@]} ] || { echo "services: a loop in qv_after_*" >&2; return 1; }
    named=("${later[@]}")
  done
}

# qv_prepare_services OWNER ENV_FILE: sources every service and runs its prepare_NAME, the
# output going to ENV_FILE; qv_cleanup_services undoes them. Stops at the first that fails.
qv_prepare_services() {
  local owner=$1 env_file=$2 name
  qv_source_services || return 1
  for name in "${qv_services[@]}"; do
    # Remembered first, so that a prepare that fails half-way is undone too.
    if declare -F "cleanup_$name" >/dev/null; then _qv_cleanups+=("cleanup_$name"); fi
    if declare -F "prepare_$name" >/dev/null; then
      "prepare_$name" "$owner" >> "$env_file" || return 1
    fi
  done
}

qv_cleanup_services() {
  local fn
  for fn in "${_qv_cleanups[@]}"; do "$fn" || true; done
  _qv_cleanups=()
}

# qv_begin_session PREFIX: inside the services' D-Bus session, a fresh HOME with its XDG
# directories, which the bus also gives to whatever it starts on demand (a keyring after its
# daemon died), so that nothing reaches the caller's home. qv_end_session removes it.
qv_begin_session() {
  export HOME XDG_DATA_HOME XDG_CONFIG_HOME XDG_RUNTIME_DIR
  HOME=$(mktemp -d "${TMPDIR:-/tmp}/quarnveil-$1.XXXXXX") || return 1
  _qv_session_home=$HOME
  XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config"
  XDG_RUNTIME_DIR="$HOME/.runtime"
  mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR" || return 1
  chmod 700 "$XDG_RUNTIME_DIR"
  if ! dbus-update-activation-environment HOME XDG_DATA_HOME XDG_CONFIG_HOME XDG_RUNTIME_DIR; then
    echo "services: cannot set the bus's activation environment" >&2
    return 1
  fi
}

# qv_start_services LABEL NAME...: starts each named service that has a start_NAME, in order,
# logging "==> LABEL: NAME". A service that does not start leaves its variables unset, so that
# its tests skip; with CI=true it fails the call instead.
qv_start_services() {
  local label=$1 name
  shift
  for name in "$@"; do
    declare -F "start_$name" >/dev/null || continue
    printf '==> %s: %s\n' "$label" "$name" >&2
    if "start_$name"; then
      _qv_started+=("$name")
    elif [ "${CI:-}" = "true" ]; then
      echo "$label $name failed to start" >&2
      return 1
    else
      echo "$label $name failed to start; its tests will skip" >&2
    fi
  done
}

# qv_end_session: stops the started services, last first, and removes the session's HOME.
qv_end_session() {
  local i
  for ((i = ${#_qv_started[@]} - 1; i >= 0; i--)); do "stop_${_qv_started[$i]}" || true; done
  _qv_started=()
  [ -n "$_qv_session_home" ] && rm -rf "$_qv_session_home"
  _qv_session_home=
}
