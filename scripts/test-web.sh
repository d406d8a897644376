#!/usr/bin/env bash
# The browser tests of the web build: builds the `web` preset (and the
# default build when it is missing: the Linux player and the samples are the
# reference), then drives the page in headless chromium from a server on
# 127.0.0.1 (tests/web/test_web.py). Extra arguments go to unittest, e.g.
# scripts/test-web.sh WebPage.test_esc_ends_a_looping_clip_with_the_report
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset web >/dev/null
cmake --build --preset web -j6
if [ ! -x build/default/src/zemview ] || [ ! -f build/default/samples/spot.zem ]; then
  cmake --preset default >/dev/null
  cmake --build --preset default -j6 --target zemview samples
fi
exec python3 tests/web/test_web.py build/web build/default/src/zemview build/default/samples "$@"
