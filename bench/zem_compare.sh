#!/usr/bin/env bash
# The codec comparison's clips made through the command line: each clip is
# encoded by `zem encode` (8-bit: palette PNG frames with one palette for
# the clip; 24-bit: bgr24 frames on standard input), checked by `zem verify`
# and timed by `zem bench` (decode through the player's modules, frame
# buffer in EMS). One line per clip and method: size (file bytes / raw frame
# bytes), encode frames/s, decode frames/s and MB/s of raw frames.
#
#   bench/zem_compare.sh [BUILD_DIR]      (default: build/default)
#
# ZEM_COMPARE_FRAMES (200) sets the clip length, ZEM_BENCH_REPEAT (5) the
# passes of zem bench, ZEM_COMPARE_WORK a directory to keep the files in.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${1:-$root/build/default}
frames=${ZEM_COMPARE_FRAMES:-200}
repeat=${ZEM_BENCH_REPEAT:-5}
zem=$build/src/zem

command -v ffmpeg >/dev/null || { echo "zem_compare.sh: ffmpeg missing" >&2; exit 1; }
[ -x "$zem" ] || { echo "zem_compare.sh: $zem not built" >&2; exit 1; }

. "$here/clips.sh"
now() { date +%s.%N; }
json() { sed -n "s/^  \"$2\": \\([^,]*\\),\$/\\1/p" "$1"; }

printf "%-22s %-11s %8s %9s %9s %9s\n" clip method size enc-fps dec-fps MB/s
for size in 320x200 640x480; do
  for entry in "${clip_sources[@]}"; do
    name=${entry%%|*}
    source="${entry#*|}"
    source="${source/SIZE/$size},trim=end_frame=$frames"
    for depth in 8 24; do
      clip=$name-$size-$depth
      base=$work/$clip
      if [ "$depth" = 8 ]; then
        mkdir -p "$base.frames"
        ff -f lavfi -i "$source" -vf palettegen=max_colors=256:stats_mode=full "$base.png"
        ff -f lavfi -i "$source" -i "$base.png" -lavfi "[0:v][1:v]paletteuse=dither=none" \
          -pix_fmt pal8 "$base.frames/%05d.png"
        methods=("FAST fast" "BEST best")
      else
        ff -f lavfi -i "$source" -f rawvideo -pix_fmt bgr24 "$base.bgr24"
        methods=("FAST fast" "BEST best" "FAST+delta fast --delta" "BEST+delta best --delta")
      fi
      for m in "${methods[@]}"; do
        read -r label method delta <<<"$m"
        start=$(now)
        if [ "$depth" = 8 ]; then
          "$zem" encode -o "$base.zem" --method "$method" "$base.frames"/*.png >/dev/null
        else
          "$zem" encode -o "$base.zem" --method "$method" $delta --raw "$size:bgr24" - <"$base.bgr24" >/dev/null
        fi
        end=$(now)
        "$zem" verify "$base.zem" >/dev/null
        "$zem" info --json "$base.zem" >"$base.json"
        count=$(json "$base.json" frame_count)
        ratio=$(awk -v f="$(json "$base.json" file_bytes)" -v r="$(json "$base.json" raw_bytes)" 'BEGIN { printf "%.4f", f / r }')
        bench=$("$zem" bench "$base.zem" --repeat "$repeat")
        dec_fps=$(sed -n 's/.*: \([0-9.]*\) frames\/s.*/\1/p' <<<"$bench")
        mbs=$(sed -n 's/.*, \([0-9.]*\) MB\/s.*/\1/p' <<<"$bench")
        enc_fps=$(awk -v n="$count" -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", n / (b - a) }')
        printf "%-22s %-11s %8s %9s %9s %9s\n" "$clip" "$label" "$ratio" "$enc_fps" "$dec_fps" "$mbs"
      done
      rm -rf "$base.frames" "$base.png" "$base.bgr24" "$base.zem" "$base.json"
    done
  done
done
echo "size: file bytes / raw frame bytes; enc-fps: zem encode wall time; dec-fps, MB/s: zem bench (EMS, $repeat passes)"
