# Debian source packages for the Windows build, fetched through apt with a deb-src list and
# an apt state of their own, so that the machine's apt configuration stays as it is.
# shellcheck shell=bash

# Writes a deb-src list for the Debian archives that the machine's apt already uses (deb822
# .sources stanzas and one-line .list entries whose URI is a Debian archive).
qv_win_write_src_list() {
  local out=$1 f
  : > "$out"
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk '
      function flush() {
        if (types ~ /(^|[ \t])deb([ \t]|$)/ && uris ~ /debian/ && enabled !~ /^[ \t]*no/) {
          print "Types: deb-src"; print "URIs:" uris; print "Suites:" suites
          print "Components:" comps
          if (signed != "") print "Signed-By:" signed
          print ""
        }
        types = uris = suites = comps = signed = enabled = ""
      }
      /^#/ { next }
      /^[ \t]*$/ { flush(); next }
      { key = $1; sub(/:$/, "", key); val = $0; sub(/^[^:]*:/, "", val) }
      key == "Types" { types = val } key == "URIs" { uris = val }
      key == "Suites" { suites = val } key == "Components" { comps = val }
      key == "Signed-By" { signed = val } key == "Enabled" { enabled = val }
      END { flush() }
    ' "$f" >> "$out"
  done
  {
    cat /etc/apt/sources.list 2>/dev/null || true
    for f in /etc/apt/sources.list.d/*.list; do if [ -f "$f" ]; then cat "$f"; fi; done
  } | awk '$1 == "deb" && /debian/ { $1 = "deb-src"; print }' > "$out.list"
  [ -s "$out.list" ] || rm -f "$out.list"
}

# qv_win_apt STATE TOOL ARGS...: apt-get or apt-cache with the private state under STATE.
qv_win_apt() {
  local state=$1 tool=$2; shift 2
  "$tool" -q \
    -o Dir::Etc::SourceList="$state/sources.list" \
    -o Dir::Etc::SourceParts="$state/sources.list.d" \
    -o Dir::State::Lists="$state/lists" \
    -o Dir::Cache="$state/cache" \
    -o Debug::NoLocking=1 \
    -o APT::Sandbox::User=root \
    "$@"
}

# qv_win_apt_setup STATE: the private list and state, updated once per call.
qv_win_apt_setup() {
  local state=$1
  mkdir -p "$state/lists/partial" "$state/cache/archives/partial" "$state/sources.list.d"
  qv_win_write_src_list "$state/sources.list.d/debian-src.sources"
  if [ -f "$state/sources.list.d/debian-src.sources.list" ]; then
    mv "$state/sources.list.d/debian-src.sources.list" "$state/sources.list.d/debian-src.list"
  fi
  [ -s "$state/sources.list.d/debian-src.sources" ] || rm -f "$state/sources.list.d/debian-src.sources"
  : > "$state/sources.list"
  if ! ls "$state/sources.list.d/"* >/dev/null 2>&1; then
    echo "no Debian archive found in /etc/apt/sources.list*" >&2
    return 1
  fi
  qv_win_apt "$state" apt-get update >&2
}

# qv_win_source_versions STATE PACKAGE: the versions of a source package that the archive
# lists, newest first.
qv_win_source_versions() {
  qv_win_apt "$1" apt-cache showsrc --only-source "$2" 2>/dev/null |
    awk '/^Version:/ { print $2 }' | sort -rV | uniq
}

# qv_win_fetch_source STATE PACKAGE SRCDIR: unpacks the newest version of a source package that
# the archive can deliver (an archive may list a version whose files it lacks) into
# SRCDIR/PACKAGE_VERSION, once, and prints that version.
qv_win_fetch_source() {
  local state=$1 pkg=$2 srcdir=$3 version dest tmp
  touch "$srcdir/.missing"
  while read -r version; do
    dest="$srcdir/${pkg}_${version#*:}"
    if [ -f "$dest/.unpacked" ]; then
      printf '%s\n' "$version"
      return 0
    fi
    # Versions found missing before are not asked for again (delete .missing to retry).
    grep -qxF "$pkg=$version" "$srcdir/.missing" && continue
    rm -rf "$dest"
    tmp=$(mktemp -d "$srcdir/.fetch.XXXXXX")
    if (cd "$tmp" && qv_win_apt "$state" apt-get source --download-only --only-source \
          "$pkg=$version" >&2); then
      (cd "$tmp" && dpkg-source --no-check -x ./*.dsc "$dest" >&2)
      rm -rf "$tmp"
      touch "$dest/.unpacked"
      printf '%s\n' "$version"
      return 0
    fi
    rm -rf "$tmp"
    printf '%s\n' "$pkg=$version" >> "$srcdir/.missing"
    echo "source $pkg $version cannot be fetched; trying an older one" >&2
  done < <(qv_win_source_versions "$state" "$pkg")
  echo "no version of the source package $pkg can be fetched" >&2
  return 1
}
