// The player: fetches the program and the module, runs the intro in its worker (intro-worker.js)
// with its sound in an audio worklet (audio-worklet.js), and shows the refreshes the worker
// finishes. It knows nothing of the page's messages and controls (intro-ui.js); it tells them what
// happens through the callbacks it is given.
//
// The audio worklet is the master clock: the worker runs the machine a little ahead of the
// worklet's output and hands over a refresh when the clock reaches the moment it was finished.
// The page's thread only draws the newest refresh it has been given, once per animation frame of
// the browser; when that thread is held up, the machine and the sound go on without it.
export const ModuleFile = "zevivova.s3m";
export const WasmFile = "intro.wasm";
export const PictureWidth = 328;
export const PictureHeight = 414;
export const EscMake = 0x01;
export const SpaceMake = 0x39;
export const BreakBit = 0x80;
// The viewer's controls as the worker takes them: ControlBase + the number.
const ControlBase = 0x100;
export const Controls = { pause: 0, back: 1, forward: 2, previousScene: 3, nextScene: 4, home: 5, step: 6, help: 7 };
const SampleRate = 48000;
const UnitsPerSecond = 1193182 * 12587500;  // the machine's time base
const SeekBase = 0x10000;  // a seek as the worker takes it: SeekBase + the intro's milliseconds
const ReportPeriod = 256;  // worklet frames between two reports of its position

// A file that could not be had: its name and what the server answered (status 0: no answer).
export class FileError extends Error {
  constructor(name, status, statusText) {
    super(status > 0 ? `${name} could not be loaded (HTTP ${status}${statusText ? " " + statusText : ""})`
                     : `${name} could not be loaded (${statusText || "no answer from the server"})`);
    this.file = name;
    this.status = status;
  }
}

// Fetches a file, telling onBytes(n) of each piece that comes in.
async function fetchBytes(name, onBytes) {
  let response;
  try {
    response = await fetch(name);
  } catch (error) {
    throw new FileError(name, 0, String(error.message || error));
  }
  if (!response.ok) throw new FileError(name, response.status, response.statusText);
  const reader = response.body.getReader();
  const pieces = [];
  let length = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    pieces.push(value);
    length += value.length;
    onBytes(value.length);
  }
  const bytes = new Uint8Array(length);
  let at = 0;
  for (const piece of pieces) {
    bytes.set(piece, at);
    at += piece.length;
  }
  return bytes;
}

// Starts a worker from a file beside the page; onFailure(error) hears, as well as can be told,
// why it could not run.
function startWorker(name, onFailure) {
  const worker = new Worker(name);
  worker.onerror = (event) => {
    event.preventDefault();
    onFailure(new Error(`${name} failed: ${event.message || "the worker could not be started"}`));
    // Say what the server answered, where it did.
    fetch(name, { method: "HEAD" }).then(
      (response) => {
        if (!response.ok) onFailure(new FileError(name, response.status, response.statusText));
      },
      () => {},
    );
  };
  return worker;
}

export class Player {
  // screen: the visible canvas. events: progress(loaded, total), note(text), status(viewer's
  // display), timeline(scenes), finished(status, message), failed(error).
  constructor(screen, events) {
    this.screen = screen;
    this.events = events;
    // The picture's thread draws on the canvas where the browser lets a worker have it; elsewhere
    // the page draws.
    this.display = null;
    this.screenContext = null;
    this.small = null;
    this.snapshots = new Map();
    this.scale = [1, 1];
    this.wasm = null;
    this.moduleBytes = null;
    this.moduleError = null;
    this.worker = null;
    this.audioContext = null;
    this.audioReady = null;
    this.audioNode = null;
    this.pending = null;
    this.drawRequested = false;
    // What the page shows and has heard, for its instruments (and the browser tests).
    this.state = "loading";  // "loading", "ready", "running", "ended", "failed"
    this.status = null;
    this.message = "";
    this.notes = [];
    this.refresh = -1;
    this.stats = { shown: 0, dropped: 0, busyMs: 0, audioTaken: -1, audioPeak: 0, audioMissing: 0 };
    this.audioLatency = 0;
    this.streamStart = -1;
    this.startMs = 0;
    this.runs = 0;
    // The viewer's display as the worker last told it: {atMs, order, row, scene, name, paused,
    // seeking, display, help}.
    this.viewer = null;
    // The scenes, once measured: [{hi, lo, scene, name, seconds}], the last the run's end.
    this.timeline = null;
  }

