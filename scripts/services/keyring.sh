# A throwaway Secret Service: gnome-keyring in the D-Bus session that scripts/test runs the
# suite in, with its own keyring under the run's data directory, unlocked with a throwaway
# password that the tests find in QUARNVEIL_TEST_KEYRING_PASSWORD (to unlock it again after
# locking it).
# shellcheck shell=bash

start_keyring() {
  export QUARNVEIL_TEST_KEYRING_PASSWORD=quarnveil-test
  mkdir -p "${XDG_DATA_HOME:-$HOME/.local/share}/keyrings"
  local out
  # No line feed after the password: the daemon would keep it as part of the password.
  out=$(printf '%s' "$QUARNVEIL_TEST_KEYRING_PASSWORD" | gnome-keyring-daemon --unlock --components=secrets)
  eval "$(printf '%s\n' "$out" | sed -n 's/^\([A-Z_]*\)=\(.*\)$/export \1="\2"/p')"
  # Wait until the Secret Service answers on the bus.
  for _ in $(seq 50); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null \
      | grep -q 'boolean true' && break
    sleep 0.1
  done
  # The daemon forks away; its process id comes from the bus, so that stopping it ends this
  # daemon only and not those of other sessions.
  keyring_pid=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null \
    | sed -n 's/^ *uint32 \([0-9]*\)$/\1/p')
  if [ -n "$keyring_pid" ]; then
    # Tests reach the Secret Service only when they see this: never a real keyring.
    export QUARNVEIL_TEST_KEYRING=1
    return 0
  fi
  echo "keyring: the Secret Service did not come up" >&2
  return 1
}

stop_keyring() {
  if [ -n "${keyring_pid:-}" ]; then
    # A stopped daemon ends only once it runs again.
    kill -CONT "$keyring_pid" 2>/dev/null
    kill "$keyring_pid" 2>/dev/null
  fi
  return 0
}
