// The page around the player: what it says (loading, failures, the start and the end, each on a
// backdrop and in a live region for screen readers), the start gesture, the keys (the intro's and
// the viewer's), the viewer's display and help card, the timeline, #t= in the address, full
// screen, the controls that hide while the intro plays, and the touch controls.
import { BreakBit, Controls, EscMake, FileError, Player, SpaceMake } from "./intro-player.js";

const IdleMs = 2000;  // the controls and the cursor hide after this long without the mouse moving
// The end screen takes a start gesture only after this long, so that the finger or key that ended
// the intro (its release, the click a tap makes) does not start it again.
const EndScreenGraceMs = 500;
let startsFrom = 0;

const stage = document.getElementById("stage");
const screen = document.getElementById("screen");
const overlay = document.getElementById("overlay");
const message = document.getElementById("message");
const detail = document.getElementById("detail");
const progress = document.getElementById("progress");
const hint = document.getElementById("hint");
const statusLine = document.getElementById("status");
const fullscreenButton = document.getElementById("fullscreen");
const touchControls = document.getElementById("touch");
const osd = document.getElementById("osd");
const helpCard = document.getElementById("help");
const timelineBar = document.getElementById("timeline");
const track = document.getElementById("scenes");
const playhead = document.getElementById("playhead");
const clock = document.getElementById("clock");
let dragging = false;

// The viewer's keys (the intro never sees them).
const viewerKeys = {
  KeyP: Controls.pause,
  ArrowLeft: Controls.back,
  ArrowRight: Controls.forward,
  PageUp: Controls.previousScene,
  PageDown: Controls.nextScene,
  Home: Controls.home,
  Period: Controls.step,
  NumpadDecimal: Controls.step,
  KeyH: Controls.help,
};

// The intro's time as m:ss.cc.
function formatTime(ms) {
  const centis = Math.max(0, Math.floor(ms / 10));
  const seconds = Math.floor(centis / 100);
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}.${String(centis % 100).padStart(2, "0")}`;
}

// Where the address says to start: #t=SECONDS.
function startFromAddress() {
  const match = /^#t=(\d+(?:\.\d*)?)$/.exec(location.hash);
  return match ? Math.round(parseFloat(match[1]) * 1000) : 0;
}

// The timeline: where the playhead is, the time beside it.
function introLength() {
  return player.timeline ? player.timeline[player.timeline.length - 1].seconds : 0;
}
function showPlayhead(seconds) {
  const length = introLength();
  if (length > 0) playhead.style.left = `${Math.min(100, (100 * seconds) / length)}%`;
  clock.textContent = formatTime(seconds * 1000);
  timelineBar.setAttribute("aria-valuenow", seconds.toFixed(2));
  timelineBar.setAttribute("aria-valuetext", clock.textContent);
}
function showTimeline(scenes) {
  const length = introLength();
  for (const s of scenes.slice(0, -1)) {
    const mark = document.createElement("div");
    mark.className = "mark";
    mark.style.left = `${(100 * s.seconds) / length}%`;
    mark.title = `${formatTime(s.seconds * 1000)} ${s.name}`;
    track.appendChild(mark);
  }
  timelineBar.setAttribute("aria-valuemax", length.toFixed(2));
}
// A click or a drag on the timeline: the playhead follows the pointer, the seek comes on release.
function secondsAt(event) {
  const box = track.getBoundingClientRect();
  return Math.max(0, Math.min(1, (event.clientX - box.left) / box.width)) * introLength();
}
timelineBar.addEventListener("pointerdown", (event) => {
  if (player.state !== "running" || introLength() <= 0) return;
  event.preventDefault();
  event.stopPropagation();
  dragging = true;
  timelineBar.classList.add("dragging");
  timelineBar.setPointerCapture?.(event.pointerId);
  showPlayhead(secondsAt(event));
});
timelineBar.addEventListener("pointermove", (event) => {
  if (dragging) showPlayhead(secondsAt(event));
});
timelineBar.addEventListener("pointerup", (event) => {
  if (!dragging) return;
  dragging = false;
  timelineBar.classList.remove("dragging");
  player.seek(secondsAt(event));
});
timelineBar.addEventListener("pointercancel", () => {
  dragging = false;
  timelineBar.classList.remove("dragging");
});
// On a touch screen a tap on the picture pauses and resumes.
screen.addEventListener("pointerup", (event) => {
  if (event.pointerType === "touch" && player.state === "running") player.control(Controls.pause);
});

function showStatus(s) {
  if (!dragging && !s.seeking) showPlayhead(s.atMs / 1000);
  const place = s.seeking ? "seeking" : `order ${s.order} row ${s.row}`;
  osd.textContent = `${formatTime(s.atMs)}  ${place}  ${s.name || "?"}  ${s.paused ? "paused" : "playing"}`;
  osd.hidden = !(s.display || s.seeking);
  helpCard.hidden = !s.help;
  // A paused frame can be shared as a link.
  if (s.paused && !s.seeking) history.replaceState(null, "", `#t=${(s.atMs / 1000).toFixed(2)}`);
}