  // Fetches the program and the module. Throws a FileError for the program; a module that cannot
  // be had is left for the intro to report, as the native program does.
  async load() {
    let sizes = null;
    try {
      const response = await fetch("sizes.json");
      if (response.ok) sizes = await response.json();
    } catch {
      // without the list the bar counts what has come in
    }
    const total = sizes ? sizes[WasmFile] + sizes[ModuleFile] : 0;
    let loaded = 0;
    const onBytes = (n) => {
      loaded += n;
      this.events.progress(loaded, Math.max(total, loaded));
    };
    this.events.progress(0, total);
    const [wasmBytes, moduleBytes] = await Promise.all([
      fetchBytes(WasmFile, onBytes),
      fetchBytes(ModuleFile, onBytes).catch((error) => {
        if (!(error instanceof FileError)) throw error;
        this.moduleError = error;
        return null;
      }),
    ]);
    try {
      this.wasm = await WebAssembly.compile(wasmBytes);
    } catch (error) {
      throw new Error(`${WasmFile} is not a program this browser can run (${error.message})`);
    }
    this.moduleBytes = moduleBytes;
    this.openDisplay();
    this.state = "ready";
    if (moduleBytes !== null) this.measureScenes();
  }

  // The scenes are measured with a run of their own, flat out, in a worker beside the page's
  // runs (the page has no threads for it beside a run). Without them the timeline has no marks
  // and the first Page Up or Page Down measures them in the run itself.
  measureScenes() {
    const worker = startWorker("intro-worker.js", () => worker.terminate());
    worker.onmessage = (event) => {
      if (event.data.type !== "timeline") return;
      worker.terminate();
      const raw = event.data.timeline;
      this.timeline = raw.map((s) => ({ ...s, seconds: (s.hi * 4294967296 + (s.lo >>> 0)) / UnitsPerSecond }));
      if (this.worker !== null) this.worker.postMessage({ type: "timeline", timeline: raw });
      this.events.timeline(this.timeline);
    };
    worker.postMessage({ type: "measure", wasm: this.wasm, module: this.moduleBytes.slice().buffer, moduleName: ModuleFile });
  }

  openDisplay() {
    if (typeof this.screen.transferControlToOffscreen !== "function" || typeof OffscreenCanvas === "undefined") {
      this.screenContext = this.screen.getContext("2d", { alpha: false });
      return;
    }
    const offscreen = this.screen.transferControlToOffscreen();
    this.display = startWorker("intro-display.js", (error) => this.fail(error));
    this.display.onmessage = (event) => this.onDisplay(event.data);
    this.display.postMessage({ type: "canvas", canvas: offscreen, scale: this.scale }, [offscreen]);
  }

  onDisplay(message) {
    if (message.type === "shown") {
      this.refresh = message.refresh;
      if (message.stats !== null) this.stats = message.stats;
    } else if (message.type === "snapshot") {
      this.snapshots.get(message.id)(message);
      this.snapshots.delete(message.id);
    }
  }

  // The refresh on the screen now, read back from the canvas: {refresh, stats, rgba (328x414,
  // one pixel of each whole-pixel block), scale, at (when it was drawn, ms since the epoch)}.
  snapshot() {
    if (this.display === null) {
      const [sx, sy] = [this.screen.width / PictureWidth, this.screen.height / PictureHeight];
      const image = this.screenContext.getImageData(0, 0, this.screen.width, this.screen.height).data;
      const rgba = new Uint8Array(PictureWidth * PictureHeight * 4);
      for (let y = 0; y < PictureHeight; ++y) {
        for (let x = 0; x < PictureWidth; ++x) {
          const from = (y * sy * this.screen.width + x * sx) * 4;
          rgba.set(image.subarray(from, from + 4), (y * PictureWidth + x) * 4);
        }
      }
      return Promise.resolve({ refresh: this.refresh, stats: this.stats, rgba: rgba.buffer, scale: [sx, sy], at: this.drawnAt });
    }
    const id = this.snapshots.size + performance.now();
    return new Promise((resolve) => {
      this.snapshots.set(id, resolve);
      this.display.postMessage({ type: "snapshot", id });
    });
  }

