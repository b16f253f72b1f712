# Wine prefixes for running the Windows build on this machine.
# shellcheck shell=bash

QV_WINE=/usr/lib/wine/wine64

# qv_wine PREFIX ARGS...: runs wine64 in PREFIX, with the prefix's fonts (qv_wine_fonts).
qv_wine() {
  local prefix=$1; shift
  WINEPREFIX=$prefix WINEDEBUG=${WINEDEBUG:--all} FONTCONFIG_FILE=$prefix/fonts.conf \
    "$QV_WINE" "$@"
}

# qv_wine_set_env PREFIX NAME VALUE: a variable of every program's environment in PREFIX.
# Wine does not hand Unix variables named QT_* (nor HOME) to Windows programs; this is the
# way to give them one.
qv_wine_set_env() {
  qv_wine "$1" reg add 'HKCU\Environment' /v "$2" /t REG_SZ /d "$3" /f >/dev/null
}

# qv_wine_new_prefix PREFIX FONTDIR: a fresh 64-bit prefix whose user folders are its own
# and whose fonts are those of FONTDIR (qv_wine_fonts). A new prefix links Documents, Desktop,
# Downloads and the like to the Unix home; here they become plain folders, so that nothing a
# program does reaches that home. A program that crashes ends without Wine's debugger.
qv_wine_new_prefix() {
  local prefix=$1 fontdir=$2 link
  rm -rf "$prefix"
  mkdir -p "$prefix"
  cat > "$prefix/fonts.conf" <<CONF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir>$fontdir</dir>
  <cachedir>$prefix/fontconfig-cache</cachedir>
</fontconfig>
CONF
  WINEARCH=win64 qv_wine "$prefix" wineboot --init >/dev/null 2>&1
  qv_wine_wait "$prefix"
  for link in "$prefix"/drive_c/users/*/*; do
    if [ -L "$link" ]; then
      rm "$link"
      mkdir -p "$link"
    fi
  done
  qv_wine "$prefix" reg delete 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
    /v Debugger /f >/dev/null 2>&1 || true
  qv_wine_wait "$prefix"
}

# qv_wine_wait PREFIX: waits until the prefix's wineserver has ended (its registry is then on
# disk).
qv_wine_wait() {
  WINEPREFIX=$1 /usr/lib/wine/wineserver -w
}

# qv_wine_stop PREFIX: ends every program of the prefix and its wineserver.
qv_wine_stop() {
  WINEPREFIX=$1 /usr/lib/wine/wineserver -k 2>/dev/null || true
}

# qv_wine_path PATH: the Windows name of a Unix path (drive Z:).
qv_wine_path() {
  printf 'Z:%s' "${1//\//\\}"
}

# qv_wine_fonts FONTDIR: fills FONTDIR (once) with the fonts that Wine's programs get: links
# to every font of this machine that has outlines, and Symbola (from Debian's fonts-symbola,
# unpacked here, not installed) for the emoji of the window's header.
#
# Wine offers the machine's fonts through fontconfig. Without this, the only font with U+1F480
# is Noto Color Emoji, whose glyphs are bitmaps only: Wine's GetOutlineTextMetrics fails for it,
# and Qt's GDI font engine (QWindowsFontEngine::getCMap) then reads the metrics it did not get
# and crashes when the header label falls back to it. On Windows the emoji font, Segoe UI Emoji,
# has outlines.
qv_wine_fonts() {
  local fontdir=$1 file tmp
  [ -f "$fontdir/.done" ] && return 0
  rm -rf "$fontdir"
  mkdir -p "$fontdir"
  fc-list -f '%{file}\n' ':outline=True' | sort -u | while read -r file; do
    ln -sf "$file" "$fontdir/$(basename "$file")"
  done
  tmp=$(mktemp -d)
  # apt's lists may be missing on a fresh machine: one update, then a second try.
  (cd "$tmp" && { apt-get download -q fonts-symbola >&2 ||
    { qv_as_root apt-get update -q >&2 && apt-get download -q fonts-symbola >&2; }; } &&
    dpkg-deb -x fonts-symbola_*.deb root)
  find "$tmp/root" -name 'Symbola*.ttf' -exec cp {} "$fontdir/" \;
  rm -rf "$tmp"
  touch "$fontdir/.done"
}
