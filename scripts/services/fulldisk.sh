# A full disk for the tests: a tiny tmpfs that is filled to the last byte, so that writing to
# it fails with "No space left on device". Mounting needs root: prepare_fulldisk runs as root
# before the suite and hands the folder over as QUARNVEIL_FULL_DIR; without root the tests
# that need it skip (or, with CI=true, fail).
# shellcheck shell=bash

_qv_full_dir=

# prepare_fulldisk OWNER: mounts and fills the tmpfs; OWNER (may be empty) may write there.
# Each run mounts its own, so that runs side by side never unmount each other's.
prepare_fulldisk() {
  [ "$(id -u)" -eq 0 ] || return 0
  _qv_full_dir=$(mktemp -d /var/tmp/quarnveil-full-disk.XXXXXX) || return 0
  chmod 755 "$_qv_full_dir"
  if ! mount -t tmpfs -o size=256k,mode=0777 quarnveil-full "$_qv_full_dir"; then
    rmdir "$_qv_full_dir"
    _qv_full_dir=
    return 0
  fi
  mkdir -p "$_qv_full_dir/full"
  [ -n "${1:-}" ] && chown "$1" "$_qv_full_dir/full"
  # Fill every byte, so that the first write by a test already fails.
  dd if=/dev/zero of="$_qv_full_dir/filler" bs=4k 2>/dev/null || true
  dd if=/dev/zero of="$_qv_full_dir/filler-tail" bs=1 2>/dev/null || true
  printf 'QUARNVEIL_FULL_DIR=%s\n' "$_qv_full_dir/full"
}

cleanup_fulldisk() {
  [ -n "$_qv_full_dir" ] || return 0
  mountpoint -q "$_qv_full_dir" 2>/dev/null && umount "$_qv_full_dir"
  rmdir "$_qv_full_dir" 2>/dev/null || true
  _qv_full_dir=
}
