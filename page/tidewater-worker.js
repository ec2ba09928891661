"use strict";
// The machine's thread. The program (tidewater.js and tidewater.wasm) runs the intro here, off the
// page's thread, so that nothing the page does (its own scripts, garbage collection, painting, a
// hidden tab) holds up the machine or its sound. The program calls back into `page` below through
// the imports of page/host/browser_library.js.
//
// Messages from the page, each {type, ...}:
//   prepare {wasm, program, instruments}   the compiled wasm and the program's script (a Blob):
//       the program is made ready at once, before it is needed, and says prepared {}
//   start {module, moduleName, startMs, timeline, stream, display}   a run: the module's bytes
//       (or null), the intro's time to start at, the scenes when known, and the ports to the
//       audio worklet and to the picture's thread (either may be null)
//   measure {module, moduleName}   the scenes and the captions measured with runs of their own
//       instead
//   timeline {timeline}   the scenes, measured later
//   key {code}            a set-1 scancode for the intro's keyboard (Esc, Space; | 0x80 released)
//   control {name}        one of the viewer's controls (ControlNumbers below)
//   seek {ms}             to the intro's time ms
//   stop, shown {refresh, buffers} and full {buffers} (when the page draws the pictures itself: as
//   the picture's thread says them, below), latency {frames},
//   audioLost             the audio output has gone for good
// To the page: prepared, note {text}, status {atMs, order, row, scene, name, paused, seeking,
// display, help}, picture {...} (as below, when it draws them itself), finished {status, message, stats},
// failed {file, message} (the program could not be run), and for a measure, moduleLoaded, then
// timeline {timeline} and captions {captions} ([{from, to, row, left, right, text}]). The sound goes from here straight to the worklet, whose reports come
// straight back; the pictures go straight to the picture's thread: picture {refresh, width, height,
// first, end, rgba, stats}, lines [first, end) of a picture of width x height (414 lines, or 214 in
// the short form where each row is one line) that differ from the one before, in rgba (an
// ArrayBuffer, null when nothing differs). It answers shown {refresh, buffers} once it has drawn it,
// or full {buffers} when its canvas no longer holds the picture before; buffers are those handed
// back for the next pictures.

