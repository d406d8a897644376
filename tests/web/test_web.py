"""Browser tests of the web build: the page (build/web) in headless chromium,
served from 127.0.0.1, against the Linux player of the default build.

  python3 tests/web/test_web.py WEB_BUILD_DIR NATIVE_ZEMVIEW SAMPLES_DIR

For each sample under each machine profile the canvas after every presented
frame must be the Linux player's frame dump of that frame, and the page's
text screen and exit status the Linux player's, for a file named in the
address, dropped on the page or chosen with the picker; the host's keys work
as in the window (Esc and q end with the report, Space pauses with the
machine's time held, `.` steps, a key the program waits for is the
program's); the last frame of a /M run reaches the screen before the text;
the picture follows the page's size, sharp at whole factors; an embedded
player takes keys; malformed files end with the player's
message. The frames are
compared by fingerprint (CRC-32 of the R, G, B bytes), which the page
computes from the canvas and this script from the dump's PNG.
"""

import base64
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser  # noqa: E402

WEB_DIR = NATIVE = SAMPLES = None
SAMPLE_NAMES = ["spot", "true16", "delta24"]
PROFILES = ["ems=4096", "ems=0", "ems=0,xms=0"]
# Where to put a screenshot of the page playing spot.zem, when asked for
# (README.md's: ZEM_WEB_SCREENSHOT=docs/images/web.png scripts/test-web.sh).
SCREENSHOT = os.environ.get("ZEM_WEB_SCREENSHOT")


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n" and head[12:16] == b"IHDR", path
    return struct.unpack(">II", head[16:24])


def dump_fingerprints(folder):
    """The fingerprints of a frame dump's PNGs, in order (ImageMagick decodes
    them, all in one run)."""
    names = sorted(os.listdir(folder))
    if not names:
        return []
    paths = [os.path.join(folder, name) for name in names]
    raw = subprocess.run(["convert"] + paths + ["-depth", "8", "rgb:-"], stdout=subprocess.PIPE,
                         check=True).stdout
    prints, at = [], 0
    for path in paths:
        width, height = png_size(path)
        size = width * height * 3
        prints.append(fingerprint(raw[at:at + size]))
        at += size
    assert at == len(raw), folder
    return prints


def fingerprint(rgb):
    return "%08x" % zlib.crc32(rgb)


