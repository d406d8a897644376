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
one=$work/encode-1.tsv
many=$work/encode-$threads.tsv
: >"$one"
: >"$many"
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
    taskset -c "$core" "$tool" "$raw" 640 480 "$depth" "$clip" 1 >>"$one"
    taskset -c "$cores" "$tool" "$raw" 640 480 "$depth" "$clip" "$threads" >>"$many"
    rm -f "$raw"
  done
done

# Per clip and pass: frames/s of each codec, ours also as a ratio to qtrle
# and zmbv of the same run, and our system time share; then geometric means.
awk -F'\t' '
  FNR == 1 { ++pass }
  $2 == "qtrle" { q[pass, $1] = $4; next }
  $2 == "zmbv" { z[pass, $1] = $4; next }
  { rows[++count] = pass "\t" $0 }
  END {
    printf "%-14s %-11s %3s %8s %8s %8s %7s %7s %6s %7s\n", "clip", "codec", "thr", "fps", "qtrle", "zmbv", "/qtrle", "/zmbv", "sys%", "faults"
    for (i = 1; i <= count; ++i) {
      split(rows[i], f, "\t")
      a = q[f[1], f[2]]; b = z[f[1], f[2]]
      printf "%-14s %-11s %3d %8.1f %8.1f %8.1f %7.2f %7.2f %6.1f %7d\n", f[2], f[3], f[4], f[5], a, b, f[5] / a, f[5] / b, 100 * f[7], f[8]
      key = f[3] " on " f[4]
      if (!(key in k)) keys[++nkeys] = key
      lq[key] += log(f[5] / a); lz[key] += log(f[5] / b); k[key]++
    }
    for (j = 1; j <= nkeys; ++j)
      printf "geomean %-18s /qtrle %5.2f  /zmbv %6.2f\n", keys[j], exp(lq[keys[j]] / k[keys[j]]), exp(lz[keys[j]] / k[keys[j]])
  }' "$one" "$many"
echo "fps: frames encoded per second; /qtrle, /zmbv: ours over the peer's fps in the same run (peers on one thread); faults: minor page faults of our fastest run"
