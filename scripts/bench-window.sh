#!/usr/bin/env bash
# What the window costs maximum-speed playback: each sample played with /M
# headless and in a window on a private Xvfb, timed by hyperfine, and the
# rate the player itself reports ("real:") for each.
#
#   scripts/bench-window.sh [BUILD_DIR] [RUNS]     (default: build/default, 10)
#
# What reaches the screen at the file's rate (frames shown, delay, jitter,
# CPU, memory, beside ffplay) is build/default/bench/bench_window_delivery's.
set -euo pipefail
cd "$(dirname "$0")/.."
build="$(realpath "${1:-build/default}")"
runs="${2:-10}"
cmake --build "$build" --target zemview samples

# A private Xvfb; it writes its display number to the file when it is ready.
number_file="$(mktemp)"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$number_file" 2>/dev/null &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; rm -f "$number_file"' EXIT
for _ in $(seq 100); do
  [ -s "$number_file" ] && break
  sleep 0.05
done
export DISPLAY=":$(head -n1 "$number_file")"

cd "$build/samples"
for play in spot/m/l2 true16/m/l10 delta24/m/l5; do
  hyperfine -N -w 1 -r "$runs" \
    "env ZEMVIEW_DISPLAY=none ../src/zemview $play" "env ZEMVIEW_DISPLAY=window ../src/zemview $play"
  for display in none window; do
    rates=$(for _ in $(seq "$runs"); do
      ZEMVIEW_DISPLAY=$display ../src/zemview "$play" | grep -o 'real: [0-9.]*' | cut -d' ' -f2
    done | awk '{ s += $1; n++ } END { printf "%.1f", s / n }')
    echo "$play $display: $rates frames/s reported (mean of $runs)"
  done
done