// Everything here is kept out of the global scope, which the program's script shares.
(() => {
  // The viewer's controls as the program numbers them (ViewerControl).
  const ControlNumbers = { pause: 0, back: 1, forward: 2, previousScene: 3, nextScene: 4, home: 5, step: 6, help: 7, stepBack: 8 };
  // How the program takes them among the keys (browser_page.h): a control as ControlBase + its
  // number, a seek as SeekBase + the intro's milliseconds.
  const ControlBase = 0x100;
  const SeekBase = 0x10000;
  // What the program tells the worklet (intro_page_audio_control's kinds).
  const AudioOrders = ["restart", "hold", "resume"];
  // The largest picture: 328x414 RGBA.
  const PictureBytes = 328 * 414 * 4;

  const page = {
    input: [],  // the page's keys, controls and seeks, in order
    stopRequested: false,
    instruments: false,
    audioTaken: -1,
    audioReportUs: 0,
    audioReportPeriod: 256,
    audioLatency: 0,
    audioPeak: 0,
    audioMissing: 0,
    audioLost: false,
    audioEpoch: 0,
    timeline: null,  // the scenes: [{hi, lo, scene, name}], the last the run's end
    measured: [],
    cues: [],
    unanswered: 0,  // pictures sent that the picture's thread has not answered yet
    lastPresentMs: 0,
    stream: null,
    display: self,

    clockUs() {
      return Math.floor(performance.now() * 1000);
    },

    // The next of the page's inputs as the program takes it; -1 when there is none.
    nextKey() {
      const next = page.input.shift();
      if (next === undefined) return -1;
      if (next.type === "control") return ControlBase + ControlNumbers[next.name];
      if (next.type === "seek") return SeekBase + Math.max(0, Math.min(0x7fff0000, Math.round(next.ms)));
      return next.code;
    },

    mayPresent() {
      // One picture may be on its way while the next is made; a thread that has not answered for
      // a while (a hidden page's) is not waited for.
      return page.unanswered < 2 || performance.now() - page.lastPresentMs > 100;
    },

    // The refresh goes to the picture's thread (tidewater-display.js) as the monitor showed it:
    // the lines that differ from the picture sent before, copied into a buffer that is handed
    // over and comes back with the thread's answer. Where the page has no such thread, to the
    // page. (It is not drawn here on an OffscreenCanvas: in Chromium that ties this thread to the
    // page's, and a held page thread would then hold the machine and its sound too.)
    picture: null,  // where the program keeps the whole picture last sent
    buffers: [],
    present(rgba, width, height, first, end, refresh) {
      page.lastPresentMs = performance.now();
      page.picture = { rgba, width, height, refresh };
      page.sendPicture(first, end);
    },

    // Lines [first, end) of the picture last sent (the thread asks for all of it again when its
    // canvas was cleared).
    sendPicture(first, end) {
      const { rgba, width, height, refresh } = page.picture;
      let lines = null;
      if (end > first) {
        lines = page.buffers.pop() || new ArrayBuffer(PictureBytes);
        const row = width * 4;
        new Uint8Array(lines, 0, (end - first) * row).set(Module.HEAPU8.subarray(rgba + first * row, rgba + end * row));
      }
      const stats = page.instruments ? page.statsNow() : null;
      page.unanswered += 1;
      page.display.postMessage({ type: "picture", refresh, width, height, first, end, rgba: lines, stats }, lines ? [lines] : []);
    },

    // The picture's thread has drawn the last picture, or wants it whole.
    onDisplay(message) {
      for (const buffer of message.buffers || []) if (page.buffers.length < 4) page.buffers.push(buffer);
      page.unanswered = Math.max(0, page.unanswered - 1);
      if (message.type === "full" && page.picture !== null) page.sendPicture(0, page.picture.height);
    },

    audioWrite(samples, first) {
      if (page.stream === null) return;
      const copy = samples.slice();
      page.stream.postMessage({ type: "samples", first, samples: copy }, [copy.buffer]);
    },

    // A seek (restart), the viewer's pause (hold) and its end (resume).
    audioControl(kind, from) {
      page.audioEpoch += 1;
      page.audioTaken = -1;
      if (page.stream !== null) page.stream.postMessage({ type: AudioOrders[kind], from, epoch: page.audioEpoch });
    },

    scene(hi, lo, scene, name) {
      page.measured.push({ hi, lo, scene, name });
    },

    caption(from, to, row, left, right, text) {
      page.cues.push({ from, to, row, left, right, text });
    },

    // The viewer's display, for the page to draw over the picture (the flags as browser_page.h
    // has them).
    status(atMs, order, row, scene, flags, name) {
      postMessage({ type: "status", atMs, order, row, scene, name, paused: (flags & 1) !== 0, seeking: (flags & 2) !== 0, display: (flags & 4) !== 0, help: (flags & 8) !== 0 });
    },

    shown: 0,
    dropped: 0,
    busyMs: 0,
    stats(shown, dropped, busyMs) {
      page.shown = shown;
      page.dropped = dropped;
      page.busyMs = busyMs;
    },
    statsNow() {
      return {
        shown: page.shown,
        dropped: page.dropped,
        busyMs: page.busyMs,
        audioTaken: page.audioTaken,
        audioPeak: page.audioPeak,
        audioMissing: page.audioMissing,
      };
    },

    finished(status, text) {
      postMessage({ type: "finished", status, message: text, stats: page.instruments ? page.statsNow() : null });
      if (page.stream !== null) page.stream.close();
    },

    note(text) {
      postMessage({ type: "note", text });
    },
  };

  // Anything that goes wrong in this thread reaches the page, which says so.
  let failedOnce = false;
  function failed(file, error) {
    if (failedOnce) return;
    failedOnce = true;
    const message = error instanceof Error ? error.message : String(error);
    postMessage({ type: "failed", file, message });
  }
  self.addEventListener("error", (event) => {
    event.preventDefault();
    failed(null, event.error || event.message);
  });
  self.addEventListener("unhandledrejection", (event) => {
    event.preventDefault();
    failed(null, event.reason);
  });

  function onStream(event) {
    const report = event.data;
    if (report.type !== "position" || report.epoch !== page.audioEpoch) return;
    page.audioTaken = report.taken;
    if (page.instruments) {
      page.audioPeak = report.peak;
      page.audioMissing = report.missing;
    }
    page.audioReportUs = page.clockUs();
  }

  // The program, made ready before the page needs it, so that what is wrong with it is known at
  // once; the run or the measure it is then asked for waits until it is ready.
  let ready = false;
  let queued = null;

  function prepare(message) {
    page.instruments = message.instruments === true;
    self.Module = {
      noInitialRun: true,
      introPage: page,
      print: (text) => console.log(text),
      printErr: (text) => console.error(text),
      instantiateWasm(imports, done) {
        WebAssembly.instantiate(message.wasm, imports).then(
          (instance) => done(instance, message.wasm),
          (error) => failed("tidewater.wasm", error),
        );
        return {};
      },
      onAbort(reason) {
        failed(null, `the program stopped: ${reason}`);
      },
      onRuntimeInitialized() {
        ready = true;
        postMessage({ type: "prepared" });
        if (queued !== null) run(queued);
      },
    };
    // The program's script came with the page's other files; it is run from a URL of its own,
    // given up as soon as it has been read.
    const url = URL.createObjectURL(message.program);
    try {
      importScripts(url);
    } catch (error) {
      failed("tidewater.js", error);
    } finally {
      URL.revokeObjectURL(url);
    }
  }

  function run(message) {
    if (!ready) {
      queued = message;
      return;
    }
    queued = null;
    if (message.display) {
      page.display = message.display;
      page.display.onmessage = (event) => page.onDisplay(event.data);
    }
    if (message.stream) {
      page.stream = message.stream;
      page.stream.onmessage = onStream;
    } else {
      page.audioLost = true;
    }
    if (message.module !== null) Module.FS.writeFile(message.moduleName, new Uint8Array(message.module));
    if (message.type === "measure") {
      if (Module.ccall("intro_page_check", "number", [], []) !== 0) return;
      postMessage({ type: "moduleLoaded" });
      // The page hears that before the measures hold this thread for a few seconds; the scenes
      // first, then the captions.
      setTimeout(() => {
        if (Module.ccall("intro_page_measure", "number", [], []) !== 0) return;
        postMessage({ type: "timeline", timeline: page.measured });
        setTimeout(() => {
          if (Module.ccall("intro_page_measure_captions", "number", [], []) === 0) postMessage({ type: "captions", captions: page.cues });
        }, 0);
      }, 0);
      return;
    }
    Module.ccall("intro_page_run", "number", ["number"], [message.startMs | 0], { async: true });
  }

  self.onmessage = (event) => {
    const message = event.data;
    switch (message.type) {
      case "prepare":
        prepare(message);
        break;
      case "start":
        page.timeline = message.timeline || null;
        run(message);
        break;
      case "measure":
        run(message);
        break;
      case "timeline":
        page.timeline = message.timeline;
        break;
      case "key":
      case "control":
      case "seek":
        page.input.push(message);
        break;
      case "stop":
        page.stopRequested = true;
        break;
      case "shown":
      case "full":
        page.onDisplay(message);
        break;
      case "latency":
        page.audioLatency = message.frames;
        break;
      case "audioLost":
        page.audioLost = true;
        break;
    }
  };
})();
