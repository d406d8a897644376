#!/usr/bin/env bash
# Frames per second the player reaches with /M (decode and present, no frame
# timer, real clock, display none) with the frame buffer in EMS, XMS and the
# swap file, next to ffmpeg's qtrle decoding the same frames in memory.
#
#   bench/playback_throughput.sh [BUILD_DIR]      (default: build/compare)
#
# Clips: the bundled samples, and ffmpeg's testsrc2, mandelbrot, life and
# cellauto at 640x480 with one 256-colour palette (the codec comparison's
# 8-bit clips), coded with FAST and with BEST by `zem encode`, and `still`:
# testsrc2's first frame shown over and over (the player's own cost per
# 640x480 frame, with nothing to decode). Each player
# figure is the fastest of ZEM_THROUGHPUT_RUNS (7) runs of LOOPS passes
# (ZEM_THROUGHPUT_LOOPS, 5), as qtrle's is compare_codecs' fastest pass: on a
# shared machine some cores run memory-bound work at half speed at times, and
# the fastest run is the one least disturbed. `taskset -c N` before the
# script keeps every run on one core.
# ZEM_COMPARE_FRAMES (200) sets the clip length, ZEM_COMPARE_WORK a
# directory to keep the files in.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${1:-$root/build/compare}
frames=${ZEM_COMPARE_FRAMES:-200}
runs=${ZEM_THROUGHPUT_RUNS:-7}
loops=${ZEM_THROUGHPUT_LOOPS:-5}

command -v ffmpeg >/dev/null || {
  echo "playback_throughput.sh: ffmpeg missing; run ZEM_BENCH_DEPS=1 scripts/install-deps.sh" >&2
  exit 1
}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake --preset default -B "$build" -S "$root" >/dev/null
fi
cmake --build "$build" --target zemview zem make_samples compare_codecs >/dev/null
tool=$build/bench/compare/compare_codecs
zem=$build/src/zem
zemview=$build/src/zemview
[ -x "$tool" ] || {
  echo "playback_throughput.sh: $tool not built (libavcodec-dev, libavformat-dev, libavutil-dev missing?)" >&2
  exit 1
}

. "$here/clips.sh"

# Fastest /M rate of one clip (a bare name in $work) on one machine profile.
rate() {
  local clip=$1 machine=$2
  for _ in $(seq "$runs"); do
    (cd "$work" && ZEMVIEW_CLOCK=real ZEMVIEW_DISPLAY=none ZEMVIEW_MACHINE=$machine \
      "$zemview" "$clip" /M /L"$loops") | sed -n 's/.*real: \([0-9.]*\).*/\1/p'
  done | sort -n | tail -1
}

row() {
  local clip=$1 label=$2 qtrle=$3
  local ems xms swap
  ems=$(rate "$clip" "")
  xms=$(rate "$clip" "ems=0")
  swap=$(rate "$clip" "ems=0,xms=0")
  printf "%-16s %-10s %9s %9s %9s %11s\n" "$clip" "$label" "$ems" "$xms" "$swap" "$qtrle"
}

printf "%-16s %-10s %9s %9s %9s %11s\n" clip codec EMS XMS swap "qtrle/2"

(cd "$work" && "$build/samples/make_samples" --large >/dev/null)
for sample in spot true16 delta24 big24; do
  row "$sample" "$("$zem" info "$work/$sample.zem" | sed -n 's/^flags:.*(\(.*\))/\1/p' | sed 's/, delta-coded/+delta/')" -
done

for entry in "${clip_sources[@]}"; do
  name=${entry%%|*}
  source="${entry#*|}"
  source="${source/SIZE/640x480},trim=end_frame=$frames"
  base=$work/$name
  ff -f lavfi -i "$source" -vf palettegen=max_colors=256:stats_mode=full "$base.png"
  ff -f lavfi -i "$source" -i "$base.png" -lavfi "[0:v][1:v]paletteuse=dither=none" \
    -f rawvideo -pix_fmt pal8 "$base.pal8"
  mkdir -p "$base.frames"
  ff -f lavfi -i "$source" -i "$base.png" -lavfi "[0:v][1:v]paletteuse=dither=none" \
    -pix_fmt pal8 "$base.frames/%05d.png"
  # qtrle's 8-bit mode takes the indices as grey levels.
  "$tool" indices "$base.pal8" 640 480 1 "$base.idx"
  ff -f rawvideo -pix_fmt gray -s 640x480 -r 25 -i "$base.idx" -c:v qtrle -g "$frames" "$base.mov"
  mbs=$("$tool" peer "$base.pal8" 640 480 1 "$base.mov" "$name" qtrle | cut -f5)
  half=$(awk -v m="$mbs" 'BEGIN { printf "%.0f", m * 1e6 / (640 * 480) / 2 }')
  for method in fast best; do
    "$zem" encode -o "$work/$name-$method.zem" --method "$method" "$base.frames"/*.png >/dev/null
    row "$name-$method" "${method^^}" "$half"
  done
  if [ "$name" = testsrc2 ]; then
    # The player's floor at this size: one frame shown again and again, so
    # every later frame is a single skip per strip and all the time goes to
    # moving strips and presenting.
    still=()
    for _ in $(seq "$frames"); do still+=("$base.frames/00001.png"); done
    "$zem" encode -o "$work/still.zem" --method fast "${still[@]}" >/dev/null
    row still FAST -
  fi
  rm -rf "$base.frames" "$base.idx" "$base.pal8"
done
echo "frames/s: zemview CLIP /M /L$loops, fastest of $runs runs; qtrle/2: half of qtrle's decode-only rate on the same frames"