class Native:
    """A run of the Linux player on a copy of a file."""

    def __init__(self, path, switches=(), machine="", keys="", dump=False, name=None):
        self.dir = tempfile.mkdtemp(prefix="zem-web-native-")
        name = name or os.path.basename(path)
        shutil.copy(path, os.path.join(self.dir, name))
        env = dict(os.environ, ZEMVIEW_DISPLAY="none", ZEMVIEW_CLOCK="virtual")
        for variable, value in (("ZEMVIEW_MACHINE", machine), ("ZEMVIEW_KEYS", keys)):
            if value:
                env[variable] = value
        if dump:
            env["ZEMVIEW_DUMP"] = os.path.join(self.dir, "dump")
        run = subprocess.run([NATIVE, name] + list(switches), cwd=self.dir, env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
        self.exit, self.text, self.errors = run.returncode, run.stdout.decode(), run.stderr.decode()
        self.frames = dump_fingerprints(os.path.join(self.dir, "dump")) if dump else []
        shutil.rmtree(self.dir)


class WebPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="zem-web-root-")
        for name in os.listdir(WEB_DIR):
            if name.endswith((".html", ".js", ".wasm", ".css")):
                os.symlink(os.path.join(WEB_DIR, name), os.path.join(cls.root, name))
        cls.files = os.path.join(cls.root, "files")
        os.mkdir(cls.files)
        for name in SAMPLE_NAMES:
            shutil.copy(os.path.join(SAMPLES, name + ".zem"), cls.files)
        # Malformed files: a sample cut short, and bytes that are no ZEM file.
        with open(os.path.join(SAMPLES, "spot.zem"), "rb") as f:
            spot = f.read()
        cls.malformed = {"short.zem": spot[:3000], "notzem.zem": bytes(range(256)) * 4,
                         "empty.zem": b""}
        for name, data in cls.malformed.items():
            with open(os.path.join(cls.files, name), "wb") as f:
                f.write(data)
        with open(os.path.join(cls.root, "embed.html"), "w") as f:
            f.write('<!doctype html><title>embed</title><script src="zem-player.js"></script>'
                    '<zem-player src="files/spot.zem" switches="/S30" style="width: 320px; height: 240px">'
                    '</zem-player>')
        # Keys reach an embedded player with `autofocus` from the start, and
        # one without once it has the focus (Tab).
        for name, attribute in (("embed-autofocus.html", " autofocus"), ("embed-tab.html", "")):
            with open(os.path.join(cls.root, name), "w") as f:
                f.write('<!doctype html><title>embed</title><script src="zem-player.js"></script>'
                        '<p>A clip:</p><zem-player src="files/spot.zem" switches="/l"%s '
                        'style="width: 320px; height: 240px"></zem-player>' % attribute)
        cls.server = browser.Server(cls.root)
        cls.browser = browser.Browser()

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        cls.server.close()
        shutil.rmtree(cls.root)

    def play(self, name, switches="", **settings):
        """Opens the page on files/NAME; the page's test record once it ended."""
        query = "test=1&file=files/%s&switches=%s" % (name, switches)
        for key, value in settings.items():
            query += "&%s=%s" % (key, value)
        self.browser.navigate(self.server.url + "index.html?" + query)
        return self.ended()

    def ended(self, timeout=240):
        self.browser.wait_for("window.zemTest.exit !== null", timeout=timeout)
        return self.browser.evaluate("JSON.parse(JSON.stringify(window.zemTest))")

    def test_frames_text_and_status_equal_the_linux_players(self):
        for name in SAMPLE_NAMES:
            for machine in PROFILES:
                with self.subTest(sample=name, machine=machine):
                    native = Native(os.path.join(self.files, name + ".zem"), machine=machine, dump=True)
                    page = self.play(name + ".zem", clock="virtual", machine=machine)
                    self.assertGreater(len(native.frames), 0)
                    self.assertEqual(page["presented"], len(native.frames))
                    for i, (got, want) in enumerate(zip(page["frames"], native.frames)):
                        self.assertEqual(got, want, "frame %d" % (i + 1))
                    self.assertEqual(page["text"], native.text)
                    self.assertEqual(page["errors"], native.errors)
                    self.assertEqual(page["exit"], native.exit)
                    if SCREENSHOT and name == "spot" and machine == PROFILES[0]:
                        self.take_screenshot()

    def take_screenshot(self):
        # The last frame stays up until the page's own status replaces it:
        # play it again looping, and take the picture while it plays.
        self.browser.navigate(self.server.url + "index.html?file=files/spot.zem&switches=/l")
        self.browser.wait_for("window.zemTest.presented >= 20")
        self.browser.screenshot(SCREENSHOT, scale=0.6)
        # 256 colours keep the file small for the repository.
        subprocess.run(["convert", SCREENSHOT, "-strip", "PNG8:" + SCREENSHOT], check=True)
        self.browser.evaluate("document.getElementById('stop').click(), true")
        self.ended()

    def test_malformed_files_end_with_the_players_message(self):
        for name in self.malformed:
            with self.subTest(file=name):
                native = Native(os.path.join(self.files, name))
                self.assertNotEqual(native.exit, 0)
                page = self.play(name)
                self.assertEqual(page["text"], native.text)
                self.assertEqual(page["errors"], native.errors)
                self.assertEqual(page["exit"], native.exit)
                self.assertEqual(page["presented"], 0)

    def test_esc_and_q_end_a_looping_clip_with_the_report(self):
        # On the real clock, the key pressed once frames are being shown; q
        # is the host's Esc.
        native = Native(os.path.join(self.files, "spot.zem"), switches=["/l"], keys="esc@2000")
        for key in (("Escape", "Escape", 27, ""), ("q", "KeyQ", 81, "q")):
            with self.subTest(key=key[0]):
                self.browser.navigate(self.server.url + "index.html?test=1&file=files/spot.zem&switches=/l")
                self.browser.wait_for("window.zemTest.presented >= 5")
                self.browser.press(*key)
                page = self.ended(timeout=30)
                self.assertGreaterEqual(page["presented"], 5)
                self.assertEqual(page["text"], native.text)
                self.assertEqual(page["exit"], native.exit)

    def test_the_last_frame_at_full_speed_is_shown_before_the_text(self):
        # At /M most frames are never drawn; the last one must be, and stay
        # up for a display frame, whatever came before it.
        for name in SAMPLE_NAMES:
            with self.subTest(sample=name):
                native = Native(os.path.join(self.files, name + ".zem"), switches=["/M"], dump=True)
                self.browser.navigate(self.server.url + "index.html?file=files/%s.zem&switches=/M" % name)
                page = self.ended()
                self.assertEqual(page["exit"], 0)
                self.assertEqual(page["last"], {"frame": len(native.frames), "print": native.frames[-1],
                                                "shown": True})

    def test_space_pauses_period_steps_and_the_clock_holds(self):
        # true16 (50 frames, no palette to wait for the retrace with) at 20
        # frames a second: a timer tick a frame, so a pause whose time passed
        # for the machine would present a frame at once on the resume and
        # another soon after.
        self.browser.navigate(self.server.url + "index.html?test=1&file=files/true16.zem&switches=/s20")
        self.browser.wait_for("window.zemTest.presented >= 10", timeout=30)
        space, period = (" ", "Space", 32, " "), (".", "Period", 190, ".")
        self.browser.press(*space)
        time.sleep(0.3)
        paused_at = self.browser.evaluate("window.zemTest.presented")
        time.sleep(1)
        self.assertEqual(self.browser.evaluate("window.zemTest.presented"), paused_at,
                         "no frame presented while paused")
        self.browser.press(*period)
        time.sleep(0.5)
        self.assertEqual(self.browser.evaluate("window.zemTest.presented"), paused_at + 1,
                         "one frame for `.`, then paused again")
        resumed = self.browser.evaluate("performance.now()")
        self.browser.press(*space)
        page = self.ended()
        self.assertEqual(page["exit"], 0)
        times = page["times"]
        self.assertEqual(len(times), 50, "every frame shown")
        self.assertGreater(paused_at, 5)
        self.assertLess(paused_at, 45)
        # Right after the resume the frames come 50 ms apart: none closer
        # than 22 ms (later pairs are left out: a frame a loaded machine
        # showed late comes close to the next without any fault).
        close = [i for i in range(paused_at + 2, min(len(times), paused_at + 4))
                 if times[i - 1] >= resumed - 100 and times[i] - times[i - 1] < 22]
        self.assertEqual(close, [], "no burst of frames after the pause")

    def test_a_clip_that_waits_for_the_retrace_keeps_its_rate(self):
        # spot changes its palette each frame, in the retrace, which lasts
        # 0.7 ms: a page timer that wakes late misses it and the frame waits
        # a whole display frame more. At /s20 its frames span 50 ms each.
        self.browser.navigate(self.server.url + "index.html?test=1&file=files/spot.zem&switches=/s20")
        page = self.ended()
        self.assertEqual(page["exit"], 0)
        times = page["times"]
        expected = 50 * (len(times) - 1)
        self.assertLess(abs(times[-1] - times[0] - expected), expected * 0.1,
                        "%d frames in %.0f ms" % (len(times), times[-1] - times[0]))

    def test_the_picture_fills_the_page_and_follows_its_size(self):
        # Paused, so that nothing but the page's size calls for a redraw.
        # spot is 320x200, shown at 4:3 filling the area; with scale=exact
        # at a whole factor, each pixel an exact square of the screen's.
        cases = (("", 1024, 900, None), ("", 700, 500, None), ("", 500, 800, None),
                 ("&scale=exact", 800, 700, 2), ("&scale=exact", 1100, 900, 3))
        box = ("(() => { const s = document.getElementById('stage').getBoundingClientRect();"
               " const p = document.getElementById('picture').getBoundingClientRect();"
               " return [s.width, s.height, p.left, p.top, p.width, p.height]; })()")
        opened = None
        try:
            for scale, width, height, factor in cases:
                with self.subTest(scale=scale, width=width, height=height):
                    if opened != scale:
                        if opened is not None:
                            self.browser.press("q", "KeyQ", 81, "q")
                            self.ended(timeout=30)
                        self.browser.navigate(self.server.url + "index.html?file=files/spot.zem&switches=/l" + scale)
                        self.browser.wait_for("window.zemTest.presented >= 5", timeout=30)
                        self.browser.press(" ", "Space", 32, " ")
                        opened = scale
                    self.browser.call("Emulation.setDeviceMetricsOverride", width=width, height=height,
                                      deviceScaleFactor=1, mobile=False)
                    area_w, area_h = width, int(height * 0.75)
                    if factor is None:
                        self.browser.wait_for("(b => Math.abs(b[4] - %d) <= 1 || Math.abs(b[5] - %d) <= 1)(%s)"
                                              % (area_w, area_h, box), timeout=10)
                        stage_w, stage_h, _, _, w, h = self.browser.evaluate(box)
                        self.assertLessEqual(w, stage_w + 0.5)
                        self.assertLessEqual(h, stage_h + 0.5)
                        self.assertLess(abs(w * 3 - h * 4), 8, "4:3, %gx%g" % (w, h))
                    else:
                        self.browser.wait_for("(b => b[4] === %d && b[5] === %d)(%s)"
                                              % (320 * factor, 200 * factor, box), timeout=10)
                        time.sleep(0.2)  # the drawn picture on the screen
                        _, _, left, top, w, h = self.browser.evaluate(box)
                        shot = self.browser.call("Page.captureScreenshot", format="png", clip={
                            "x": left, "y": top, "width": w, "height": h, "scale": 1})["data"]
                        rgb = subprocess.run(["convert", "png:-", "-depth", "8", "rgb:-"],
                                             input=base64.b64decode(shot), stdout=subprocess.PIPE,
                                             check=True).stdout
                        w, h = int(w), int(h)
                        self.assertEqual(len(rgb), w * h * 3)
                        pixel = lambda x, y: rgb[(y * w + x) * 3:(y * w + x) * 3 + 3]
                        blurred = [(x, y) for y in range(h) for x in range(w)
                                   if pixel(x, y) != pixel(x - x % factor, y - y % factor)]
                        self.assertEqual(blurred[:5], [], "pixels unlike their square's first")
                        self.assertGreater(len(set(pixel(x, y) for y in range(0, h, factor)
                                                   for x in range(0, w, factor))), 4)
        finally:
            self.browser.call("Emulation.clearDeviceMetricsOverride")
        self.browser.press("q", "KeyQ", 81, "q")
        self.assertEqual(self.ended(timeout=30)["exit"], 232)

    def test_a_pause_at_full_speed_shows_the_frame_it_holds(self):
        # At /M (true16: no palette, no wait for the retrace) the frame
        # paused on, and the one `.` steps to, are mostly frames not drawn
        # yet: the pause draws them.
        self.browser.navigate(self.server.url + "index.html?file=files/true16.zem&switches=/M/L")
        self.browser.wait_for("window.zemTest.presented >= 10", timeout=30)
        self.browser.press(" ", "Space", 32, " ")
        time.sleep(0.3)
        paused_at = self.browser.evaluate("window.zemTest.presented")
        for _ in range(3):
            self.browser.press(".", "Period", 190, ".")
            time.sleep(0.3)
            paused_at += 1
            self.assertEqual(self.browser.evaluate("window.zemTest.presented"), paused_at)
        self.browser.press("q", "KeyQ", 81, "q")  # Esc would wait in the ring for the resume
        self.assertEqual(self.ended(timeout=30)["exit"], 232)

    def test_a_key_during_the_wait_for_a_key_goes_to_the_program(self):
        # /F0 keeps the last frame until a key: Space, pressed while the
        # host's keys would still be the host's by time alone, ends it.
        native = Native(os.path.join(self.files, "spot.zem"), switches=["/F0/s50"], keys="space@30000")
        self.browser.navigate(self.server.url + "index.html?test=1&file=files/spot.zem&switches=/F0/s50")
        self.browser.wait_for("window.zemTest.presented >= 90", timeout=30)
        self.browser.press(" ", "Space", 32, " ")
        page = self.ended(timeout=10)
        self.assertEqual(page["exit"], native.exit)
        self.assertEqual(page["text"], native.text)
        self.assertEqual(page["presented"], 90)

    def test_a_dropped_or_picked_file_plays_as_on_linux(self):
        # Dropped: a File the page builds from the bytes sent, under a name
        # that is no DOS name; picked: the file itself, through the picker,
        # with switches typed into their field.
        path = os.path.join(self.files, "spot.zem")
        with open(path, "rb") as f:
            data = base64.b64encode(f.read()).decode()
        drop = ("(() => {"
                " const bytes = Uint8Array.from(atob('%s'), (c) => c.charCodeAt(0));"
                " const files = new DataTransfer();"
                " files.items.add(new File([bytes], 'Spot clip (1).zem'));"
                " document.getElementById('stage').dispatchEvent("
                "   new DragEvent('drop', {dataTransfer: files, bubbles: true, cancelable: true}));"
                " return true; })()" % data)

        def pick():
            self.browser.evaluate("document.getElementById('switches').value = '/s30', true")
            root = self.browser.call("DOM.getDocument")["root"]["nodeId"]
            node = self.browser.call("DOM.querySelector", nodeId=root, selector="#file")["nodeId"]
            self.browser.call("DOM.setFileInputFiles", files=[path], nodeId=node)

        cases = [("drop", lambda: self.browser.evaluate(drop), "Spotclip.zem", []),
                 ("picker", pick, "spot.zem", ["/s30"])]
        for how, give, dos_name, switches in cases:
            with self.subTest(how=how):
                native = Native(path, switches=switches, dump=True, name=dos_name)
                self.browser.navigate(self.server.url + "index.html?test=1&clock=virtual")
                give()
                page = self.ended(timeout=60)
                self.assertEqual(page["frames"], native.frames)
                self.assertEqual(page["text"], native.text)
                self.assertEqual(page["errors"], native.errors)
                self.assertEqual(page["exit"], native.exit)

    def test_the_embedded_player_plays_the_clip_it_names(self):
        native = Native(os.path.join(self.files, "spot.zem"), switches=["/S30"], dump=True)
        self.browser.call("Page.navigate", url=self.server.url + "embed.html")
        inner = "document.querySelector('zem-player iframe').contentWindow.zemTest"
        self.browser.wait_for("document.querySelector('zem-player iframe') && %s && %s.exit !== null"
                              % (inner, inner), timeout=240)
        page = self.browser.evaluate("JSON.parse(JSON.stringify(%s))" % inner)
        self.assertEqual(page["exit"], 0)
        self.assertEqual(page["presented"], len(native.frames))
        self.assertEqual(page["text"], native.text)

    def test_keys_reach_an_embedded_player_with_autofocus_or_the_focus(self):
        native = Native(os.path.join(self.files, "spot.zem"), switches=["/l"], keys="esc@2000")
        inner = "document.querySelector('zem-player iframe').contentWindow.zemTest"
        for page, before in (("embed-autofocus.html", ()), ("embed-tab.html", ("Tab", "Tab", 9))):
            with self.subTest(page=page):
                self.browser.call("Page.navigate", url=self.server.url + page)
                self.browser.wait_for("document.querySelector('zem-player iframe') && %s && %s.presented >= 5"
                                      % (inner, inner), timeout=60)
                if before:
                    self.browser.press(*before)
                self.browser.press("Escape", "Escape", 27)
                self.browser.wait_for("%s.exit !== null" % inner, timeout=30)
                played = self.browser.evaluate("JSON.parse(JSON.stringify(%s))" % inner)
                self.assertEqual(played["text"], native.text)
                self.assertEqual(played["exit"], native.exit)

    def test_stop_breaks_the_program_and_f12_hands_over_the_screen(self):
        downloads = tempfile.mkdtemp(prefix="zem-web-downloads-")
        try:
            self.browser.call("Browser.setDownloadBehavior", session=False, behavior="allow",
                              downloadPath=downloads)
            self.browser.navigate(self.server.url + "index.html?file=files/spot.zem&switches=/l")
            self.browser.wait_for("window.zemTest.presented >= 3")
            self.browser.press("F12", "F12", 123)
            self.browser.wait_for("window.zemTest.errors.includes('screenshot: zemview-001.png')")
            self.browser.evaluate("document.getElementById('stop').click(), true")
            page = self.ended()
            self.assertEqual(page["exit"], 255)  # the break's status, as on Linux
            deadline = time.monotonic() + 60
            shot = os.path.join(downloads, "zemview-001.png")
            while not os.path.exists(shot) and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertEqual(png_size(shot), (320, 200))
        finally:
            shutil.rmtree(downloads)


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    WEB_DIR, NATIVE, SAMPLES = (os.path.abspath(a) for a in sys.argv[1:4])
    unittest.main(argv=[sys.argv[0]] + sys.argv[4:], verbosity=2)
