#!/usr/bin/env bash
# The web build against the Linux build on the same machine: frames per
# second with /M (decode and present at full speed; the Linux player with
# ZEMVIEW_DISPLAY=none, the page drawing on its canvas) for a 640x480 8-bit
# clip (ffmpeg's life, 200 frames, one palette, coded FAST), and the share
# of frames the page shows at /S25. Both run on one core (taskset -c
# ZEM_WEB_CORE, default 2), interleaved; each figure is the best of
# ZEM_WEB_RUNS (5) runs of /L5. Not a test: a measurement.
# ZEM_WEB_BEFORE=DIR also measures another web build (its zemview.js,
# zemview.wasm and page, e.g. a copy of build/web from before a change) in
# the same runs, interleaved.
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
cmake --build --preset default -j4 --target zemview zem >/dev/null
cmake --preset web >/dev/null
cmake --build --preset web -j4 >/dev/null

. "$here/clips.sh"
source="life=size=640x480:rate=25:seed=1:mold=10,trim=end_frame=200"
ff -f lavfi -i "$source" -vf palettegen=max_colors=256:stats_mode=full "$work/life.png"
mkdir -p "$work/frames"
ff -f lavfi -i "$source" -i "$work/life.png" -lavfi "[0:v][1:v]paletteuse=dither=none" -pix_fmt pal8 \
  "$work/frames/%05d.png"
build/default/src/zem encode -o "$work/life.zem" --method fast "$work"/frames/*.png >/dev/null
rm -rf "$work/frames"

python3 - "$root" "$work" "$core" "$runs" "${ZEM_WEB_BEFORE:-}" <<'PY'
import os, re, shutil, subprocess, sys
root, work, core, runs, before = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
sys.path.insert(0, os.path.join(root, "tests/web"))
import browser

served = os.path.join(work, "served")
shutil.rmtree(served, ignore_errors=True)  # a kept ZEM_COMPARE_WORK's last run
builds = {"": os.path.join(root, "build/web")}
if before:
    builds["before/"] = os.path.abspath(before)
for folder, build in builds.items():
    os.makedirs(os.path.join(served, folder), exist_ok=True)
    for name in os.listdir(build):
        if name.endswith((".html", ".js", ".wasm")):
            os.symlink(os.path.join(build, name), os.path.join(served, folder, name))
    os.symlink(os.path.join(work, "life.zem"), os.path.join(served, folder, "life.zem"))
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

def web(switches, folder=""):
    page.navigate(server.url + folder + "index.html?file=life.zem&switches=" + switches)
    page.wait_for("window.zemTest.exit !== null", timeout=600)
    return page.evaluate("JSON.parse(JSON.stringify(window.zemTest))")

try:
    best_native = best_web = best_before = 0.0
    for _ in range(runs):
        best_native = max(best_native, native())
        best_web = max(best_web, real(web("/M%20/L5")["text"]))
        if before:
            best_before = max(best_before, real(web("/M%20/L5", "before/")["text"]))
    shares = []
    for _ in range(runs):
        t = web("/S25")
        shares.append((t["shown"], t["presented"], t["missed"] + ["drawn %d" % t["drawn"]] if t["drawn"] != t["presented"] else t["missed"]))
finally:
    page.close()
    server.close()
print("/M /L5 frames/s, best of %d, core %s: Linux %.1f, web %.1f (%.0f%%)"
      % (runs, core, best_native, best_web, 100 * best_web / best_native)
      + (", web before %.1f (%.0f%%)" % (best_before, 100 * best_before / best_native) if before else ""))
print("/S25 frames shown on the page: " + ", ".join(
    "%d of %d" % s[:2] + (" (missed %s)" % s[2] if s[2] else "") for s in shares))
PY
