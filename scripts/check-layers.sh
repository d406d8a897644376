#!/usr/bin/env bash
# Checks that includes point the way the layers do:
#   player modules -> platform ; pc -> platform ; host -> pc, platform ;
#   anim/strip -> nothing else ; codec -> anim/strip ; tools -> anything.
# Executables (*_main.cpp) may glue layers together.
set -euo pipefail
cd "$(dirname "$0")/../src"

allowed() {  # layer of the including file -> allowed include prefixes
  case "$1" in
    platform) echo "platform" ;;
    pc) echo "pc platform" ;;
    host) echo "host pc platform" ;;
    anim/strip) echo "anim/strip" ;;
    codec) echo "codec anim/strip" ;;
    driver | anim | display | storage | timing) echo "driver anim display storage timing platform" ;;
    *) echo "*" ;;
  esac
}

status=0
while IFS= read -r file; do
  case "$file" in *_main.cpp) continue ;; esac
  layer=${file%%/*}
  [[ $file == anim/strip/* ]] && layer=anim/strip
  ok=$(allowed "$layer")
  [ "$ok" = "*" ] && continue
  while IFS= read -r inc; do
    target=${inc#\#include \"}
    target=${target%\"}
    fine=0
    for prefix in $ok; do
      if [[ $target == "$prefix"/* ]]; then
        fine=1
        break
      fi
    done
    if [ $fine -eq 0 ]; then
      echo "layer $layer: $file includes $target"
      status=1
    fi
  done < <(grep -oE '^#include "[^"]+"' "$file" || true)
done < <(find . -name '*.h' -o -name '*.cpp' | sed 's|^\./||' | sort)
[ $status -eq 0 ] && echo "layers: every include points the right way"
exit $status