const touch = navigator.maxTouchPoints > 0 || window.matchMedia("(pointer: coarse)").matches;
const startPrompt = touch ? "Tap to start" : "Click, or press Enter or Space, to start";
const againPrompt = touch ? "Tap to play it again" : "Click, or press Enter or Space, to play it again";
const keysHint = touch
  ? "Esc ends the intro \u00b7 hold Space to see how much of each frame is idle"
  : "Esc ends the intro \u00b7 hold Space to see how much of each frame is idle \u00b7 F: full screen \u00b7 H: the viewer's keys";

function say(text, { failure = false, more = "", bar = false, help = "" } = {}) {
  overlay.hidden = false;
  message.textContent = text;
  message.className = failure ? "failure" : "";
  message.setAttribute("role", failure ? "alert" : "status");
  detail.textContent = more;
  progress.hidden = !bar;
  hint.textContent = help;
}

const player = new Player(screen, {
  progress(loaded, total) {
    if (total > 0) {
      progress.max = total;
      progress.value = loaded;
      progress.setAttribute("aria-valuetext", `${Math.round((100 * loaded) / total)}%`);
    } else {
      progress.removeAttribute("value");
    }
  },
  status: showStatus,
  timeline: showTimeline,
  note(text) {
    statusLine.textContent = text;
    console.warn("intro: " + text);
  },
  finished(status, text) {
    setPlaying(false);
    startsFrom = performance.now() + EndScreenGraceMs;
    if (status === 0) {
      say("The intro has ended.", { help: againPrompt });
    } else {
      const missing = player.moduleError;
      say(text, { failure: true, more: missing ? missing.message : "" });
    }
  },
  failed(error) {
    setPlaying(false);
    say("The intro cannot be played.", { failure: true, more: error.message });
    console.error("intro: " + error.message);
  },
});
// The page's instruments, for a curious reader's console and for the browser tests.
window.introPage = player;

// The largest 4:3 box in the stage.
function fitScreen() {
  const width = stage.clientWidth;
  const height = stage.clientHeight;
  let boxWidth = width;
  let boxHeight = Math.floor((width * 3) / 4);
  if (boxHeight > height) {
    boxHeight = height;
    boxWidth = Math.floor((height * 4) / 3);
  }
  player.fit(boxWidth, boxHeight, window.devicePixelRatio || 1);
}
window.addEventListener("resize", fitScreen);
fitScreen();

// While the intro plays the controls and the cursor hide, and come back when the mouse moves.
let idleTimer = 0;
function setPlaying(playing) {
  clearTimeout(idleTimer);
  timelineBar.hidden = !playing;
  if (!playing) {
    osd.hidden = true;
    helpCard.hidden = true;
  }
  stage.classList.toggle("idle", playing);
  touchControls.hidden = !(playing && touch);
}
stage.addEventListener("mousemove", () => {
  if (player.state !== "running") return;
  stage.classList.remove("idle");
  clearTimeout(idleTimer);
  idleTimer = setTimeout(() => stage.classList.add("idle"), IdleMs);
});

