#!/usr/bin/env bash
# Serves the web build (build/web, `cmake --build --preset web`) on
# 127.0.0.1 for trying it in a browser: scripts/serve-web.sh [PORT]
# (default 8080), then open http://127.0.0.1:PORT/. The samples of the
# default build, when it has them, are served under samples/:
# http://127.0.0.1:PORT/?file=samples/spot.zem&switches=/l
set -euo pipefail
cd "$(dirname "$0")/.."
port="${1:-8080}"
if [ ! -f build/web/zemview.wasm ]; then
  echo "serve-web: no build/web/zemview.wasm; build it with: cmake --preset web && cmake --build --preset web" >&2
  exit 1
fi
if [ -d build/default/samples ]; then
  mkdir -p build/web/samples
  for f in build/default/samples/*.zem; do
    [ -e "$f" ] && ln -sf "$(realpath "$f")" build/web/samples/
  done
fi
echo "serve-web: http://127.0.0.1:$port/"
exec python3 - "$port" <<'PY'
import functools, http.server, sys
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory="build/web")
handler.func.extensions_map = {**handler.func.extensions_map, ".wasm": "application/wasm"}
http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), handler).serve_forever()
PY
