# Shared by the scripts that generate clips with ffmpeg (bench/compare/run.sh,
# bench/zem_compare.sh, bench/playback_throughput.sh); source it.
#
# Sets $work: ZEM_COMPARE_WORK when given (kept), otherwise a temporary
# directory removed at exit. Defines ff (ffmpeg without chatter) and
# clip_sources: name and lavfi description of each clip, SIZE standing for
# WxH (fixed seeds, so every run sees the same frames).

if [ -n "${ZEM_COMPARE_WORK:-}" ]; then
  work=$ZEM_COMPARE_WORK
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi

ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }

clip_sources=(
  "testsrc2|testsrc2=size=SIZE:rate=25"
  "mandelbrot|mandelbrot=size=SIZE:rate=25"
  "life|life=size=SIZE:rate=25:seed=1:mold=10"
  "cellauto|cellauto=size=SIZE:rate=25:random_seed=1"
)

# make_pal8 SOURCE BASE: the clip as pal8 raw frames in BASE.pal8, one
# palette for the whole clip (palettegen, then paletteuse without dithering;
# the rawvideo muxer writes each frame's palette after its pixels).
make_pal8() {
  ff -f lavfi -i "$1" -vf palettegen=max_colors=256:stats_mode=full "$2.png"
  ff -f lavfi -i "$1" -i "$2.png" -lavfi "[0:v][1:v]paletteuse=dither=none" -f rawvideo -pix_fmt pal8 "$2.pal8"
  rm -f "$2.png"
}