function start() {
  if (player.state !== "ready" && player.state !== "ended") return;
  if (performance.now() < startsFrom) return;
  overlay.hidden = true;
  setPlaying(true);
  player.start(startFromAddress());
}

function toggleFullscreen() {
  if (document.fullscreenElement) {
    document.exitFullscreen();
    return;
  }
  if (!stage.requestFullscreen) return;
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
});

function scancodeOf(event) {
  if (event.code === "Escape") return EscMake;
  if (event.code === "Space") return SpaceMake;
  return -1;
}

window.addEventListener("keydown", (event) => {
  if (event.ctrlKey || event.altKey || event.metaKey) return;  // the browser's own shortcuts
  if (event.code === "KeyF" && !event.repeat) {
    toggleFullscreen();
    return;
  }
  const onButton = event.target instanceof HTMLButtonElement;
  const startKey = event.code === "Enter" || event.code === "NumpadEnter" || event.code === "Space";
  if (player.state === "ready" || player.state === "ended") {
    // Enter or Space on a focused button is that button's.
    if (startKey && !onButton && !event.repeat) {
      event.preventDefault();
      start();
    }
    return;
  }
  if (player.state === "running" && event.code in viewerKeys) {
    event.preventDefault();
    if (!event.repeat) player.control(viewerKeys[event.code]);
    return;
  }
  const scancode = scancodeOf(event);
  if (scancode < 0 || player.state !== "running") return;
  event.preventDefault();
  if (!event.repeat) player.key(scancode);
});
window.addEventListener("keyup", (event) => {
  const scancode = scancodeOf(event);
  if (scancode < 0 || player.state !== "running") return;
  event.preventDefault();
  player.key(scancode | BreakBit);
});
overlay.addEventListener("click", start);
window.addEventListener("pagehide", () => player.stop());

// The touch controls: Esc is pressed and let go; Space is held as long as the finger stays.
function holdable(button, scancode) {
  let held = false;
  const release = () => {
    if (!held) return;
    held = false;
    button.classList.remove("held");
    player.key(scancode | BreakBit);
  };
  button.addEventListener("pointerdown", (event) => {
    event.preventDefault();
    if (held) return;
    held = true;
    button.setPointerCapture?.(event.pointerId);
    button.classList.add("held");
    player.key(scancode);
  });
  button.addEventListener("pointerup", release);
  button.addEventListener("pointercancel", release);
  button.addEventListener("lostpointercapture", release);
  button.addEventListener("contextmenu", (event) => event.preventDefault());
}
holdable(document.getElementById("touch-esc"), EscMake);
holdable(document.getElementById("touch-space"), SpaceMake);

async function load() {
  if (typeof WebAssembly !== "object" || typeof Worker !== "function") {
    say("This browser cannot play the intro.", {
      failure: true,
      more: typeof WebAssembly !== "object" ? "It has no WebAssembly, which the intro needs." : "It has no Web Workers, which the intro needs.",
    });
    player.state = "failed";
    return;
  }
  say("Loading\u2026", { bar: true });
  try {
    await player.load();
  } catch (error) {
    player.fail(error instanceof FileError ? error : new Error(error.message || String(error)));
    return;
  }
  if (player.moduleBytes === null) {
    // The intro stops at once with its message, as the program does without its module; no
    // gesture is needed for that.
    say("Starting\u2026");
    player.start();
    return;
  }
  const silent = !window.isSecureContext || typeof AudioWorkletNode === "undefined";
  say(startPrompt, {
    more: silent ? "Sound needs a secure page (https, or localhost): here the intro plays silently." : "",
    help: keysHint,
  });
}
load();
