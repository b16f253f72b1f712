# The steps that scripts/test and scripts/test-windows share around the suite: the user it runs
# as, the suite's own scripts beside the builds, the services prepared for it, and the run
# itself (scripts/lib/suite.sh in a D-Bus session of its own). Needs common.sh.
# shellcheck shell=bash

# shellcheck disable=SC1091
. "$QV_ROOT/scripts/lib/services.sh"

QV_TEST_USER=quarnveil-test

# qv_test_user: prints the user the suite runs as. Run as root, that is QV_TEST_USER, made
# when missing (database servers refuse root, and permission checks mean nothing to root);
# otherwise nothing: the caller runs it.
qv_test_user() {
  [ "$(id -u)" -eq 0 ] || return 0
  if ! id "$QV_TEST_USER" >/dev/null 2>&1; then
    useradd --system --create-home --shell /bin/bash "$QV_TEST_USER" >&2 || return 1
  fi
  printf '%s\n' "$QV_TEST_USER"
}

# qv_copy_suite DIR: makes DIR afresh with the suite's own scripts (scripts/lib,
# scripts/services) and the leak suppressions, which travel with the builds for a test user
# that cannot read the clone.
qv_copy_suite() {
  rm -rf "$1" && mkdir -p "$1" || return 1
  cp -r "$QV_ROOT/scripts/lib" "$QV_ROOT/scripts/services" "$1/" || return 1
  cp "$QV_ROOT/tests/lsan.supp" "$1/"
}

# qv_prepare_suite_services USER DIR: prepares every service for a suite run by USER (empty:
# the caller), their output going to DIR/root-env.sh, and undoes them when the caller exits.
qv_prepare_suite_services() {
  : > "$2/root-env.sh" || return 1
  trap qv_cleanup_services EXIT
  qv_prepare_services "$1" "$2/root-env.sh"
}

# qv_give_to USER PATH...: makes USER the owner of the paths, so that the suite can write its
# logs and test files there; nothing when USER is empty.
qv_give_to() {
  local user=$1
  shift
  [ -z "$user" ] || chown -R "$user" "$@"
}

# qv_run_suite USER DIR ARGS...: runs DIR/lib/suite.sh with ARGS as USER (empty: the caller),
# in a D-Bus session of its own, with what the services' preparation left in DIR/root-env.sh;
# gives its exit status.
qv_run_suite() {
  local user=$1 dir=$2
  shift 2
  local run=(env "CI=${CI:-}" "QV_ENV_FILE=$dir/root-env.sh" dbus-run-session --
    bash "$dir/lib/suite.sh" "$@")
  if [ -n "$user" ]; then
    runuser -u "$user" -- "${run[@]}"
  else
    "${run[@]}"
  fi
}
