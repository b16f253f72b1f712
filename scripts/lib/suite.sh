#!/usr/bin/env bash
# suite.sh [--exclude-label LABEL] BUILD...: inside a fresh D-Bus session, starts every service
# of services/ with a throwaway HOME, runs ctest on each build (leaving out the tests that
# carry LABEL), and stops the services on every way out.
# suite.sh --run COMMAND...: the same services, around one command instead of ctest.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck disable=SC1091
. "$here/lib/services.sh"

trap qv_end_session EXIT
trap 'exit 130' INT TERM
qv_begin_session suite || exit 1
# shellcheck disable=SC1090
[ -n "${QV_ENV_FILE:-}" ] && [ -f "$QV_ENV_FILE" ] && set -a && . "$QV_ENV_FILE" && set +a
qv_source_services || exit 1
qv_start_services service "${qv_services[@]}" || exit 1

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
ctest_args=()
if [ "${1:-}" = "--exclude-label" ]; then
  ctest_args=(--label-exclude "$2")
  shift 2
fi
status=0
for build in "$@"; do
  printf '==> ctest: %s\n' "$build" >&2
  ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" "${ctest_args[@]}" \
    || status=1
done
exit $status
