#!/usr/bin/env bash
# Resident memory of the toolkit on long inputs: `zem encode` of a GIF of
# 1000 frames of 1590x794 (ffmpeg's testsrc2 through one palette per
# change), at 8 and 24 bits, and `zem info` of the 24-bit file (over 100 MB).
# Each figure is GNU time's maximum resident set; the script fails when one
# reaches 64 MB.
#
#   bench/toolkit_memory.sh [BUILD_DIR]      (default: build/default)
#
# ZEM_MEMORY_WORK names a directory to keep the files in (else a temporary one).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${1:-$root/build/default}
limit_kb=$((64 * 1024))

for tool in ffmpeg /usr/bin/time; do
  command -v "$tool" >/dev/null || {
    echo "toolkit_memory.sh: $tool missing" >&2
    exit 1
  }
done
cmake --build "$build" --target zem >/dev/null
zem=$build/src/zem
work=${ZEM_MEMORY_WORK:-$(mktemp -d)}
[ -n "${ZEM_MEMORY_WORK:-}" ] || trap 'rm -rf "$work"' EXIT

gif=$work/testsrc2-1590x794-1000.gif
if [ ! -f "$gif" ]; then
  ffmpeg -v error -f lavfi -i "testsrc2=s=1590x794:r=25:d=40" \
    -vf "split[a][b];[a]palettegen=stats_mode=diff[p];[b][p]paletteuse=diff_mode=rectangle" -y "$gif"
fi

failed=0
# Runs a command quietly and prints its label, time and resident maximum.
measure() {
  local label=$1
  shift
  local report
  report=$(/usr/bin/time -f "%e %M" "$@" 2>&1 >/dev/null | tail -1)
  local seconds=${report% *} kb=${report#* }
  printf '%-28s %8s s %8s KB resident\n' "$label" "$seconds" "$kb"
  [ "$kb" -lt "$limit_kb" ] || failed=1
}

measure "encode GIF, 8-bit" "$zem" encode -o "$work/gif8.zem" "$gif"
measure "encode GIF, 24-bit" "$zem" encode -o "$work/gif24.zem" --depth 24 "$gif"
printf '%-28s %8s bytes\n' "24-bit file" "$(stat -c %s "$work/gif24.zem")"
measure "info, 24-bit file" "$zem" info "$work/gif24.zem"
measure "info --json, 24-bit file" "$zem" info --json "$work/gif24.zem"
exit $failed
