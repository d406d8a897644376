"""Headless chromium driven through the DevTools protocol over a pipe
(--remote-debugging-pipe: commands on fd 3, answers and events on fd 4, each
message JSON ending in NUL), and a static file server on 127.0.0.1."""

import fcntl
import functools
import http.server
import base64
import json
import os
import shutil
import subprocess
import tempfile
import threading
import time


class Server:
    """Serves `root` on 127.0.0.1 at a free port, on a thread of its own."""

    def __init__(self, root):
        handler = functools.partial(_QuietHandler, directory=root)
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.url = "http://127.0.0.1:%d/" % self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class _QuietHandler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      ".wasm": "application/wasm", ".js": "text/javascript"}

    def log_message(self, *args):
        pass


class BrowserError(Exception):
    pass


class Browser:
    """One headless chromium with one page."""

    def __init__(self, binary="chromium", width=1024, height=900, prefix=()):
        """`prefix` goes before the command (taskset -c N, for measuring)."""
        self.profile = tempfile.mkdtemp(prefix="zem-web-chromium-")
        # The child's ends, moved above the low numbers, become its fds 3
        # and 4 through the shell's redirections.
        r, self._to_chromium = os.pipe()
        self._from_chromium, w = os.pipe()
        to_chromium_r = fcntl.fcntl(r, fcntl.F_DUPFD, 10)
        from_chromium_w = fcntl.fcntl(w, fcntl.F_DUPFD, 10)
        os.close(r)
        os.close(w)
        args = [binary, "--headless=new", "--remote-debugging-pipe", "--no-first-run",
                "--no-default-browser-check", "--disable-gpu", "--disable-extensions",
                "--user-data-dir=" + self.profile, "--window-size=%d,%d" % (width, height)]
        if os.geteuid() == 0:
            args.append("--no-sandbox")
        args.append("about:blank")
        shell = 'exec "$0" "$@" 3<&%d 4>&%d' % (to_chromium_r, from_chromium_w)
        self.process = subprocess.Popen(list(prefix) + ["bash", "-c", shell] + args,
                                        pass_fds=(to_chromium_r, from_chromium_w),
                                        stdout=subprocess.DEVNULL, stderr=None if os.environ.get("ZEM_WEB_BROWSER_LOG") else subprocess.DEVNULL)
        os.close(to_chromium_r)
        os.close(from_chromium_w)
        self._buffer = b""
        self._next_id = 0
        self.events = []
        self.session = None
        targets = self.call("Target.getTargets")["targetInfos"]
        page = next(t for t in targets if t["type"] == "page")
        self.session = self.call("Target.attachToTarget", targetId=page["targetId"],
                                 flatten=True, session=False)["sessionId"]
        self.call("Runtime.enable")
        self.call("Page.enable")

    def close(self):
        try:
            self.call("Browser.close", session=False)
        except (BrowserError, OSError):
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        os.close(self._to_chromium)
        os.close(self._from_chromium)
        shutil.rmtree(self.profile, ignore_errors=True)

    def _read_message(self):
        while b"\0" not in self._buffer:
            chunk = os.read(self._from_chromium, 1 << 20)
            if not chunk:
                raise BrowserError("chromium closed the pipe")
            self._buffer += chunk
        message, self._buffer = self._buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, session=True, **params):
        self._next_id += 1
        message = {"id": self._next_id, "method": method, "params": params}
        if session and self.session:
            message["sessionId"] = self.session
        os.write(self._to_chromium, json.dumps(message).encode() + b"\0")
        while True:
            answer = self._read_message()
            if answer.get("id") == self._next_id:
                if "error" in answer:
                    raise BrowserError("%s: %s" % (method, answer["error"]))
                return answer.get("result", {})
            self.events.append(answer)

    def evaluate(self, expression):
        """The value of a JavaScript expression (promises awaited)."""
        result = self.call("Runtime.evaluate", expression=expression, awaitPromise=True,
                           returnByValue=True)
        if "exceptionDetails" in result:
            raise BrowserError("%s: %s" % (expression, result["exceptionDetails"]))
        return result["result"].get("value")

    def navigate(self, url):
        self.call("Page.navigate", url=url)
        self.wait_for("document.readyState === 'complete' && window.zemTest !== undefined")

    def wait_for(self, expression, timeout=120.0, poll=0.05):
        """Waits until the expression is true; BrowserError after `timeout`
        (a hang, not a measure of speed)."""
        deadline = time.monotonic() + timeout
        while True:
            value = self.evaluate(expression)
            if value:
                return value
            if time.monotonic() > deadline:
                raise BrowserError("still false after %gs: %s" % (timeout, expression))
            time.sleep(poll)

    def press(self, key, code, key_code, text=""):
        """A key pressed and let go, as the keyboard would."""
        common = {"key": key, "code": code, "windowsVirtualKeyCode": key_code,
                  "nativeVirtualKeyCode": key_code}
        self.call("Input.dispatchKeyEvent", type="keyDown", text=text, **common)
        self.call("Input.dispatchKeyEvent", type="keyUp", **common)

    def screenshot(self, path, scale=1.0):
        """The page as shown, as a PNG file (scaled by `scale`)."""
        size = self.evaluate("[innerWidth, innerHeight]")
        clip = {"x": 0, "y": 0, "width": size[0], "height": size[1], "scale": scale}
        data = self.call("Page.captureScreenshot", format="png", clip=clip)["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))
