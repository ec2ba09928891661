// The player: fetches the page's files, runs the intro in its worker (tidewater-worker.js) with its
// sound in an audio worklet (audio-worklet.js), and shows the refreshes the worker finishes. It
// knows nothing of the page's messages and controls (tidewater-ui.js): it is an EventTarget, and
// tells them what happens by its events, each a CustomEvent whose detail says more:
//   state {state}            "loading", "ready", "running", "ended", "failed"; only the player
//                            changes its state
//   progress {loaded, total} bytes of the first load
//   note {text, sound}       a note for the person watching (sound: it is about missing sound);
//                            soundBack {}: the sound is there again
//   status {...}             the viewer's display (the intro's time, order, row, scene, paused,
//                            seeking, display, help)
//   timeline {scenes}        the scenes: [{hi, lo, scene, name, seconds}], the last the run's end
//   captions {cues}          the captions, one cue per typed line: [{from, to, row, left, right,
//                            text}], up on the refreshes [from, to), its line's top page row and
//                            the columns its glyphs cover, [left, right)
//   captionsUp {cues}        the cues up changed, told as the picture's thread takes the refresh
//                            (a frame before it is drawn; cues: those up now, in the order
//                            their lines were begun)
//   look {monitor, scaling, why}  what the picture is drawn as, when that changes (why: the
//                            reason the CRT monitor or integer scaling asked for is not drawn)
//   waiting {what}           a key waits for something the page does not have yet ("scenes"),
//                            or no longer (what: null)
//   finished {status, message}, failed {error}
//
// The audio worklet is the master clock: the worker runs the machine a little ahead of the
// worklet's output and hands over a refresh when the clock reaches the moment it was finished.
export const ModuleFile = "zevivova.s3m";
export const WasmFile = "tidewater.wasm";
export const ProgramFile = "tidewater.js";
export const WorkerFile = "tidewater-worker.js";
export const DisplayFile = "tidewater-display.js";
export const WorkletFile = "audio-worklet.js";
export const MonitorFile = "tidewater-monitor.js";  // fetched by the picture's thread when a look needs it
export const ManifestFile = "tidewater.json";
export const PictureWidth = 328;
export const PictureHeight = 414;
export const EscMake = 0x01;
export const SpaceMake = 0x39;
export const BreakBit = 0x80;
// The viewer's controls by name (the machine's worker numbers them for the program).
export const Controls = ["pause", "back", "forward", "previousScene", "nextScene", "home", "step", "help", "stepBack"];
const SampleRate = 48000;
const UnitsPerSecond = 1193182 * 12587500;  // the machine's time base
const FirstRefreshMs = 14;  // before the first refresh is finished the monitor shows no picture
const ReportPeriod = 256;  // worklet frames between two reports of its position

// A file that could not be had: its name and what the server answered (status 0: no answer).
export class FileError extends Error {
  constructor(name, status, statusText) {
    super(status > 0 ? `${name} could not be loaded (HTTP ${status}${statusText ? " " + statusText : ""})`
                     : `${name} could not be loaded (${statusText || "no answer from the server"})`);
    this.name = "FileError";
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
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      pieces.push(value);
      length += value.length;
      onBytes(value.length);
    }
  } catch (error) {
    throw new FileError(name, 0, `cut off: ${error.message || error}`);
  }
  const bytes = new Uint8Array(length);
  let at = 0;
  for (const piece of pieces) {
    bytes.set(piece, at);
    at += piece.length;
  }
  return bytes;
}

const workerError = (message) => new Error(message.file ? `${message.file} failed: ${message.message}` : message.message);
const hex = (bytes) => Array.from(new Uint8Array(bytes), (b) => b.toString(16).padStart(2, "0")).join("");
const secondsOf = (s) => (s.hi * 4294967296 + (s.lo >>> 0)) / UnitsPerSecond;

export class Player extends EventTarget {
  #state = "loading";

