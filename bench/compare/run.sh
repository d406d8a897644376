#!/usr/bin/env bash
# Compares the FAST and BEST strip codecs with ffmpeg's qtrle, zmbv and gif
# encoders on generated clips: size (coded / raw) and single-thread decode
# speed (MB/s of raw frames), in one table. See README.md.
#
#   bench/compare/run.sh [BUILD_DIR]      (default: build/compare)
#
# ZEM_COMPARE_FRAMES (200) sets the clip length, ZEM_COMPARE_WORK a directory
# to keep the clips and coded files in (default: a temporary one, removed).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build/compare}
frames=${ZEM_COMPARE_FRAMES:-200}
tool=$build/bench/compare/compare_codecs

for program in ffmpeg cmake; do
  command -v "$program" >/dev/null || {
    echo "run.sh: $program missing; run ZEM_BENCH_DEPS=1 scripts/install-deps.sh" >&2
    exit 1
  }
done
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake --preset default -B "$build" -S "$root" >/dev/null
fi
cmake --build "$build" --target compare_codecs >/dev/null
[ -x "$tool" ] || {
  echo "run.sh: $tool not built (libavcodec-dev, libavformat-dev, libavutil-dev missing?)" >&2
  exit 1
}

. "$here/../clips.sh"
results=$work/results.tsv
: >"$results"

for size in 320x200 640x480; do
  width=${size%x*}
  height=${size#*x}
  for entry in "${clip_sources[@]}"; do
    name=${entry%%|*}
    source="${entry#*|}"
    source="${source/SIZE/$size},trim=end_frame=$frames"
    for depth in 1 3; do
      clip=$name-$size-$([ "$depth" = 1 ] && echo 8 || echo 24)
      base=$work/$clip
      echo "run.sh: $clip" >&2
      if [ "$depth" = 1 ]; then
        raw=$base.pal8
        make_pal8 "$source" "$base"
        input=(-f rawvideo -pix_fmt pal8 -s "$size" -r 25 -i "$raw")
        # ffmpeg's qtrle encoder takes no palette frames: its 8-bit mode gets
        # the indices as grey levels.
        "$tool" indices "$raw" "$width" "$height" 1 "$base.idx"
        ff -f rawvideo -pix_fmt gray -s "$size" -r 25 -i "$base.idx" -c:v qtrle -g "$frames" "$base.mov"
        rm -f "$base.idx"
        ff "${input[@]}" -c:v gif "$base.gif"
        peers=(qtrle:mov zmbv:avi gif:gif)
        ours=("FAST fast" "BEST best")
      else
        raw=$base.bgr24
        ff -f lavfi -i "$source" -f rawvideo -pix_fmt bgr24 "$raw"
        input=(-f rawvideo -pix_fmt bgr24 -s "$size" -r 25 -i "$raw")
        ff "${input[@]}" -c:v qtrle -pix_fmt rgb24 -g "$frames" "$base.mov"
        peers=(qtrle:mov zmbv:avi)
        ours=("FAST fast" "BEST best" "FAST+delta fast delta" "BEST+delta best delta")
      fi
      # One key frame per clip for every peer, as in our files.
      ff "${input[@]}" -c:v zmbv -keyint_min "$frames" -g "$frames" "$base.avi"
      for entry_ours in "${ours[@]}"; do
        read -r codec method delta <<<"$entry_ours"
        "$tool" ours "$raw" "$width" "$height" "$depth" "$method" ${delta:+"$delta"} "$clip" "$codec" >>"$results"
      done
      if [ "$depth" = 1 ]; then
        "$tool" ours "$raw" "$width" "$height" 1 stored "$clip" stored >>"$results"
      fi
      for peer in "${peers[@]}"; do
        "$tool" peer "$raw" "$width" "$height" "$depth" "$base.${peer#*:}" "$clip" "${peer%:*}" >>"$results"
      done
      rm -f "$raw" "$base".{png,mov,avi,gif}
    done
  done
done

# The table: one row per clip, size ratio and MB/s per codec; geometric
# means per codec over the 8-bit clips, the 24-bit clips and all clips.
awk -F'\t' '
  BEGIN { ncodecs = 0; nclips = 0 }
  {
    clip = $1; codec = $2
    if (!(clip in seen_clip)) { seen_clip[clip] = 1; clips[++nclips] = clip }
    if (!(codec in seen_codec)) { seen_codec[codec] = 1; codecs[++ncodecs] = codec }
    ratio[clip, codec] = $3 / $4; speed[clip, codec] = $5
  }
  function gm(group, kind, codec,   i, c, n, sum) {
    n = 0; sum = 0
    for (i = 1; i <= nclips; ++i) {
      c = clips[i]
      if (!((c, codec) in ratio)) continue
      if (group != "all" && c !~ ("-" group "$")) continue
      sum += log(kind == "ratio" ? ratio[c, codec] : speed[c, codec]); ++n
    }
    return n ? exp(sum / n) : -1
  }
  END {
    printf "%-22s", "clip"
    for (j = 1; j <= ncodecs; ++j) printf " %15s", codecs[j]
    printf "\n%-22s", ""
    for (j = 1; j <= ncodecs; ++j) printf " %7s %7s", "size", "MB/s"
    printf "\n"
    for (i = 1; i <= nclips; ++i) {
      printf "%-22s", clips[i]
      for (j = 1; j <= ncodecs; ++j) {
        if ((clips[i], codecs[j]) in ratio)
          printf " %7.4f %7.0f", ratio[clips[i], codecs[j]], speed[clips[i], codecs[j]]
        else
          printf " %7s %7s", "-", "-"
      }
      printf "\n"
    }
    split("8 24 all", groups, " ")
    for (g = 1; g <= 3; ++g) {
      printf "%-22s", "geomean " (groups[g] == "all" ? "all" : groups[g] "-bit")
      for (j = 1; j <= ncodecs; ++j) {
        r = gm(groups[g], "ratio", codecs[j]); s = gm(groups[g], "speed", codecs[j])
        if (r < 0) printf " %7s %7s", "-", "-"; else printf " %7.4f %7.0f", r, s
      }
      printf "\n"
    }
  }' "$results"
echo "size: coded file bytes / raw frame bytes; MB/s: raw frame bytes (10^6) decoded per second, one thread"
