#!/usr/bin/env bash
# The README's screenshots of the window and of the terminal renderer, made
# by the front-end tests that check them: the window test plays spot.zem on
# a private Xvfb and keeps its screenshot; the terminal test plays it in a
# pseudo-terminal and draws the cells it read back. They land in docs/images/.
#
#   scripts/screenshots.sh [BUILD_DIR]     (default: build/default)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/default}"
cmake --build "$build" --target test_frontend samples
mkdir -p docs/images
ZEM_SCREENSHOT_DIR="$PWD/docs/images" "$build/tests/test_frontend" \
  --gtest_filter='PlayerInWindow.*:PlayerInTerminal.DrawsTheLastFrame*'
for image in window terminal; do
  if [ ! -s "docs/images/$image.png" ]; then
    echo "screenshots: no docs/images/$image.png (was the test skipped?)" >&2
    exit 1
  fi
done
echo "screenshots: docs/images/window.png docs/images/terminal.png"