  // screen: the visible canvas. instruments: the test instruments (the shipped page has none).
  constructor(screen, { instruments = false } = {}) {
    super();
    this.screen = screen;
    this.instruments = instruments;
    // The picture's thread draws on the canvas where the browser lets a worker have it; elsewhere
    // the page draws.
    this.display = null;
    this.screenContext = null;
    this.smalls = new Map();  // where the page draws: the picture at its own size, by height
    this.small = null;  // the one that holds the picture the worker sent last
    this.snapshots = new Map();
    this.scale = [1, 1];
    this.lookAsked = null;
    this.wasm = null;
    this.scripts = null;  // the page's scripts as Blobs, fetched once
    this.moduleBytes = null;
    this.moduleError = null;
    this.workletError = null;
    this.worker = null;
    this.audioContext = null;
    this.audioReady = null;
    this.audioNode = null;
    this.audioInterrupted = false;
    this.suspending = false;  // the page itself suspends the output (between runs)
    this.pending = null;
    this.drawRequested = false;
    this.spare = null;  // a machine worker made ready for the next run
    this.waitingControl = null;  // a scene key held until the scenes are known
    // What the page shows and has heard (the last two with the instruments).
    this.status = null;
    this.message = "";
    this.notes = [];
    this.refresh = -1;
    this.stats = { shown: 0, dropped: 0, busyMs: 0, audioTaken: -1, audioPeak: 0, audioMissing: 0 };
    this.audioLatency = 0;
    this.streamStart = -1;
    this.startMs = 0;
    this.runs = 0;
    // The viewer's display as the worker last told it.
    this.viewer = null;
    // The scenes, once known: [{hi, lo, scene, name, seconds}], the last the run's end.
    this.timeline = null;
    // The captions, once known, and those up in the refresh on the screen.
    this.captions = null;
    this.captionsUp = [];
    this.captionsRefresh = -1;  // the refresh whose lines are up
  }

  get state() {
    return this.#state;
  }