  // Starts a run, at `fromMs` of the intro's time (0: the beginning); call it from the start
  // gesture (browsers let sound begin only there). A run after the end starts the intro anew.
  start(fromMs = 0) {
    if (this.state === "running") return;
    this.fromMs = fromMs;
    this.viewer = null;
    this.stopWorker();
    const context = this.openAudio();
    this.state = "running";
    this.refresh = -1;
    this.streamStart = -1;
    this.runs += 1;
    const run = this.runs;
    Promise.resolve(this.audioReady).then((ready) => {
      if (run === this.runs) this.startWorker(ready ? context : null);
    });
  }

  // A set-1 scancode (a make code, or a make code | BreakBit) for the intro's keyboard.
  key(scancode) {
    if (this.state === "running" && this.worker !== null) this.worker.postMessage({ type: "key", code: scancode });
  }

  // One of the viewer's Controls.
  control(number) {
    if (this.state === "running" && this.worker !== null) this.worker.postMessage({ type: "key", code: ControlBase + number });
  }

  // To `seconds` of the intro's time.
  seek(seconds) {
    if (this.state === "running" && this.worker !== null) this.worker.postMessage({ type: "key", code: SeekBase + Math.max(0, Math.round(seconds * 1000)) });
  }

  stop() {
    if (this.worker !== null) this.worker.postMessage({ type: "stop" });
  }

  // The canvas is a whole-pixel prescale of the refresh to at least the device pixels of the box
  // it is shown in; the browser smooths that to the box.
  fit(boxWidth, boxHeight, pixelRatio) {
    const sx = Math.max(1, Math.ceil((boxWidth * pixelRatio) / PictureWidth));
    const sy = Math.max(1, Math.ceil((boxHeight * pixelRatio) / PictureHeight));
    this.scale = [sx, sy];
    this.screen.style.width = boxWidth + "px";
    this.screen.style.height = boxHeight + "px";
    if (this.display !== null) this.display.postMessage({ type: "scale", scale: this.scale });
  }

  // Where the sound that reaches the ear is (at `at`, ms since the epoch; now if not given), in
  // stream frames; -1 before it starts.
  heardFrame(at) {
    if (this.audioContext === null || this.streamStart < 0) return -1;
    const now = performance.timeOrigin + performance.now();
    const since = at === undefined ? 0 : ((now - at) / 1000) * this.audioContext.sampleRate;
    return this.audioContext.currentTime * this.audioContext.sampleRate - this.streamStart - this.audioLatency - since;
  }

  note(text) {
    this.notes.push(text);
    this.events.note(text);
  }

  // The audio output, opened once and kept for the runs after. Returns the context, or null when
  // the page has none; this.audioReady settles when its worklet is there.
  openAudio() {
    if (this.audioContext !== null) {
      this.audioContext.resume();
      return this.audioContext;
    }
    if (!window.isSecureContext || typeof AudioWorkletNode === "undefined") {
      this.audioReady = false;
      this.note("Sound needs a secure page (https, or localhost): the intro plays silently.");
      return null;
    }
    try {
      this.audioContext = new AudioContext({ sampleRate: SampleRate, latencyHint: "interactive" });
    } catch (error) {
      this.audioReady = false;
      this.note(`no audio output (${error})`);
      return null;
    }
    const context = this.audioContext;
    context.resume();
    this.audioReady = context.audioWorklet.addModule("audio-worklet.js").then(
      () => true,
      (error) => {
        this.note(`no audio output (${error})`);
        return false;
      },
    );
    // An output that stops after it has run (closed, or taken by the system) does not come back in
    // step: the intro then goes on without it.
    context.addEventListener("statechange", () => {
      if (context.state !== "running" && this.state === "running" && this.worker !== null && this.streamStart >= 0) {
        this.worker.postMessage({ type: "audioLost" });
      }
    });
    return context;
  }

