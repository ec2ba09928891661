"use strict";
// The page around the intro: the start screen, the canvas, the keys, the audio worklet and full
// screen. The program (intro.js and intro.wasm) runs the intro on this thread; it calls back into
// the page object below through the imports of page/host/browser_library.js.
(function () {
  const ModuleFile = "zevivova.s3m";
  const ReportPeriod = 256;  // worklet frames between two reports of its position
  const EscMake = 0x01;
  const SpaceMake = 0x39;
  const BreakBit = 0x80;

  const stage = document.getElementById("stage");
  const screen = document.getElementById("screen");
  const overlay = document.getElementById("overlay");
  const message = document.getElementById("message");
  const statusLine = document.getElementById("status");
  const fullscreenButton = document.getElementById("fullscreen");

  // The refresh as the monitor showed it, at its own size; the visible canvas is a whole-pixel
  // prescale of it.
  const picture = document.createElement("canvas");
  picture.width = 328;
  picture.height = 414;
  const pictureContext = picture.getContext("2d");
  const screenContext = screen.getContext("2d");

  let audioContext = null;
  let audioNode = null;
  let moduleBytes = null;
  let runtimeReady = false;
  let started = false;

  const page = {
    // "loading", "ready" (waiting for the start gesture), "running", "ended", "failed"
    state: "loading",
    status: null,
    message: "",
    notes: [],
    keys: [],
    stopRequested: false,
    audioTaken: -1,
    audioReportUs: 0,
    audioReportPeriod: ReportPeriod,
    audioRunning: false,
    audioLost: false,
    audioLatency: 0,  // samples between the worklet's output and the ear
    audioPeak: 0,  // the loudest sample the worklet has played
    audioMissing: 0,  // frames the worklet played as silence since the stream had not come in time
    refresh: -1,
    shown: 0,
    dropped: 0,
    busyMs: 0,
    startMs: 0,
    painted: true,
    lastPresentMs: 0,
    picture: picture,

    clockUs() {
      return Math.floor(performance.now() * 1000);
    },

    mayPresent() {
      return page.painted || performance.now() - page.lastPresentMs > 100;
    },

    present(rgba, width, height, refresh) {
      const view = new Uint8ClampedArray(rgba.buffer, rgba.byteOffset, width * height * 4);
      pictureContext.putImageData(new ImageData(view, width, height), 0, 0);
      screenContext.imageSmoothingEnabled = false;
      screenContext.drawImage(picture, 0, 0, screen.width, screen.height);
      page.refresh = refresh;
      page.lastPresentMs = performance.now();
      page.painted = false;
      requestAnimationFrame(() => {
        page.painted = true;
      });
    },

    audioWrite(samples, first) {
      if (audioNode === null) return;
      const copy = samples.slice();
      audioNode.port.postMessage({ first: first, samples: copy }, [copy.buffer]);
    },

    stats(shown, dropped, busyMs) {
      page.shown = shown;
      page.dropped = dropped;
      page.busyMs = busyMs;
    },

    finished(status, text) {
      page.status = status;
      page.message = text;
      page.state = status === 0 ? "ended" : "failed";
      if (status === 0) {
        showOverlay("The intro has ended.", false, "Reload the page to see it again.");
      } else {
        showOverlay(text, true, "");
      }
      if (audioContext !== null) {
        const context = audioContext;
        setTimeout(() => context.close(), 500);
      }
    },

    note(text) {
      page.notes.push(text);
      statusLine.textContent = text;
      console.warn("intro: " + text);
    },
  };
  window.introPage = page;

  function showOverlay(text, failure, hint) {
    overlay.hidden = false;
    message.textContent = text;
    message.className = failure ? "failure" : "";
    document.getElementById("keys").textContent = hint;
  }

  // The largest 4:3 box in the stage, and a canvas prescaled by whole pixels to at least its size.
  function fitScreen() {
    const width = stage.clientWidth;
    const height = stage.clientHeight;
    let boxWidth = width;
    let boxHeight = Math.floor((width * 3) / 4);
    if (boxHeight > height) {
      boxHeight = height;
      boxWidth = Math.floor((height * 4) / 3);
    }
    const scale = window.devicePixelRatio || 1;
    const sx = Math.max(1, Math.ceil((boxWidth * scale) / picture.width));
    const sy = Math.max(1, Math.ceil((boxHeight * scale) / picture.height));
    screen.width = picture.width * sx;
    screen.height = picture.height * sy;
    screen.style.width = boxWidth + "px";
    screen.style.height = boxHeight + "px";
    screenContext.imageSmoothingEnabled = false;
    screenContext.drawImage(picture, 0, 0, screen.width, screen.height);
  }
  window.addEventListener("resize", fitScreen);
  fitScreen();

  function toggleFullscreen() {
    if (document.fullscreenElement) {
      document.exitFullscreen();
      return;
    }
    stage.requestFullscreen().then(
      () => {
        // In full screen Esc would leave it; with the keyboard locked Esc goes to the intro, and
        // holding Esc leaves full screen.
        if (navigator.keyboard && navigator.keyboard.lock) navigator.keyboard.lock(["Escape"]).catch(() => {});
      },
      () => {},
    );
  }
  fullscreenButton.addEventListener("click", (event) => {
    event.stopPropagation();
    toggleFullscreen();
    fullscreenButton.blur();
  });

  function scancodeOf(event) {
    if (event.code === "Escape") return EscMake;
    if (event.code === "Space") return SpaceMake;
    return -1;
  }

  window.addEventListener("keydown", (event) => {
    if (event.code === "KeyF" && !event.repeat && !event.ctrlKey && !event.altKey && !event.metaKey) {
      toggleFullscreen();
      return;
    }
    const scancode = scancodeOf(event);
    if (scancode >= 0) event.preventDefault();
    if (page.state === "ready") {
      start();
      return;
    }
    if (page.state !== "running" || scancode < 0 || event.repeat) return;
    page.keys.push(scancode);
  });
  window.addEventListener("keyup", (event) => {
    const scancode = scancodeOf(event);
    if (scancode < 0) return;
    event.preventDefault();
    if (page.state === "running") page.keys.push(scancode | BreakBit);
  });
  overlay.addEventListener("click", () => {
    if (page.state === "ready") start();
  });
  window.addEventListener("pagehide", () => {
    page.stopRequested = true;
  });

  // The audio output: a worklet fed with the sound card's stream. Without it the intro still
  // runs, on the page's clock.
  async function openAudio() {
    try {
      audioContext = new AudioContext({ sampleRate: 48000, latencyHint: "interactive" });
      await audioContext.audioWorklet.addModule("audio-worklet.js");
      audioNode = new AudioWorkletNode(audioContext, "intro-sound", {
        numberOfInputs: 0,
        numberOfOutputs: 1,
        outputChannelCount: [2],
        processorOptions: { reportPeriod: ReportPeriod },
      });
      audioNode.port.onmessage = (event) => {
        page.audioTaken = event.data.taken;
        page.audioPeak = event.data.peak;
        page.audioMissing = event.data.missing;
        page.audioReportUs = page.clockUs();
        page.audioRunning = true;
        const latency = (audioContext.baseLatency || 0) + (audioContext.outputLatency || 0);
        page.audioLatency = Math.max(0, Math.round(latency * audioContext.sampleRate));
      };
      audioNode.connect(audioContext.destination);
      // An output that stops after it has run (closed, or taken by the system) does not come back
      // in step: the intro then goes on without it.
      audioContext.addEventListener("statechange", () => {
        if (page.audioRunning && audioContext.state !== "running" && page.state === "running") page.audioLost = true;
      });
      await audioContext.resume();
    } catch (error) {
      page.note("no audio output (" + error + ")");
      audioNode = null;
      page.audioLost = true;
    }
  }

  function run() {
    page.state = "running";
    page.startMs = performance.now();
    overlay.hidden = true;
    Module.ccall("intro_page_run", "number", [], [], { async: true });
  }

  async function start() {
    if (started || !runtimeReady) return;
    started = true;
    page.state = "starting";
    message.textContent = "Starting\u2026";
    await openAudio();
    run();
  }

  function ready() {
    if (!runtimeReady || moduleBytes === undefined) return;
    if (moduleBytes !== null) Module.FS.writeFile(ModuleFile, moduleBytes);
    if (moduleBytes === null) {
      // The intro stops at once with its message; no gesture is needed for that.
      started = true;
      run();
      return;
    }
    page.state = "ready";
    showOverlay("Click or press a key to start", false,
                "Esc ends the intro \u00b7 hold Space to see how much of each frame is idle \u00b7 F: full screen");
  }

  // The module is fetched from beside the page. If it cannot be had the intro reports it, as the
  // program does when the file is not in its folder.
  moduleBytes = undefined;
  fetch(ModuleFile)
    .then((response) => (response.ok ? response.arrayBuffer() : null))
    .catch(() => null)
    .then((buffer) => {
      moduleBytes = buffer === null ? null : new Uint8Array(buffer);
      ready();
    });

  window.Module = {
    noInitialRun: true,
    introPage: page,
    print: (text) => console.log(text),
    printErr: (text) => console.error(text),
    onRuntimeInitialized: () => {
      runtimeReady = true;
      ready();
    },
  };
})();