  #tell(type, detail = {}) {
    this.dispatchEvent(new CustomEvent(type, { detail }));
  }

  #setState(state) {
    if (this.#state === state) return;
    this.#state = state;
    this.#tell("state", { state });
  }

  // The length of the intro in seconds, once the scenes are known; 0 before.
  get length() {
    return this.timeline !== null && this.timeline.length > 0 ? this.timeline[this.timeline.length - 1].seconds : 0;
  }

  // Fetches every file the page needs, each once, and checks what can be checked before a
  // start: the wasm compiles, the module is the page's own (then its scenes are known from the
  // manifest) or loads in a measuring run. A failure is told by a "failed" event; a module that
  // cannot be had is left for the intro to report, as the native program does.
  async load() {
    try {
      await this.#load();
    } catch (error) {
      this.fail(error);
    }
  }

  async #load() {
    let manifest = null;
    try {
      const response = await fetch(ManifestFile);
      if (response.ok) manifest = await response.json();
    } catch {
      // without it the bar counts what has come in, and the scenes are measured
    }
    const sizes = manifest?.files || {};
    const names = [WasmFile, ModuleFile, ProgramFile, WorkerFile, DisplayFile, WorkletFile];
    const total = names.reduce((sum, name) => sum + (sizes[name] || 0), 0);
    let loaded = 0;
    const onBytes = (n) => {
      loaded += n;
      this.#tell("progress", { loaded, total: Math.max(total, loaded) });
    };
    this.#tell("progress", { loaded: 0, total });
    const [wasmBytes, moduleBytes, ...scripts] = await Promise.all([
      fetchBytes(WasmFile, onBytes),
      fetchBytes(ModuleFile, onBytes).catch((error) => {
        if (!(error instanceof FileError)) throw error;
        this.moduleError = error;
        return null;
      }),
      ...[ProgramFile, WorkerFile, DisplayFile].map((name) => fetchBytes(name, onBytes)),
      // Without the worklet the intro can still be seen: it plays silently, and says why.
      fetchBytes(WorkletFile, onBytes).catch((error) => {
        if (!(error instanceof FileError)) throw error;
        this.workletError = error;
        return null;
      }),
    ]);
    const script = (bytes) => new Blob([bytes], { type: "text/javascript" });
    this.scripts = { program: script(scripts[0]), worker: script(scripts[1]), display: script(scripts[2]), worklet: scripts[3] && script(scripts[3]) };
    try {
      this.wasm = await WebAssembly.compile(wasmBytes);
    } catch (error) {
      throw new Error(`${WasmFile} is not a program this browser can run (${error.message})`);
    }
    this.moduleBytes = moduleBytes;
    this.openDisplay();
    // The first run's worker is made ready now: a program that cannot run is told before a start.
    this.spare = this.#prepare();
    await this.spare.ready;
    if (moduleBytes !== null) {
      if (await this.#isOwnModule(manifest, moduleBytes)) {
        this.#takeTimeline(manifest.scenes);
        this.#takeCaptions(manifest.captions);
      } else if (!(await this.#measureScenes())) {
        return;
      }
    }
    this.#setState("ready");
  }

  // Whether the module is the one the manifest measured (crypto.subtle is there on secure pages).
  async #isOwnModule(manifest, bytes) {
    if (!manifest?.module?.sha256 || !Array.isArray(manifest.scenes) || !Array.isArray(manifest.captions) || typeof crypto === "undefined" || !crypto.subtle) return false;
    return hex(await crypto.subtle.digest("SHA-256", bytes)) === manifest.module.sha256;
  }

  #takeTimeline(raw) {
    this.timeline = raw.map((s) => ({ ...s, seconds: secondsOf(s) }));
    if (this.worker !== null) this.worker.postMessage({ type: "timeline", timeline: raw });
    this.#tell("timeline", { scenes: this.timeline });
    if (this.waitingControl !== null) {
      const name = this.waitingControl;
      this.waitingControl = null;
      this.#tell("waiting", { what: null });
      this.control(name);
    }
  }

  #takeCaptions(cues) {
    this.captions = cues;
    // The picture's thread tells at once of a refresh on which the lines up change.
    const refreshes = [...new Set(cues.flatMap((c) => [c.from, c.to]))].sort((a, b) => a - b);
    if (this.display !== null) this.display.postMessage({ type: "cues", refreshes });
    this.#tell("captions", { cues });
    this.#captionsAt(this.refresh);
  }

  // The refresh on the screen is `refresh` (-1: none): the page hears when the cues up change.
  #captionsAt(refresh) {
    if (this.captions === null) return;
    const up = this.captions.filter((c) => c.from <= refresh && refresh < c.to);
    if (up.length === this.captionsUp.length && up.every((c, i) => c === this.captionsUp[i])) return;
    this.captionsUp = up;
    this.captionsRefresh = refresh;
    this.#tell("captionsUp", { cues: up });
  }

  // Another module than the manifest's: its scenes and captions are measured with runs of their
  // own, flat out, in a worker beside the page's runs (a few seconds). Resolves to true once the
  // module has loaded there; a module that does not load fails the page at once, before any start.
  #measureScenes() {
    return new Promise((resolve) => {
      const { worker, ready } = this.#prepare();
      const failed = (error) => {
        worker.terminate();
        this.fail(error);
        resolve(false);
      };
      ready.then(() => {
        worker.onmessage = (event) => {
          const message = event.data;
          if (message.type === "moduleLoaded") {
            resolve(true);
          } else if (message.type === "timeline") {
            this.#takeTimeline(message.timeline);
          } else if (message.type === "captions") {
            worker.terminate();
            this.#takeCaptions(message.captions);
          } else if (message.type === "finished") {
            worker.terminate();
            this.#finishEarly(message.status, message.message);
            resolve(false);
          } else if (message.type === "failed") {
            failed(workerError(message));
          }
        };
        worker.postMessage({ type: "measure", module: this.moduleBytes.slice().buffer, moduleName: ModuleFile });
      }, failed);
    });
  }

  // A machine worker with the program made ready in it: {worker, ready}, ready a promise that
  // settles when the program is there (or fails, telling why).
  #prepare() {
    let settle;
    const ready = new Promise((resolve, reject) => (settle = { resolve, reject }));
    const worker = this.#startWorker((error) => settle.reject(error));
    worker.onmessage = (event) => {
      if (event.data.type === "prepared") settle.resolve();
      else if (event.data.type === "failed") settle.reject(workerError(event.data));
    };
    worker.postMessage({ type: "prepare", wasm: this.wasm, program: this.scripts.program, instruments: this.instruments });
    return { worker, ready };
  }

  // Starts a worker from the fetched script; onFailure(error) hears why it could not run.
  #startWorker(onFailure, blob = this.scripts.worker, name = WorkerFile) {
    const url = URL.createObjectURL(blob);
    const worker = new Worker(url);
    URL.revokeObjectURL(url);
    worker.onerror = (event) => {
      event.preventDefault();
      onFailure(new Error(`${name} failed: ${event.message || "the worker could not be started"}`));
    };
    return worker;
  }

  openDisplay() {
    if (typeof this.screen.transferControlToOffscreen !== "function" || typeof OffscreenCanvas === "undefined") {
      this.screenContext = this.screen.getContext("2d", { alpha: false });
      if (this.lookAsked !== null) this.look(this.lookAsked);
      return;
    }
    const offscreen = this.screen.transferControlToOffscreen();
    this.display = this.#startWorker((error) => this.fail(error), this.scripts.display, DisplayFile);
    this.display.onmessage = (event) => this.onDisplay(event.data);
    this.display.postMessage({ type: "canvas", canvas: offscreen, scale: this.scale, instruments: this.instruments }, [offscreen]);
    if (this.lookAsked !== null) this.look(this.lookAsked);
  }

  onDisplay(message) {
    if (message.type === "shown") {
      this.refresh = message.refresh;
      if (message.stats) this.stats = message.stats;
    } else if (message.type === "captions") {
      // The picture's thread has taken a refresh on which the lines up change (it draws it at the
      // next animation frame): the captions and the live region follow it now.
      this.#captionsAt(message.refresh);
    } else if (message.type === "look") {
      this.#tell("look", { monitor: message.monitor, scaling: message.scaling, why: message.why });
    } else if (message.type === "snapshot") {
      this.snapshots.get(message.id)(message);
      this.snapshots.delete(message.id);
    }
  }

  // The test instruments: the refresh on the screen now, read back from the canvas: {refresh,
  // stats, rgba (328x414, one pixel of each whole-pixel block), scale, at (when it was drawn, ms
  // since the epoch)}.
  snapshot() {
    if (!this.instruments) return Promise.reject(new Error("the page has no test instruments"));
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

  // Starts a run at `fromMs` of the intro's time (0: the beginning); call it from the start
  // gesture (browsers let sound begin only there). A time at or past the end starts at 0.
  start(fromMs = 0) {
    if (this.#state !== "ready" && this.#state !== "ended") return;
    this.fromMs = fromMs > 0 && (this.length === 0 || fromMs < this.length * 1000) ? fromMs : 0;
    this.viewer = null;
    this.stopWorker();
    const context = this.openAudio();
    this.#setState("running");
    this.refresh = -1;
    this.#captionsAt(-1);
    this.streamStart = -1;
    this.runs += 1;
    const run = this.runs;
    Promise.resolve(this.audioReady).then((ready) => {
      if (run === this.runs && this.#state === "running") this.startRun(ready ? context : null);
    }).catch((error) => this.fail(error));
  }

  // A set-1 scancode (a make code, or a make code | BreakBit) for the intro's keyboard.
  key(scancode) {
    if (this.#state === "running" && this.worker !== null) this.worker.postMessage({ type: "key", code: scancode });
  }

  // One of the viewer's Controls, by name. A scene key waits for the scenes when they are not
  // known yet (a module not the page's own, still being measured); the picture and the sound go
  // on meanwhile.
  control(name) {
    if (this.#state !== "running" || this.worker === null) return;
    if ((name === "previousScene" || name === "nextScene") && this.timeline === null) {
      this.waitingControl = name;
      this.#tell("waiting", { what: "scenes" });
      return;
    }
    this.worker.postMessage({ type: "control", name });
  }

  // To `seconds` of the intro's time.
  seek(seconds) {
    if (this.#state === "running" && this.worker !== null) this.worker.postMessage({ type: "seek", ms: Math.max(0, Math.round(seconds * 1000)) });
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

  // How the picture is shown: {monitor, scaling} asked for, with the canvas it is drawn on
  // (tidewater-display.js's look message). Only the picture's thread draws another look than the
  // sharp picture; where the page draws, it says so.
  look(asked) {
    this.lookAsked = asked;
    if (this.display !== null) {
      this.display.postMessage({ type: "look", ...asked, monitorUrl: new URL(MonitorFile, location.href).href });
    } else if (this.screenContext !== null && (asked.monitor !== "sharp" || asked.scaling !== "sharp")) {
      this.#tell("look", { monitor: "sharp", scaling: "sharp", why: "this browser cannot draw the picture off the page's thread, which the CRT monitor and integer scaling need, so the picture is sharp" });
    }
  }

  // Where the sound that reaches the ear is (at `at`, ms since the epoch; now if not given), in
  // stream frames; -1 before it starts.
  heardFrame(at) {
    if (this.audioContext === null || this.streamStart < 0) return -1;
    const now = performance.timeOrigin + performance.now();
    const since = at === undefined ? 0 : ((now - at) / 1000) * this.audioContext.sampleRate;
    return this.audioContext.currentTime * this.audioContext.sampleRate - this.streamStart - this.audioLatency - since;
  }

  // A note for the person watching; `sound`: it says why there is no sound.
  note(text, sound = false) {
    this.notes.push(text);
    this.#tell("note", { text, sound });
  }

  // Why the page will play without sound, as far as it can tell before a start; null: it will try.
  silentReason() {
    if (!window.isSecureContext) return "Sound needs a secure page (https, or localhost): the intro plays silently.";
    if (typeof AudioWorkletNode === "undefined") return "This browser has no audio worklets: the intro plays silently.";
    if (this.scripts !== null && this.scripts.worklet === null) return `The sound cannot play (${this.workletError.message}): the intro plays silently.`;
    return null;
  }

  // Asks the output to run; a refusal (the browser wants a gesture first) is a note, not a fault.
  async #resumeAudio() {
    const context = this.audioContext;
    if (context === null || context.state === "running" || context.state === "closed") return;
    this.suspending = false;
    try {
      await context.resume();
    } catch (error) {
      console.warn(`tidewater: the audio output did not resume (${error.message || error})`);
    }
  }

  // Called from any gesture on the page: an output that is interrupted may be resumed now.
  gesture() {
    if (this.audioInterrupted && this.#state === "running") this.#resumeAudio();
  }

  // The audio output, opened once and kept for the runs after. Returns the context, or null when
  // the page has none; this.audioReady settles when its worklet is there.
  openAudio() {
    if (this.audioContext !== null) {
      this.#resumeAudio();
      return this.audioContext;
    }
    const silent = this.silentReason();
    if (silent !== null) {
      this.audioReady = false;
      this.note(silent, true);
      return null;
    }
    try {
      this.audioContext = new AudioContext({ sampleRate: SampleRate, latencyHint: "interactive" });
    } catch (error) {
      this.audioReady = false;
      this.note(`No audio output (${error.message || error}): the intro plays silently.`, true);
      return null;
    }
    const context = this.audioContext;
    this.#resumeAudio();
    const url = URL.createObjectURL(this.scripts.worklet);
    this.audioReady = context.audioWorklet.addModule(url).then(
      () => true,
      (error) => {
        this.note(`The sound cannot play (${WorkletFile}: ${error.message || error}): the intro plays silently.`, true);
        return false;
      },
    ).finally(() => URL.revokeObjectURL(url));
    // An output the system interrupts (a call, another app, a suspend) stands with the machine
    // behind it, and is asked to go on at once, at the next gesture and when the page is seen
    // again; the worklet then plays on from the sample it stood at. Only a closed output is gone.
    context.addEventListener("statechange", () => this.#audioStateChanged());
    document.addEventListener("visibilitychange", () => {
      if (document.visibilityState === "visible") this.gesture();
    });
    return context;
  }

  #audioStateChanged() {
    const context = this.audioContext;
    const playing = this.#state === "running" && this.worker !== null && this.streamStart >= 0;
    if (context.state === "running") {
      if (this.audioInterrupted) {
        this.audioInterrupted = false;
        this.#tell("soundBack");
      }
      return;
    }
    if (!playing || this.suspending) return;
    if (context.state === "closed") {
      this.worker.postMessage({ type: "audioLost" });
      this.note("The audio output has closed: the intro plays on silently.", true);
      return;
    }
    if (!this.audioInterrupted) {
      this.audioInterrupted = true;
      this.note("The sound was interrupted: click, tap or press a key to go on.", true);
    }
    this.#resumeAudio();
  }

  startRun(context) {
    const spare = this.spare || this.#prepare();
    this.spare = null;
    const worker = spare.worker;
    spare.ready.catch((error) => {
      if (this.worker === worker) this.fail(error);
    });
    worker.onerror = (event) => {
      event.preventDefault();
      if (this.worker === worker) this.fail(new Error(`${WorkerFile} failed: ${event.message || "the worker stopped"}`));
    };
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
      this.audioNode = new AudioWorkletNode(context, "tidewater-sound", {
        numberOfInputs: 0,
        numberOfOutputs: 1,
        outputChannelCount: [2],
        processorOptions: { reportPeriod: ReportPeriod, instruments: this.instruments },
      });
      this.audioNode.port.onmessage = (event) => {
        if (event.data.type !== "streamStart") return;
        this.streamStart = event.data.frame;
        const latency = (context.baseLatency || 0) + (context.outputLatency || 0);
        this.audioLatency = Math.max(0, Math.round(latency * context.sampleRate));
        worker.postMessage({ type: "latency", frames: this.audioLatency });
      };
      this.audioNode.port.postMessage({ type: "stream", port: channel.port1 }, [channel.port1]);
      this.audioNode.connect(context.destination);
      stream = channel.port2;
    }
    worker.onmessage = (event) => this.onWorker(event.data);
    this.startMs = performance.now();
    const message = {
      type: "start",
      module: this.moduleBytes === null ? null : this.moduleBytes.slice().buffer,
      moduleName: ModuleFile,
      startMs: this.fromMs || 0,
      timeline: this.timeline === null ? null : this.timeline.map(({ hi, lo, scene, name }) => ({ hi, lo, scene, name })),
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
    this.waitingControl = null;
  }

  onWorker(message) {
    switch (message.type) {
      case "picture":
        this.takePicture(message);
        break;
      case "note":
        this.note(message.text, true);
        break;
      case "status":
        // A seek to the very start, before the first refresh: the monitor shows nothing yet.
        if (message.seeking && message.atMs < FirstRefreshMs && !(this.viewer?.seeking && this.viewer.atMs < FirstRefreshMs)) this.clearPicture();
        this.viewer = message;
        this.#tell("status", message);
        break;
      case "finished":
        if (message.stats) this.stats = message.stats;
        this.finish(message.status, message.message);
        break;
      case "failed":
        this.fail(workerError(message));
        break;
    }
  }

  clearPicture() {
    if (this.display !== null) {
      this.display.postMessage({ type: "clear" });
    } else if (this.screenContext !== null) {
      this.screenContext.fillStyle = "#000";
      this.screenContext.fillRect(0, 0, this.screen.width, this.screen.height);
      this.small = null;  // the next picture comes whole
      this.refresh = -1;
      this.#captionsAt(-1);
    }
  }

  // Where the page draws the pictures itself: each is put at once into a canvas of its size (as
  // the picture's thread does, tidewater-display.js), and the newest shown at the next animation
  // frame.
  takePicture(picture) {
    const { width, height, first, end } = picture;
    const key = `${width}x${height}`;
    if (!this.smalls.has(key)) {
      const canvas = document.createElement("canvas");
      canvas.width = width;
      canvas.height = height;
      this.smalls.set(key, canvas);
    }
    const small = this.smalls.get(key);
    const buffers = picture.rgba ? [picture.rgba] : [];
    if ((first > 0 || end < height) && small !== this.small) {
      this.worker.postMessage({ type: "full", buffers }, buffers);
      return;
    }
    if (end > first) {
      const lines = new Uint8ClampedArray(picture.rgba, 0, (end - first) * width * 4);
      small.getContext("2d").putImageData(new ImageData(lines, width, end - first), 0, first);
      this.small = small;
    }
    this.pending = { refresh: picture.refresh, stats: picture.stats, buffers };
    // As with the picture's thread: the captions follow the refresh taken, not the frame drawing it.
    this.#captionsAt(picture.refresh);
    if (!this.drawRequested) {
      this.drawRequested = true;
      requestAnimationFrame(() => this.draw());
    }
  }

  draw() {
    this.drawRequested = false;
    const picture = this.pending;
    this.pending = null;
    if (picture === null || this.worker === null) return;
    const [sx, sy] = this.scale;
    if (this.screen.width !== PictureWidth * sx || this.screen.height !== PictureHeight * sy) {
      this.screen.width = PictureWidth * sx;
      this.screen.height = PictureHeight * sy;
    }
    if (this.small !== null) {
      this.screenContext.imageSmoothingEnabled = false;
      // The short form has one line a row: each row covers two of the monitor's lines.
      const h = this.small.height;
      const bands = h === PictureHeight ? [[0, h, 0, 1]] : [[0, 7, 0, 1], [7, h - 7, 7, 2], [h - 7, h, PictureHeight - 7, 1]];
      for (const [from, to, raster, covers] of bands) {
        this.screenContext.drawImage(this.small, 0, from, PictureWidth, to - from, 0, raster * sy, PictureWidth * sx, (to - from) * covers * sy);
      }
    }
    this.drawnAt = performance.timeOrigin + performance.now();
    this.refresh = picture.refresh;
    if (picture.stats) this.stats = picture.stats;
    this.worker.postMessage({ type: "shown", refresh: picture.refresh, buffers: picture.buffers }, picture.buffers);
  }

  // The module was found broken before any start: the page fails as the run would have.
  #finishEarly(status, text) {
    this.status = status;
    this.message = text;
    this.#setState("failed");
    this.#tell("finished", { status, message: text });
  }

  finish(status, text) {
    this.status = status;
    this.message = text;
    this.#setState(status === 0 ? "ended" : "failed");
    const worker = this.worker;
    // The last of the sound plays out; then the output rests until the next run.
    setTimeout(() => {
      if (this.worker !== worker || this.#state === "running") return;
      this.stopWorker();
      // The next run's worker, made ready while the end screen is up.
      if (this.#state === "ended" && this.spare === null) {
        this.spare = this.#prepare();
        this.spare.ready.catch((error) => this.fail(error));
      }
      if (this.audioContext !== null && this.audioContext.state === "running") {
        this.suspending = true;
        this.audioContext.suspend().catch(() => {});
      }
    }, 500);
    this.#tell("finished", { status, message: text });
  }

  // Every failure ends here; a later one replaces an earlier (better told) one.
  fail(error) {
    const reason = error instanceof Error ? error : new Error(String(error));
    this.message = reason.message;
    this.stopWorker();
    this.#setState("failed");
    this.#tell("failed", { error: reason });
  }

  // The browser lacks what the page needs: nothing is loaded.
  unsupported(error) {
    this.fail(error);
  }
}
