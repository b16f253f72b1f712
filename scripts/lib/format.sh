# The C++ sources' layout, as .clang-format gives it.
# shellcheck shell=bash

# qv_check_format: names every tracked C++ file that clang-format would change, and fails
# when there is any. Files outside a git checkout (an exported tree) are found by name.
qv_check_format() {
  local files=() unformatted=() file
  if git -C "$QV_ROOT" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    while IFS= read -r -d '' file; do files+=("$file"); done \
      < <(git -C "$QV_ROOT" ls-files -z -- '*.cpp' '*.h')
  else
    while IFS= read -r -d '' file; do files+=("${file#"$QV_ROOT"/}"); done \
      < <(find "$QV_ROOT" -path "$QV_ROOT/build" -prune -o \( -name '*.cpp' -o -name '*.h' \) -print0)
  fi
  for file in "${files[@]}"; do
    [ -f "$QV_ROOT/$file" ] || continue
    if ! (cd "$QV_ROOT" && clang-format --dry-run -Werror "$file" >/dev/null 2>&1); then
      unformatted+=("$file")
    fi
  done
  [ ${#unformatted[@]} -eq 0 ] && return 0
  echo "format: these files differ from .clang-format (run clang-format -i on them):" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  return 1
}
