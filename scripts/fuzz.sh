#!/usr/bin/env bash
# Builds the fuzz preset and runs every fuzz target for SECONDS (default 60),
# all at once, each seeded from fuzz/seeds/NAME when present. A crash fails
# the run; the crashing input is left in build/fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds="${1:-60}"
cmake --preset fuzz
cmake --build --preset fuzz
# Absolute paths throughout: a target may change its working directory.
mkdir -p "$root/build/fuzz/artifacts"
pids=()
names=()
for exe in build/fuzz/fuzz/fuzz_*; do
  [ -x "$exe" ] || continue
  name=$(basename "$exe")
  corpus="$root/build/fuzz/corpus/$name"
  mkdir -p "$corpus"
  seeds=()
  [ -d "fuzz/seeds/$name" ] && seeds+=("$root/fuzz/seeds/$name")
  [ -d "fuzz/regressions/$name" ] && seeds+=("$root/fuzz/regressions/$name")
  "$exe" -max_total_time="$seconds" -rss_limit_mb=4096 -timeout=20 -print_final_stats=1 \
    -artifact_prefix="$root/build/fuzz/artifacts/$name-" "$corpus" "${seeds[@]}" \
    > "$root/build/fuzz/$name.log" 2>&1 &
  pids+=($!)
  names+=("$name")
done
status=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$root/build/fuzz/${names[$i]}.log" | grep -o '[0-9]*$')
    echo "fuzz: ${names[$i]} clean, ${runs:-?} runs"
  else
    echo "fuzz: ${names[$i]} FAILED"; tail -40 "$root/build/fuzz/${names[$i]}.log"; status=1
  fi
done
exit $status
