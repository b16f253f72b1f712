#!/usr/bin/env bash
# windows_emulator.sh PROGRAM.exe ARGS...: ctest's emulator for the Windows tree. Runs the
# program under Wine in the prefix that the test command made (QUARNVEIL_WINEPREFIX; the
# build's DLLs come from WINEPATH and the fonts from FONTCONFIG_FILE, both set there too: see
# scripts/lib/windows_ctest.sh). build-windows copies it into the build.
set -euo pipefail
if [ -z "${QUARNVEIL_WINEPREFIX:-}" ]; then
  echo "windows_emulator.sh: QUARNVEIL_WINEPREFIX is not set; run the tests with scripts/test-windows" >&2
  exit 1
fi
export WINEPREFIX=$QUARNVEIL_WINEPREFIX WINEDEBUG=${WINEDEBUG:--all}
# The folder in which a test asks for the private services' controls (private_services.sh),
# under its Windows name.
case "${QUARNVEIL_SERVER_CONTROL:-}" in
  /*) export QUARNVEIL_SERVER_CONTROL="Z:$QUARNVEIL_SERVER_CONTROL" ;;
esac
if [ -z "${QUARNVEIL_TEST_LOG_DIR:-}" ]; then
  exec /usr/lib/wine/wine64 "$@"
fi
# Each run's whole output is kept too (ctest shows only that of failures), in a log of its
# own: ctest runs one executable several times at once (its slow functions apart from the
# rest), and each of those runs lists the functions first. Standard output stays apart from
# the errors, since that listing is read from it.
name=$(basename "$1" .exe)
if [ $# -gt 1 ]; then name+=.$(printf '%s\n' "${@:2}" | cksum | cut -d' ' -f1); fi
log="$QUARNVEIL_TEST_LOG_DIR/$name.log"
: > "$log"
set +e
/usr/lib/wine/wine64 "$@" 2> >(tee -a "$log" >&2) | tee -a "$log"
status=${PIPESTATUS[0]}
exit "$status"
