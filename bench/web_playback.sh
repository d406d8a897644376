#!/usr/bin/env bash
# The web build against the Linux build on the same machine: frames per
# second with /M (decode and present at full speed; the Linux player with
# ZEMVIEW_DISPLAY=none, the page drawing on its canvas) for a 640x480 8-bit
# clip (ffmpeg's life, 200 frames, one palette, coded FAST), and the share
# of frames the page shows at /S25. Both run on one core (taskset -c
# ZEM_WEB_CORE, default 2), interleaved; each figure is the best of
# ZEM_WEB_RUNS (5) runs of /L5. Not a test: a measurement.
#
#   bench/web_playback.sh            (builds build/default and build/web)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
core=${ZEM_WEB_CORE:-2}
runs=${ZEM_WEB_RUNS:-5}
command -v ffmpeg >/dev/null || {
  echo "web_playback.sh: ffmpeg missing; run ZEM_BENCH_DEPS=1 scripts/install-deps.sh" >&2
  exit 1
}
cd "$root"
cmake --preset default >/dev/null
cmake --build --preset default -j6 --target zemview zem >/dev/null
cmake --preset web >/dev/null
cmake --build --preset web -j6 >/dev/null

. "$here/clips.sh"
source="life=size=640x480:rate=25:seed=1:mold=10,trim=end_frame=200"
ff -f lavfi -i "$source" -vf palettegen=max_colors=256:stats_mode=full "$work/life.png"
mkdir -p "$work/frames"
ff -f lavfi -i "$source" -i "$work/life.png" -lavfi "[0:v][1:v]paletteuse=dither=none" -pix_fmt pal8 \
  "$work/frames/%05d.png"
build/default/src/zem encode -o "$work/life.zem" --method fast "$work"/frames/*.png >/dev/null
rm -rf "$work/frames"

python3 - "$root" "$work" "$core" "$runs" <<'PY'
import os, re, subprocess, sys
root, work, core, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
sys.path.insert(0, os.path.join(root, "tests/web"))
import browser

served = os.path.join(work, "served")
os.mkdir(served)
for name in os.listdir(os.path.join(root, "build/web")):
    if name.endswith((".html", ".js", ".wasm")):
        os.symlink(os.path.join(root, "build/web", name), os.path.join(served, name))
os.symlink(os.path.join(work, "life.zem"), os.path.join(served, "life.zem"))
pin = ["taskset", "-c", core]

def real(text):
    m = re.search(r"real: ([0-9.]+)", text)
    return float(m.group(1)) if m else 0.0

def native():
    env = dict(os.environ, ZEMVIEW_DISPLAY="none", ZEMVIEW_CLOCK="real")
    out = subprocess.run(pin + [os.path.join(root, "build/default/src/zemview"), "life.zem", "/M", "/L5"],
                         cwd=work, env=env, stdout=subprocess.PIPE, check=True).stdout.decode()
    return real(out)

server = browser.Server(served)
page = browser.Browser(prefix=pin)

def web(switches):
    page.navigate(server.url + "index.html?file=life.zem&switches=" + switches)
    page.wait_for("window.zemTest.exit !== null", timeout=600)
    return page.evaluate("JSON.parse(JSON.stringify(window.zemTest))")

try:
    best_native = best_web = 0.0
    for _ in range(runs):
        best_native = max(best_native, native())
        best_web = max(best_web, real(web("/M%20/L5")["text"]))
    shares = []
    for _ in range(runs):
        t = web("/S25")
        shares.append((t["shown"], t["presented"], t["missed"] + ["drawn %d" % t["drawn"]] if t["drawn"] != t["presented"] else t["missed"]))
finally:
    page.close()
    server.close()
print("/M /L5 frames/s, best of %d, core %s: Linux %.1f, web %.1f (%.0f%%)"
      % (runs, core, best_native, best_web, 100 * best_web / best_native))
print("/S25 frames shown on the page: " + ", ".join(
    "%d of %d" % s[:2] + (" (missed %s)" % s[2] if s[2] else "") for s in shares))
PY
