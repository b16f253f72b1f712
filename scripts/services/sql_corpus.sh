# Real SQL scripts for the test that holds the statement scan against the servers' own clients:
# the SQL files of PostgreSQL's regression suite, from Debian's source package of the psql on
# this machine (postgresql-15 for psql 15). prepare_sql_corpus fetches the source package once
# per machine through the Windows build's private apt state (reusing that build's unpacked copy
# when there is one), keeps only src/test/regress/sql under /var/tmp/quarnveil-corpus (or the
# caller's cache folder when not root), and hands the folder over as QUARNVEIL_PG_REGRESS_SQL.
# Later runs use the kept copy and need no network. When it cannot be fetched, the run goes on
# without it: the test skips, or fails with CI=true. (The MariaDB scripts need nothing: the
# mariadb-server package installs them in /usr/share/mysql.)
# shellcheck shell=bash

prepare_sql_corpus() {
  local major package cache dir found src state
  command -v psql >/dev/null || return 0
  major=$(psql --version | sed -n 's/^psql (PostgreSQL) \([0-9]*\).*/\1/p')
  [ -n "$major" ] || return 0
  package=postgresql-$major
  if [ "$(id -u)" -eq 0 ]; then
    cache=/var/tmp/quarnveil-corpus
  else
    cache=${XDG_CACHE_HOME:-$HOME/.cache}/quarnveil-corpus
  fi
  for dir in "$cache/$package"_*/regress-sql; do
    if [ -f "$dir/.complete" ]; then
      printf 'QUARNVEIL_PG_REGRESS_SQL=%s\n' "$dir"
      return 0
    fi
  done
  mkdir -p "$cache" && chmod 755 "$cache" || return 0
  found=
  for src in /var/tmp/quarnveil-windows/src/"$package"_*/src/test/regress/sql; do
    [ -d "$src" ] && found=$src
  done
  if [ -z "$found" ]; then
    # shellcheck disable=SC1091
    . "$(dirname "${BASH_SOURCE[0]}")/../lib/windows_sources.sh" || return 0
    state="$cache/apt"
    mkdir -p "$cache/src"
    local version
    if ! { [ "$(id -u)" -eq 0 ] && qv_win_apt_setup "$state" >/dev/null 2>&1 &&
      version=$(qv_win_fetch_source "$state" "$package" "$cache/src" 2>/dev/null); }; then
      echo "sql_corpus: the source package $package cannot be fetched; the scan test that" \
        "reads its regression scripts will skip (or fail with CI=true)" >&2
      return 0
    fi
    found="$cache/src/${package}_${version#*:}/src/test/regress/sql"
  fi
  dir="$cache/$(basename "$(dirname "$(dirname "$(dirname "$(dirname "$found")")")")")/regress-sql"
  rm -rf "$dir"
  mkdir -p "$dir" && cp "$found"/*.sql "$dir"/ && chmod -R a+rX "$cache/$(basename "$(dirname "$dir")")" \
    && touch "$dir/.complete" || return 0
  # The rest of the unpacked source is not needed again.
  rm -rf "$cache/src" "$cache/apt"
  printf 'QUARNVEIL_PG_REGRESS_SQL=%s\n' "$dir"
}
