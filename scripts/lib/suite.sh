#!/usr/bin/env bash
# suite.sh BUILD...: inside a fresh D-Bus session, starts every service of services/ with a
# throwaway HOME, runs ctest on each build, and stops the services on every way out.
# suite.sh --run COMMAND...: the same services, around one command instead of ctest.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

export HOME
HOME=$(mktemp -d "${TMPDIR:-/tmp}/quarnveil-suite.XXXXXX")
export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config"
export XDG_RUNTIME_DIR="$HOME/.runtime"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# Whatever the bus starts on demand (a keyring after its daemon died) gets this throwaway
# home too, never the caller's.
dbus-update-activation-environment HOME XDG_DATA_HOME XDG_CONFIG_HOME XDG_RUNTIME_DIR \
  2>/dev/null || true
# shellcheck disable=SC1090
[ -n "${QV_ENV_FILE:-}" ] && [ -f "$QV_ENV_FILE" ] && set -a && . "$QV_ENV_FILE" && set +a

started=()
stop_all() {
  local i
  for ((i = ${#started[@]} - 1; i >= 0; i--)); do "stop_${started[$i]}" || true; done
  rm -rf "$HOME"
}
trap stop_all EXIT
trap 'exit 130' INT TERM

for svc in "$here"/services/*.sh; do
  name=$(basename "$svc" .sh)
  # shellcheck disable=SC1090
  . "$svc"
  declare -F "start_$name" >/dev/null || continue
  printf '==> service: %s\n' "$name" >&2
  if "start_$name"; then
    started+=("$name")
  elif [ "${CI:-}" = "true" ]; then
    echo "service $name failed to start" >&2
    exit 1
  else
    echo "service $name failed to start; its tests will skip" >&2
  fi
done

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
supp="$here/lsan.supp"
[ -f "$supp" ] || supp="$here/../tests/lsan.supp"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$supp:print_suppressions=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
if [ "${1:-}" = "--run" ]; then
  shift
  "$@"
  exit $?
fi
status=0
for build in "$@"; do
  printf '==> ctest: %s\n' "$build" >&2
  ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" || status=1
done
exit $status
