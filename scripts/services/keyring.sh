# A throwaway Secret Service: gnome-keyring in the D-Bus session that scripts/test runs the
# suite in, with its own keyring under the run's HOME, unlocked with a throwaway password.
# shellcheck shell=bash

start_keyring() {
  mkdir -p "$HOME/.local/share/keyrings"
  local out
  out=$(printf 'quarnveil-test\n' | gnome-keyring-daemon --unlock --components=secrets)
  eval "$(printf '%s\n' "$out" | sed -n 's/^\([A-Z_]*\)=\(.*\)$/export \1="\2"/p')"
  # Wait until the Secret Service answers on the bus.
  for _ in $(seq 50); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null \
      | grep -q 'boolean true' && return 0
    sleep 0.1
  done
  echo "keyring: the Secret Service did not come up" >&2
  return 1
}

stop_keyring() {
  pkill -u "$(id -u)" -f 'gnome-keyring-daemon' 2>/dev/null || true
}