  startWorker(context) {
    const worker = startWorker("intro-worker.js", (error) => this.fail(error));
    this.worker = worker;
    let display = null;
    if (this.display !== null) {
      const channel = new MessageChannel();
      this.display.postMessage({ type: "run", port: channel.port1 }, [channel.port1]);
      display = channel.port2;
    }
    let stream = null;
    if (context !== null) {
      const channel = new MessageChannel();
      this.audioNode = new AudioWorkletNode(context, "intro-sound", {
        numberOfInputs: 0,
        numberOfOutputs: 1,
        outputChannelCount: [2],
        processorOptions: { reportPeriod: ReportPeriod },
      });
      this.audioNode.port.onmessage = (event) => {
        this.streamStart = event.data.streamStart;
        const latency = (context.baseLatency || 0) + (context.outputLatency || 0);
        this.audioLatency = Math.max(0, Math.round(latency * context.sampleRate));
        worker.postMessage({ type: "latency", frames: this.audioLatency });
      };
      this.audioNode.port.postMessage({ stream: channel.port1 }, [channel.port1]);
      this.audioNode.connect(context.destination);
      stream = channel.port2;
    }
    worker.onmessage = (event) => this.onWorker(event.data);
    this.startMs = performance.now();
    const message = {
      type: "start",
      wasm: this.wasm,
      module: this.moduleBytes === null ? null : this.moduleBytes.slice().buffer,
      moduleName: ModuleFile,
      startMs: this.fromMs || 0,
      timeline: this.timeline === null ? null : this.timeline.map(({ hi, lo, scene }) => ({ hi, lo, scene })),
      stream,
      display,
    };
    worker.postMessage(message, [stream, display].filter((port) => port !== null));
  }

  stopWorker() {
    if (this.worker !== null) this.worker.terminate();
    this.worker = null;
    if (this.audioNode !== null) this.audioNode.disconnect();
    this.audioNode = null;
    this.pending = null;
  }

  onWorker(message) {
    switch (message.type) {
      case "picture":
        this.pending = message;
        if (!this.drawRequested) {
          this.drawRequested = true;
          requestAnimationFrame(() => this.draw());
        }
        break;
      case "note":
        this.note(message.text);
        break;
      case "status":
        this.viewer = message;
        this.events.status(message);
        break;
      case "finished":
        this.stats = message.stats;
        this.finish(message.status, message.message);
        break;
      case "fileFailed":
        this.fail(new FileError(message.name, message.status, message.text));
        break;
    }
  }

  // Shows the newest refresh that has come in (where the page draws them itself).
  draw() {
    this.drawRequested = false;
    const picture = this.pending;
    this.pending = null;
    if (picture === null || this.worker === null) return;
    if (this.small === null) {
      this.small = document.createElement("canvas");
      this.small.width = picture.width;
      this.small.height = picture.height;
    }
    this.small.getContext("2d").putImageData(new ImageData(new Uint8ClampedArray(picture.rgba), picture.width, picture.height), 0, 0);
    const [sx, sy] = this.scale;
    if (this.screen.width !== picture.width * sx || this.screen.height !== picture.height * sy) {
      this.screen.width = picture.width * sx;
      this.screen.height = picture.height * sy;
    }
    this.screenContext.imageSmoothingEnabled = false;
    this.screenContext.drawImage(this.small, 0, 0, this.screen.width, this.screen.height);
    this.drawnAt = performance.timeOrigin + performance.now();
    this.refresh = picture.refresh;
    this.stats = picture.stats;
    this.worker.postMessage({ type: "shown", refresh: picture.refresh });
  }

  finish(status, text) {
    this.status = status;
    this.message = text;
    this.state = status === 0 ? "ended" : "failed";
    const worker = this.worker;
    // The last of the sound plays out; then the output rests until the next run.
    setTimeout(() => {
      if (this.worker !== worker || this.state === "running") return;
      this.stopWorker();
      if (this.audioContext !== null) this.audioContext.suspend();
    }, 500);
    this.events.finished(status, text);
  }

  // A later, better-told failure replaces an earlier one.
  fail(error) {
    this.state = "failed";
    this.message = error.message;
    this.stopWorker();
    this.events.failed(error);
  }
}
