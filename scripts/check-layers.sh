#!/usr/bin/env bash
# Checks every #include "..." under a source tree against src/layers.txt:
# a file of module M may include M itself and the modules M's line names.
# The longest module folder that holds a file is its module; executables
# (*_main.cpp) glue modules together and are not checked.
#
#   scripts/check-layers.sh [SRC_DIR]    (default: the project's src/)
set -euo pipefail
src=${1:-"$(dirname "$0")/../src"}
layers="$src/layers.txt"
[ -f "$layers" ] || { echo "check-layers: $layers not found" >&2; exit 2; }

declare -A allowed=()
modules=()
while IFS= read -r line; do
  [[ $line =~ ^([a-z/]+):(.*)$ ]] || continue
  modules+=("${BASH_REMATCH[1]}")
  read -r -a words <<<"${BASH_REMATCH[2]}"
  allowed[${BASH_REMATCH[1]}]="${words[*]}"
done <"$layers"

# The module of a path below src/ (longest folder match), or nothing.
module_of() {
  local best="" m
  for m in "${modules[@]}"; do
    if [[ $1 == "$m"/* && ${#m} -gt ${#best} ]]; then best=$m; fi
  done
  echo "$best"
}

status=0
cd "$src"
while IFS= read -r file; do
  case "$file" in *_main.cpp) continue ;; esac
  from=$(module_of "$file")
  if [ -z "$from" ]; then
    echo "layers: $file lies in no module of layers.txt"
    status=1
    continue
  fi
  [ "${allowed[$from]}" = "*" ] && continue
  while IFS= read -r target; do
    to=$(module_of "$target")
    [ "$to" = "$from" ] && continue
    if [ -z "$to" ] || [[ " ${allowed[$from]} " != *" $to "* ]]; then
      echo "layers: $file ($from) includes $target (${to:-no module})"
      status=1
    fi
  done < <(sed -nE 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/p' "$file")
done < <(find . -name '*.h' -o -name '*.cpp' | sed 's|^\./||' | sort)
[ $status -eq 0 ] && echo "layers: every include points the way layers.txt allows"
exit $status
