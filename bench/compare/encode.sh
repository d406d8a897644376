#!/usr/bin/env bash
# Encode speed against ffmpeg's qtrle and zmbv encoders (libavcodec, in
# memory, the same raw frames): the 640x480 clips of run.sh, pal8 and
# bgr24. One pass on one core (ours on one thread) and one on CORES cores
# (ours on that many threads, the peers on one); the ratios come from one
# run each. See encode_speed.cpp for what is timed.
#
#   bench/compare/encode.sh [BUILD_DIR]      (default: build/compare)
#
# ZEM_COMPARE_FRAMES (200) sets the clip length, ZEM_ENCODE_CORES the cores
# of the second pass (default 2-5, four cores), ZEM_ENCODE_CORE the core of
# the first (1), ZEM_COMPARE_WORK a directory that keeps the clips.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build/compare}
frames=${ZEM_COMPARE_FRAMES:-200}
core=${ZEM_ENCODE_CORE:-1}
cores=${ZEM_ENCODE_CORES:-2-5}
tool=$build/bench/compare/encode_speed

command -v ffmpeg >/dev/null || { echo "encode.sh: ffmpeg missing" >&2; exit 1; }
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake --preset default -B "$build" -S "$root" >/dev/null
fi
cmake --build "$build" --target encode_speed >/dev/null
[ -x "$tool" ] || { echo "encode.sh: $tool not built (libavcodec-dev missing?)" >&2; exit 1; }
threads=$(taskset -c "$cores" nproc)

. "$here/../clips.sh"
size=640x480
results=$work/encode.tsv
: >"$results"
for entry in "${clip_sources[@]}"; do
  name=${entry%%|*}
  source="${entry#*|}"
  source="${source/SIZE/$size},trim=end_frame=$frames"
  for depth in 1 3; do
    clip=$name-$([ "$depth" = 1 ] && echo 8 || echo 24)
    base=$work/$clip
    echo "encode.sh: $clip" >&2
    if [ "$depth" = 1 ]; then
      raw=$base.pal8
      make_pal8 "$source" "$base"
    else
      raw=$base.bgr24
      ff -f lavfi -i "$source" -f rawvideo -pix_fmt bgr24 "$raw"
    fi
    taskset -c "$core" "$tool" "$raw" 640 480 "$depth" "$clip" 1 >>"$results"
    taskset -c "$cores" "$tool" "$raw" 640 480 "$depth" "$clip" "$threads" >>"$results"
    rm -f "$raw"
  done
done

# Per clip and thread count: frames/s of each codec, ours also as a ratio
# to qtrle and zmbv of the same run, and our system time share.
awk -F'\t' -v n="$threads" '
  $2 == "qtrle" { q[$1, $3 > 1 ? n : 1] = $4; next }
  $2 == "zmbv" { z[$1, $3 > 1 ? n : 1] = $4; next }
  { rows[++count] = $0 }
  END {
    printf "%-14s %-11s %3s %8s %8s %8s %7s %7s %6s\n", "clip", "codec", "thr", "fps", "qtrle", "zmbv", "/qtrle", "/zmbv", "sys%"
    for (i = 1; i <= count; ++i) {
      split(rows[i], f, "\t")
      a = q[f[1], f[3]]; b = z[f[1], f[3]]
      printf "%-14s %-11s %3d %8.1f %8.1f %8.1f %7.2f %7.2f %6.1f\n", f[1], f[2], f[3], f[4], a, b, f[4] / a, f[4] / b, 100 * f[6]
      key = f[2] " " f[3]; lq[key] += log(f[4] / a); lz[key] += log(f[4] / b); k[key]++
    }
    for (key in k) printf "geomean %-18s /qtrle %.2f /zmbv %.2f\n", key, exp(lq[key] / k[key]), exp(lz[key] / k[key])
  }' "$results"
