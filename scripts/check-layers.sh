#!/usr/bin/env bash
# Checks every #include "..." under a source tree against src/layers.txt:
# a file of module M may include M itself and the modules M's line names.
# The longest module folder that holds a file is its module; executables
# (*_main.cpp) glue modules together and are not checked. When HACKING.md
# lies beside the tree, its table of modules must say the same.
#
#   scripts/check-layers.sh [SRC_DIR]    (default: the project's src/)
set -euo pipefail
src=$(cd "${1:-"$(dirname "$0")/../src"}" && pwd)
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
# HACKING.md's rows: | `module` | what it is | may include |
hacking="$src/../HACKING.md"
if [ -f "$hacking" ]; then
  declare -A table=()
  while IFS='|' read -r _ module _ includes _; do
    module=$(sed -E 's/^ *`([^`]+)` *$/\1/' <<<"$module")
    includes=$(sed -E 's/^ *//; s/ *$//; s/,//g; s/^nothing$//; s/^everything$/*/' <<<"$includes")
    table[$module]=$includes
  done < <(grep -E '^\| `[a-z/]+` \|' "$hacking")
  for m in "${modules[@]}"; do
    if [ "${table[$m]-missing}" != "${allowed[$m]}" ]; then
      echo "layers: HACKING.md says $m may include '${table[$m]-(no row)}', layers.txt '${allowed[$m]}'"
      status=1
    fi
  done
  if [ ${#table[@]} -ne ${#modules[@]} ]; then
    echo "layers: HACKING.md's table has ${#table[@]} modules, layers.txt ${#modules[@]}"
    status=1
  fi
fi
[ $status -eq 0 ] && echo "layers: every include points the way layers.txt allows"
exit $status
