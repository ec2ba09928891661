"use strict";
// The machine's thread. The program (intro.js and intro.wasm) runs the intro here, off the page's
// thread, so that nothing the page does (its own scripts, garbage collection, painting, a hidden
// tab) holds up the machine or its sound. The program calls back into `page` below through the
// imports of page/host/browser_library.js.
//
// From the page: {start} with the compiled wasm, the module's bytes, the intro's time to start at,
// the scenes when they are known (or {timeline} later), the port to the audio worklet and the port to the picture's thread (either may be missing); then
// {key} (the intro's keys and the viewer's controls), {stop}, {shown} (when the page draws the
// pictures itself), {latency} and {audioLost}. To the page: {note}, {status} (the viewer's
// display), {finished} and {fileFailed}, and {picture} when it draws them itself. A worker sent
// {measure} instead measures the scenes with a run of its own, flat out, and answers {timeline}. The sound goes from here straight to
// the worklet, and the worklet's reports of its position come straight back; the pictures go
// straight to the picture's thread, which says when it has shown one.
const page = {
  keys: [],
  stopRequested: false,
  audioTaken: -1,
  audioReportUs: 0,
  audioReportPeriod: 256,
  audioLatency: 0,
  audioPeak: 0,
  audioMissing: 0,
  audioLost: false,
  audioEpoch: 0,
  timeline: null,  // the scenes: [{hi, lo, scene, name}], the last the run's end
  measured: [],  // counts the host's orders to the worklet; older reports are not counted
  painted: true,
  lastPresentMs: 0,
  stream: null,
  display: self,

  clockUs() {
    return Math.floor(performance.now() * 1000);
  },

  mayPresent() {
    return page.painted || performance.now() - page.lastPresentMs > 100;
  },

  // The refresh goes to the picture's thread (intro-display.js) as the monitor showed it, in a
  // buffer handed over rather than copied; where the page has no such thread, to the page. (It is
  // not drawn here on an OffscreenCanvas: in Chromium that ties this thread to the page's, and a
  // held page thread would then hold the machine and its sound too.)
  present(rgba, width, height, refresh) {
    page.lastPresentMs = performance.now();
    page.painted = false;
    const copy = rgba.slice();
    page.display.postMessage({ type: "picture", refresh, rgba: copy.buffer, width, height, stats: page.statsNow() }, [copy.buffer]);
  },

  audioWrite(samples, first) {
    if (page.stream === null) return;
    const copy = samples.slice();
    page.stream.postMessage({ first, samples: copy }, [copy.buffer]);
  },

  // Start again from a frame (0), stand (1), go on from a frame (2): a seek and the viewer's pause.
  audioControl(kind, from) {
    page.audioEpoch += 1;
    page.audioTaken = -1;
    if (page.stream !== null) page.stream.postMessage({ control: kind, from, epoch: page.audioEpoch });
  },

  scene(hi, lo, scene, name) {
    page.measured.push({ hi, lo, scene, name });
  },

  // The viewer's display, for the page to draw over the picture.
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
    postMessage({ type: "finished", status, message: text, stats: page.statsNow() });
    if (page.stream !== null) page.stream.close();
  },

  note(text) {
    postMessage({ type: "note", text });
  },
};

function onStream(event) {
  if (event.data.epoch !== page.audioEpoch) return;
  page.audioTaken = event.data.taken;
  page.audioPeak = event.data.peak;
  page.audioMissing = event.data.missing;
  page.audioReportUs = page.clockUs();
}

function start(message) {
  if (message.display) {
    page.display = message.display;
    page.display.onmessage = () => {
      page.painted = true;
    };
  }
  if (message.stream) {
    page.stream = message.stream;
    page.stream.onmessage = onStream;
  } else {
    page.audioLost = true;
  }
  self.Module = {
    noInitialRun: true,
    introPage: page,
    print: (text) => console.log(text),
    printErr: (text) => console.error(text),
    instantiateWasm(imports, done) {
      WebAssembly.instantiate(message.wasm, imports).then((instance) => done(instance, message.wasm));
      return {};
    },
    onRuntimeInitialized() {
      if (message.module !== null) Module.FS.writeFile(message.moduleName, new Uint8Array(message.module));
      if (message.type === "measure") {
        Module.ccall("intro_page_measure", "number", [], []);
        postMessage({ type: "timeline", timeline: page.measured });
        return;
      }
      Module.ccall("intro_page_run", "number", ["number"], [message.startMs | 0], { async: true });
    },
  };
  // The program's script is fetched here rather than imported by name, so that a failure can say
  // what the server answered.
  fetch("intro.js")
    .then((response) => {
      if (!response.ok) throw { status: response.status, text: response.statusText };
      return response.blob();
    })
    .then(
      (blob) => importScripts(URL.createObjectURL(blob)),
      (failure) => postMessage({ type: "fileFailed", name: "intro.js", status: failure.status || 0, text: failure.text || String(failure) }),
    );
}

onmessage = (event) => {
  const message = event.data;
  switch (message.type) {
    case "start":
      page.timeline = message.timeline || null;
      start(message);
      break;
    case "measure":
      start(message);
      break;
    case "timeline":
      page.timeline = message.timeline;
      break;
    case "key":
      page.keys.push(message.code);
      break;
    case "stop":
      page.stopRequested = true;
      break;
    case "shown":
      page.painted = true;
      break;
    case "latency":
      page.audioLatency = message.frames;
      break;
    case "audioLost":
      page.audioLost = true;
      break;
  }
};
