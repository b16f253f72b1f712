# Shared by the scripts: package installation, where the builds go and the CMake builds.
# shellcheck shell=bash

QV_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

qv_log() { printf '==> %s\n' "$*" >&2; }

qv_as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs whatever the package list (scripts/packages.txt, or QV_PACKAGES_FILE) names and
# the machine lacks.
qv_install_packages() {
  local missing=() pkg
  while read -r pkg; do
    case "$pkg" in ''|'#'*) continue ;; esac
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done < "${QV_PACKAGES_FILE:-$QV_ROOT/scripts/packages.txt}"
  [ ${#missing[@]} -eq 0 ] && return 0
  qv_log "installing: ${missing[*]}"
  qv_as_root apt-get update -q
  qv_as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# qv_build_root: prints the folder of the clone's builds. Run as root, a folder of its own
# under /var/tmp/quarnveil-build, keyed by the clone's path, since the clone may sit where the
# test user cannot reach; otherwise build/ in the clone.
qv_build_root() {
  if [ "$(id -u)" -eq 0 ]; then
    printf '/var/tmp/quarnveil-build/%s\n' "$(printf '%s' "$QV_ROOT" | cksum | cut -d' ' -f1)"
  else
    printf '%s/build\n' "$QV_ROOT"
  fi
}

# qv_build DIR [CMAKE OPTION...]: configures (once) and builds one tree.
qv_build() {
  local dir=$1; shift
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake -S "$QV_ROOT" -B "$dir" -G Ninja "$@" >&2
  else
    cmake "$dir" "$@" >/dev/null
  fi
  cmake --build "$dir" --parallel "$(nproc)" >&2
}
