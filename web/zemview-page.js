// The page around zemview.wasm: picks the file (drop, picker or ?file=),
// runs the player on it with the switches, shows its screen and text, and
// hands it the keys. Each play is a fresh instance of the program, as a new
// process would be; the file lives in the instance's memory file system.
//
// Address parameters: file, switches, embed=1 (the picture alone), and the
// machine's settings clock, machine, scale, keys (ZEMVIEW_CLOCK, ...);
// test=1 draws every presented frame, however fast they come, and keeps a
// fingerprint of each in window.zemTest.
'use strict';

(function () {
  const params = new URLSearchParams(location.search);
  const testing = params.get('test') === '1';
  const exact = params.get('scale') === 'exact';
  const $ = (id) => document.getElementById(id);
  const stage = $('stage');
  const picture = $('picture');
  const screenText = $('screen');
  const switchesField = $('switches');
  if (params.get('embed') === '1') document.body.classList.add('embed');
  if (params.has('switches')) switchesField.value = params.get('switches');

  // What the test reads: per presented frame a fingerprint of the canvas
  // (CRC-32 of its R, G, B bytes), the standard output, the exit status.
  // presented: the frames the program presented (the last one's number);
  // drawn: those put on the canvas; shown: those that reached the screen;
  // missed: the numbers of those drawn over before they did; times: when
  // each presented frame came (performance.now, with test=1); last: the
  // screen the picture showed when it gave way to the text.
  const test = (window.zemTest = {frames: [], times: [], presented: 0, drawn: 0, shown: 0, missed: [], text: '',
                                   errors: '', exit: null, last: null});

  // The picture at its own size, as the program drew it.
  const source = document.createElement('canvas');
  const sourceContext = source.getContext('2d', {willReadFrequently: testing});
  const between = document.createElement('canvas');  // whole-factor step of the sharp scaling
  let version = 0;      // bumped by every picture put on the source canvas
  let drawnVersion = -1;
  let presentedVersion = -1;
  let countedVersion = -1;

  const crcTable = new Int32Array(256).map((_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c;
  });
  function fingerprint(rgba) {
    let c = -1;
    for (let i = 0; i < rgba.length; i += 4) {
      c = crcTable[(c ^ rgba[i]) & 0xff] ^ (c >>> 8);
      c = crcTable[(c ^ rgba[i + 1]) & 0xff] ^ (c >>> 8);
      c = crcTable[(c ^ rgba[i + 2]) & 0xff] ^ (c >>> 8);
    }
    return ((c ^ -1) >>> 0).toString(16).padStart(8, '0');
  }

  // The size the picture is shown at in an area (device pixels): its
  // display size (320x200 at 4:3) filling the area, aspect kept; with
  // scale=exact the largest whole factor of the picture itself.
  function placement(w, h, areaW, areaH) {
    if (exact) {
      const k = Math.max(1, Math.min(Math.floor(areaW / w), Math.floor(areaH / h)));
      return {width: w * k, height: h * k};
    }
    const dw = w;
    const dh = w === 320 && h === 200 ? 240 : h;
    if (areaW * dh <= areaH * dw) return {width: areaW, height: Math.max(1, Math.floor(areaW * dh / dw))};
    return {width: Math.max(1, Math.floor(areaH * dw / dh)), height: areaH};
  }

  // Source to screen: nearest-neighbour by the largest whole factor along
  // each axis, then smoothly to the final size, so every source row comes
  // out equally tall.
  function draw() {
    const w = source.width;
    const h = source.height;
    if (!w || !h || picture.style.display === 'none') return;
    const ratio = window.devicePixelRatio || 1;
    const fit = placement(w, h, Math.floor(stage.clientWidth * ratio), Math.floor(stage.clientHeight * ratio));
    if (picture.width !== fit.width || picture.height !== fit.height) {
      picture.width = fit.width;
      picture.height = fit.height;
    }
    picture.style.width = fit.width / ratio + 'px';
    picture.style.height = fit.height / ratio + 'px';
    const kx = Math.max(1, Math.floor(fit.width / w));
    const ky = Math.max(1, Math.floor(fit.height / h));
    const out = picture.getContext('2d');
    if (kx * w === fit.width && ky * h === fit.height) {
      out.imageSmoothingEnabled = false;
      out.drawImage(source, 0, 0, fit.width, fit.height);
      return;
    }
    // A factor of 1 both ways: the source is its own nearest-neighbour step.
    let from = source;
    if (kx > 1 || ky > 1) {
      if (between.width !== w * kx || between.height !== h * ky) {
        between.width = w * kx;
        between.height = h * ky;
      }
      const mid = between.getContext('2d');
      mid.imageSmoothingEnabled = false;
      mid.drawImage(source, 0, 0, between.width, between.height);
      from = between;
    }
    out.imageSmoothingEnabled = true;
    out.imageSmoothingQuality = 'low';
    out.drawImage(from, 0, 0, fit.width, fit.height);
  }

  // At a display frame: the newest picture goes on the screen; a
  // presented frame that gets there counts as shown.
  let whenShown = [];  // the program waiting for the last presented frame to be shown
  let afterShown = [];  // what waits for the newest picture to be on the screen
  let displayFrame = 0;  // animation frames so far
  let drawnAt = -1;  // the one that drew the newest picture
  function onAnimationFrame() {
    displayFrame++;
    // The return to text and the end come once the last picture has been
    // on the screen: an animation frame after the one that drew it.
    if (afterShown.length && version === drawnVersion && drawnAt < displayFrame) {
      const later = afterShown;
      afterShown = [];
      for (const then of later) then();
    }
    if (version !== drawnVersion) {
      draw();
      drawnVersion = version;
      drawnAt = displayFrame;
      // A picture put up after a presented frame (a palette change, a look
      // at the screen) still shows that frame.
      if (presentedVersion !== countedVersion) {
        countedVersion = presentedVersion;
        test.shown++;
      }
    }
    const waiting = whenShown;
    whenShown = [];
    for (const resume of waiting) resume();
    scheduled = false;
    // One more after a picture is drawn, which sees it on the screen.
    if (version !== drawnVersion || afterShown.length || whenShown.length || drawnAt === displayFrame) wake();
  }
  // Animation frames are asked for only while something waits for one: a
  // page that asks for every one has the browser make each.
  let scheduled = false;
  function wake() {
    if (scheduled) return;
    scheduled = true;
    requestAnimationFrame(onAnimationFrame);
  }
  function unshown() {
    return presentedVersion !== -1 && countedVersion !== presentedVersion;
  }
  function waitShown(resume, ms) {
    let done = false;
    const once = () => {
      if (!done) {
        done = true;
        resume();
      }
    };
    whenShown.push(once);
    wake();
    setTimeout(once, ms);
  }
  window.addEventListener('resize', () => {
    drawnVersion = -1;
    wake();
  });
  document.addEventListener('fullscreenchange', () => {
    drawnVersion = -1;
    wake();
  });

  // One turn of the event loop for the program, without a timer's delay.
  const turns = new MessageChannel();
  const waiting = [];
  turns.port1.onmessage = () => {
    const resume = waiting.shift();
    if (resume) resume();
  };
  function yieldTurn(resume) {
    waiting.push(resume);
    turns.port2.postMessage(0);
  }

  // The graphics screen gives way to the text: the test keeps what was last
  // on it (the frame, its fingerprint, and whether it had reached the screen).
  function hidePicture() {
    const showing = picture.style.display === 'block';
    picture.style.display = 'none';
    if (!showing) return;
    test.last = {frame: test.presented, print: fingerprint(sourceContext.getImageData(0, 0, source.width, source.height).data),
                 shown: countedVersion === presentedVersion && drawnVersion === version && drawnAt < displayFrame};
  }

  // --- Runs ------------------------------------------------------------------

  let current = null;  // the run whose keys and pictures count

  // A name the virtual DOS can open: the file's own when it is 8.3, else
  // one made from its letters and digits.
  function dosName(name) {
    const base = name.replace(/^.*[\\/]/, '');
    if (/^[A-Za-z0-9_~!#$%&'()@^`{}-]{1,8}(\.[A-Za-z0-9_~!#$%&'()@^`{}-]{1,3})?$/.test(base)) return base;
    const dot = base.lastIndexOf('.');
    const stem = (dot > 0 ? base.slice(0, dot) : base).replace(/[^A-Za-z0-9]/g, '').slice(0, 8) || 'CLIP';
    const ext = dot > 0 ? base.slice(dot + 1).replace(/[^A-Za-z0-9]/g, '').slice(0, 3) : '';
    return ext ? stem + '.' + ext : stem;
  }

  function play(name, bytes) {
    if (current) current.halt();
    // `words`: the addresses of the program's two words that say a key is
    // waiting and the stop has come, so that it asks the page only then.
    const run = {keys: [], stop: false, out: [], err: [], words: null};
    const mark = (i) => { if (run.words && run.module) run.module.HEAP32[run.words[i] >> 2] = 1; };
    run.nudge = () => { if (run.keys.length) mark(0); };
    run.halt = () => { run.stop = true; mark(1); };
    current = run;
    test.frames = [];
    test.times = [];
    test.presented = 0;
    test.drawn = 0;
    test.shown = 0;
    test.missed = [];
    test.text = '';
    test.errors = '';
    test.exit = null;
    test.last = null;
    screenText.textContent = '';
    $('stop').disabled = false;
    const file = dosName(name);
    const tail = (switchesField.value.trim() ? file + ' ' + switchesField.value.trim() : file).split(/\s+/);
    const decoder = new TextDecoder();
    const showText = () => {
      if (current !== run) return;
      test.text = decoder.decode(new Uint8Array(run.out));
      test.errors = decoder.decode(new Uint8Array(run.err));
      screenText.textContent = test.text + test.errors;
    };
    // F12 writes the screen into the program's file system and names it on
    // standard error: the page hands it over as a download.
    let line = [];
    const errorLine = (c) => {
      if (c !== 10) {
        line.push(c);
        return;
      }
      const text = decoder.decode(new Uint8Array(line));
      line = [];
      const shot = /^screenshot: (zemview-\d+\.png)$/.exec(text);
      if (shot && run.module) download(shot[1], run.module.FS.readFile(shot[1]));
    };
    let textPending = false;
    const textLater = () => {
      if (textPending) return;
      textPending = true;
      setTimeout(() => {
        textPending = false;
        showText();
      }, 0);
    };
    createZemView({
      arguments: tail,
      preRun: [(m) => {
        run.module = m;
        m.FS.init(null, (c) => { if (c !== null) { run.out.push(c); textLater(); } },
                  (c) => { if (c !== null) { run.err.push(c); errorLine(c); textLater(); } });
        m.FS.mkdir('/dos');
        m.FS.chdir('/dos');
        m.FS.writeFile(file, bytes);
        for (const [param, variable] of [['clock', 'ZEMVIEW_CLOCK'], ['machine', 'ZEMVIEW_MACHINE'],
                                         ['scale', 'ZEMVIEW_SCALE'], ['keys', 'ZEMVIEW_KEYS']]) {
          if (params.has(param)) m.ENV[variable] = params.get(param);
        }
      }],
      print: () => {},
      printErr: (line) => { if (current === run && !run.err.length) console.warn(line); },
      zemShow: (rgba, width, height, presented, frame) => {
        if (current !== run) return;
        if (source.width !== width || source.height !== height) {
          source.width = width;
          source.height = height;
        }
        // The program's own pixels, not a copy of them: putImageData copies.
        const pixels = new Uint8ClampedArray(rgba.buffer, rgba.byteOffset, rgba.length);
        sourceContext.putImageData(new ImageData(pixels, width, height), 0, 0);
        picture.style.display = 'block';
        $('empty').style.display = 'none';
        version++;
        wake();
        if (presented) {
          if (unshown()) test.missed.push(test.presented);
          presentedVersion = version;
          test.presented = frame;
          test.drawn++;
          if (testing) {
            test.times.push(performance.now());
            test.frames.push(fingerprint(sourceContext.getImageData(0, 0, width, height).data));
          }
        }
      },
      zemTextMode: () => {
        if (current !== run) return;
        const at = version;
        afterShown.push(() => { if (current === run && version === at) hidePicture(); });
        wake();
      },
      zemNextKey: () => (current === run ? run.keys.shift() : null),
      zemStopRequested: () => run.stop,
      zemWatch: (keys, stop) => {
        run.words = [keys, stop];
        run.nudge();
        if (run.stop) mark(1);
      },
      zemYield: yieldTurn,
      zemEveryFrame: testing,
      zemUnshown: unshown,
      zemWhenShown: waitShown,
      zemExited: (code) => {
        afterShown.push(() => {
          if (current !== run) return;
          showText();
          test.exit = code;
          $('stop').disabled = true;
          hidePicture();
          $('empty').style.display = '';
          $('empty').textContent = 'Ended with status ' + code + '. Drop a ZEM file';
        });
        wake();
      },
    });
  }

  function download(name, bytes) {
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([bytes], {type: 'image/png'}));
    link.download = name;
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 10000);
  }

  // --- Files -----------------------------------------------------------------

  let chosen = null;
  function choose(file) {
    chosen = file;
    $('play').disabled = false;
    file.arrayBuffer().then((data) => play(file.name, new Uint8Array(data)));
  }
  $('file').addEventListener('change', (e) => { if (e.target.files[0]) choose(e.target.files[0]); });
  $('play').addEventListener('click', () => { if (chosen) choose(chosen); });
  $('stop').addEventListener('click', () => { if (current) current.halt(); });
  switchesField.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && chosen) choose(chosen);
  });
  document.addEventListener('dragover', (e) => {
    e.preventDefault();
    stage.classList.add('dropping');
  });
  document.addEventListener('dragleave', () => stage.classList.remove('dropping'));
  document.addEventListener('drop', (e) => {
    e.preventDefault();
    stage.classList.remove('dropping');
    if (e.dataTransfer.files[0]) choose(e.dataTransfer.files[0]);
  });
  if (params.has('file')) {
    const url = params.get('file');
    fetch(url)
      .then((r) => (r.ok ? r.arrayBuffer() : Promise.reject(new Error(r.status + ' ' + r.statusText))))
      .then((data) => play(url, new Uint8Array(data)))
      .catch((e) => (screenText.textContent = 'Cannot load ' + url + ': ' + e.message));
  }

  // --- Keys ------------------------------------------------------------------

  document.addEventListener('keydown', (e) => {
    if (e.target === switchesField || e.target.tagName === 'INPUT' && e.target.type === 'text') return;
    if (e.key === 'F11') {
      e.preventDefault();
      if (document.fullscreenElement) document.exitFullscreen();
      else stage.requestFullscreen();
      return;
    }
    if (!current || test.exit !== null && current === null) return;
    if (e.key.length === 1 || /^(Escape|Enter|Backspace|Tab|Arrow\w+|F\d+)$/.test(e.key)) e.preventDefault();
    current.keys.push({key: e.key, shift: e.shiftKey, ctrl: e.ctrlKey, alt: e.altKey || e.metaKey});
    current.nudge();
  });
})();
