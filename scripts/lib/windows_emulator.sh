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
if [ -z "${QUARNVEIL_TEST_LOG_DIR:-}" ]; then
  exec /usr/lib/wine/wine64 "$@"
fi
# Each test's whole output is kept too (ctest shows only that of failures).
log="$QUARNVEIL_TEST_LOG_DIR/$(basename "$1" .exe).log"
status=0
/usr/lib/wine/wine64 "$@" > "$log" 2>&1 || status=$?
cat "$log"
exit "$status"
