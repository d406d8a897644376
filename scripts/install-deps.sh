#!/usr/bin/env bash
# Installs the Debian packages that ZemView needs to build, test, fuzz and
# benchmark, when they are missing. Needs root or sudo; fetches nothing else.
set -euo pipefail

packages=(
  g++ clang libclang-rt-14-dev cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libsdl2-dev libx11-dev libxext-dev libspng-dev libgif-dev libwebp-dev zlib1g-dev libcli11-dev
  xvfb xdotool x11-apps x11-utils matchbox-window-manager imagemagick hyperfine
)

# Optional: the comparison with other codecs (bench/compare/), only with
# ZEM_BENCH_DEPS=1; CI does not need it.
if [ "${ZEM_BENCH_DEPS:-0}" = 1 ]; then
  packages+=(ffmpeg libavcodec-dev libavformat-dev libavutil-dev)
fi

# Optional: the web build (emscripten) and its browser tests (headless
# chromium), only with ZEM_WEB_DEPS=1. The node already on PATH satisfies
# emscripten's nodejs dependency; without recommends nothing replaces it.
if [ "${ZEM_WEB_DEPS:-0}" = 1 ]; then
  packages+=(emscripten chromium)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
echo "install-deps: installing ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
