#!/usr/bin/env bash
# zem export's animated outputs against ffmpeg's, on the codec comparison's
# clips (8-bit through one palette, 24-bit delta-coded) and on animated GIFs
# given as arguments, each encoded to ZEM first. Per clip, in bytes: the
# ZEM file; our lossless WebP and ffmpeg's (libwebp_anim, lossless, at the
# same effort: libwebp's lossless level as method and quality) of the same
# frames; our GIF, ffmpeg's
# default GIF encode of them and, for a GIF input, the original; our APNG;
# our GIF's PSNR against the frames, in dB (ffmpeg's psnr filter).
# Then the export time per frame of each kind against the PNG frame folder,
# each on one core (taskset), the kinds interleaved, the best of several runs.
#
#   bench/export_formats.sh [BUILD_DIR] [GIF...]     (default: build/default)
#
# ZEM_EXPORT_BASELINE names another zem whose WebP and GIF exports are
# timed beside ours (webp-base, gif-base), for a before and after in one run.
# ZEM_EXPORT_FRAMES (100) sets the clips' length, ZEM_EXPORT_EFFORT (0) the
# WebP effort (zem export --effort), ZEM_EXPORT_RUNS (3) the timed runs, ZEM_EXPORT_CORE (2) the core or
# cores, as taskset -c takes them (11,12: export encodes beside decoding only
# with two or more), ZEM_COMPARE_WORK a directory to keep the files in. Real GIFs ship in Debian packages, for example:
#   apt-get download phpmyadmin && dpkg -x phpmyadmin_*.deb /tmp/pma
#   bench/export_formats.sh build/default /tmp/pma/usr/share/phpmyadmin/themes/original/img/ajax_clock_small.gif
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${1:-$root/build/default}
shift || true
frames=${ZEM_EXPORT_FRAMES:-100}
runs=${ZEM_EXPORT_RUNS:-3}
core=${ZEM_EXPORT_CORE:-2}
effort=${ZEM_EXPORT_EFFORT:-0}
# libwebp's lossless levels 0..9 as ffmpeg's compression_level and quality.
webp_methods=(0 1 2 3 3 4 4 4 5 6)
webp_qualities=(0 20 25 30 50 50 75 90 90 100)
[[ $effort =~ ^[0-9]$ ]] || { echo "export_formats.sh: ZEM_EXPORT_EFFORT is 0..9" >&2; exit 1; }
zem=$build/src/zem

command -v ffmpeg >/dev/null || { echo "export_formats.sh: ffmpeg missing" >&2; exit 1; }
[ -x "$zem" ] || { echo "export_formats.sh: $zem not built" >&2; exit 1; }

. "$here/clips.sh"
size_of() { stat -c %s "$1"; }
now() { date +%s.%N; }

# name|zem file|original GIF or -
clips=()
for entry in "${clip_sources[@]}"; do
  name=${entry%%|*}
  source="${entry#*|}"
  source="${source/SIZE/320x200},trim=end_frame=$frames"
  base=$work/$name
  ff -f lavfi -i "$source" -vf palettegen=max_colors=256:stats_mode=full "$base-pal.png"
  ff -f lavfi -i "$source" -i "$base-pal.png" -lavfi "[0:v][1:v]paletteuse=dither=none" "$base-8.gif"
  "$zem" encode -o "$base-8.zem" "$base-8.gif" >/dev/null
  ff -f lavfi -i "$source" -f rawvideo -pix_fmt bgr24 "$base.bgr24"
  "$zem" encode -o "$base-24.zem" --delta --fps 25 --raw 320x200:bgr24 - <"$base.bgr24" >/dev/null
  rm -f "$base-pal.png" "$base-8.gif" "$base.bgr24"
  clips+=("$name-8|$base-8.zem|-" "$name-24|$base-24.zem|-")
done
for gif in "$@"; do
  name=$(basename "$gif" .gif)
  "$zem" encode -o "$work/$name.zem" "$gif" >/dev/null
  clips+=("$name|$work/$name.zem|$gif")
done

