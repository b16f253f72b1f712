#!/usr/bin/env bash
# windows_ctest.sh BUILD [CTEST ARGS...]: runs the cross-built suite of BUILD under Wine, in a
# fresh prefix of this run, inside the services that scripts/lib/suite.sh started. ctest runs
# each test through the toolchain's emulator (scripts/lib/windows_emulator.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/windows_wine.sh"
build=$1; shift
fontdir=$(cat "$build/wine-fonts")

prefix=$(mktemp -d "${TMPDIR:-/tmp}/quarnveil-wine.XXXXXX")
finish() {
  qv_wine_stop "$prefix"
  rm -rf "$prefix"
}
trap finish EXIT
printf '==> windows: Wine prefix %s\n' "$prefix" >&2
qv_wine_new_prefix "$prefix" "$fontdir"
# What the suite's ctest sets for every test (tests/CMakeLists.txt), which Wine does not pass
# on; QtTest writes to the debugger channel otherwise.
qv_wine_set_env "$prefix" QT_QPA_PLATFORM offscreen
qv_wine_set_env "$prefix" QT_LOGGING_RULES 'qt.qpa.*=false'
qv_wine_set_env "$prefix" QT_FORCE_STDERR_LOGGING 1
# Offscreen on Windows, Qt reads its fonts from one folder and knows no aliases of families:
# the folder is the prefix's, and the families that the program and Qt name are given the
# fonts that fontconfig gives them in the Linux runs (tests/support/test_fonts.h).
qv_wine_set_env "$prefix" QT_QPA_FONTDIR "$(qv_wine_path "$fontdir")"
substitutes=
for family in Courier 'Sans Serif'; do
  substitutes+="$family=$(fc-match -f '%{family[0]}' "$family");"
done
export QUARNVEIL_TEST_FONT_SUBSTITUTES=$substitutes
qv_wine_wait "$prefix"

# The build's DLLs, and the service folders under their Windows names.
winepath=
while read -r dir; do winepath+="$(qv_wine_path "$dir");"; done < "$build/dll-dirs"
export WINEPATH=$winepath
if [ -n "${QUARNVEIL_FULL_DIR:-}" ]; then export QUARNVEIL_FULL_DIR="Z:$QUARNVEIL_FULL_DIR"; fi
export QUARNVEIL_WINEPREFIX=$prefix FONTCONFIG_FILE=$prefix/fonts.conf
# The credential store of these tests is the Credential Manager of the prefix just made: a
# throwaway one, as the keyring of scripts/services/keyring.sh is for the Linux suite.
export QUARNVEIL_TEST_KEYRING=1
# Every test's output, passed and skipped too, goes to test-logs/ in the build; the skips are
# listed at the end.
export QUARNVEIL_TEST_LOG_DIR="$build/test-logs"
rm -rf "$QUARNVEIL_TEST_LOG_DIR"
mkdir -p "$QUARNVEIL_TEST_LOG_DIR"
status=0
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" "$@" || status=$?
printf '==> windows: skipped under Wine (test logs in %s):\n' "$QUARNVEIL_TEST_LOG_DIR" >&2
grep -h '^SKIP' "$QUARNVEIL_TEST_LOG_DIR"/*.log | sed 's/^SKIP *: */  /' >&2 || true
exit "$status"