printf "%-16s %6s %9s %9s %9s %9s %9s %9s %9s %8s\n" clip frames zem webp ff-webp gif ff-gif orig-gif apng gif-psnr
for entry in "${clips[@]}"; do
  IFS='|' read -r name file original <<<"$entry"
  base=$work/out-$name
  "$zem" export "$file" -o "$base.webp" --effort "$effort" >/dev/null 2>&1
  "$zem" export "$file" -o "$base.gif" >/dev/null 2>&1
  "$zem" export "$file" -o "$base.png" >/dev/null 2>&1
  input=$("$zem" info --ffmpeg "$file")
  "$zem" export "$file" --raw - 2>/dev/null |
    ff $input -c:v libwebp_anim -lossless 1 -q:v "${webp_qualities[$effort]}" \
      -compression_level "${webp_methods[$effort]}" -loop 0 "$base-ff.webp"
  "$zem" export "$file" --raw - 2>/dev/null | ff $input "$base-ff.gif"
  count=$("$zem" info --json "$file" | sed -n 's/^  "frame_count": \([0-9]*\),$/\1/p')
  # Our GIF against the frames (inf: every pixel kept).
  psnr=$("$zem" export "$file" --raw - 2>/dev/null |
    ffmpeg -nostdin -hide_banner -i "$base.gif" $input -lavfi "[0:v]format=rgb24[a];[a][1:v]psnr" -f null - 2>&1 |
    sed -n 's/.*average:\([0-9.inf]*\).*/\1/p')
  orig=-
  [ "$original" != - ] && orig=$(size_of "$original")
  printf "%-16s %6s %9s %9s %9s %9s %9s %9s %9s %8.3f\n" "$name" "$count" "$(size_of "$file")" \
    "$(size_of "$base.webp")" "$(size_of "$base-ff.webp")" "$(size_of "$base.gif")" \
    "$(size_of "$base-ff.gif")" "$orig" "$(size_of "$base.png")" "${psnr:-0}"
done

# Export time per frame, in milliseconds: each kind's best of $runs, the
# kinds taking turns within each run.
kinds=(folder webp gif png raw)
baseline=${ZEM_EXPORT_BASELINE:-}
if [ -n "$baseline" ]; then
  [ -x "$baseline" ] || { echo "export_formats.sh: $baseline not executable" >&2; exit 1; }
  kinds+=(webp-base gif-base)
fi
echo
printf "%-16s" "ms/frame"
for k in "${kinds[@]}"; do printf " %8s" "$k"; done
echo
for entry in "${clips[@]}"; do
  IFS='|' read -r name file original <<<"$entry"
  count=$("$zem" info --json "$file" | sed -n 's/^  "frame_count": \([0-9]*\),$/\1/p')
  declare -A best=()
  for ((r = 0; r < runs; ++r)); do
    for k in "${kinds[@]}"; do
      out=$work/time-$name.$k
      [ "$k" = folder ] && out=$work/time-$name-frames
      [ "${k%-base}" != "$k" ] && out=$work/time-$name-base.${k%-base}
      rm -rf "$out"
      extra=()
      [ "${k%-base}" = webp ] && extra=(--effort "$effort")
      tool=$zem
      [ "${k%-base}" != "$k" ] && tool=$baseline
      start=$(now)
      taskset -c "$core" "$tool" export "$file" -o "$out" "${extra[@]}" >/dev/null 2>&1
      end=$(now)
      ms=$(awk -v a="$start" -v b="$end" -v n="$count" 'BEGIN { printf "%.3f", (b - a) * 1000 / n }')
      if [ -z "${best[$k]:-}" ] || awk -v a="$ms" -v b="${best[$k]}" 'BEGIN { exit !(a < b) }'; then
        best[$k]=$ms
      fi
      rm -rf "$out"
    done
  done
  printf "%-16s" "$name"
  for k in "${kinds[@]}"; do printf " %8s" "${best[$k]}"; done
  echo
  unset best
done
echo "sizes in bytes; ffmpeg's from the same frames through zem export --raw -; WebP effort $effort;"
echo "times on core(s) $core (folder: PNG files)"
