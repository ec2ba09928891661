// The page around the player: what it says (loading, every failure, the start and the end, each
// on a backdrop and in a live region for screen readers; notes that stay until dismissed), the
// start gesture, the keys (the intro's and the viewer's), the viewer's display and help card, the
// timeline, #t= in the address, full screen, the controls that hide while the intro plays, and
// the touch controls, the captions over the picture and the live region that reads each line
// out as it is typed, and the warnings before a start (the flicker; motion, where less is asked
// for). It reads the player's state and never writes it.
import { BreakBit, EscMake, Player, SpaceMake } from "./tidewater-player.js";

const IdleMs = 2000;  // the controls and the cursor hide after this long without the mouse moving
// The end screen takes a start gesture only after this long, so that the finger or key that ended
// the intro (its release, the click a tap makes) does not start it again.
const EndScreenGraceMs = 500;
const FlashMs = 2500;  // how long a word about a key that does nothing (yet) stays
const TranscriptLines = 48;  // the live region keeps this many lines (a whole run has about half)
const CaptionsKey = "tidewater.captions";  // where the page remembers whether captions are on
let startsFrom = 0;

const $ = (id) => document.getElementById(id);
const stage = $("stage");
const screen = $("screen");
const overlay = $("overlay");
const message = $("message");
const detail = $("detail");
const progress = $("progress");
const hint = $("hint");
const retry = $("retry");
const notices = $("notices");
const flash = $("flash");
const fullscreenButton = $("fullscreen");
const buttons = $("buttons");
const captionsButton = $("captions-button");
const captionsLayer = $("captions");
const transcript = $("transcript");
const caution = $("caution");
const startButton = $("start");
const picture = $("picture");
const touchControls = $("touch");
const osd = $("osd");
const helpCard = $("help");
const timelineBar = $("timeline");
const track = $("scenes");
const playhead = $("playhead");
const clock = $("clock");
const lengthText = $("length");
let dragging = false;

// The page's test instruments are there only when a test asks for them before the page loads.
const instruments = globalThis.tidewaterTest === true;
const player = new Player(screen, { instruments });
if (instruments) window.tidewater = player;

// The viewer's keys (the intro never sees them).
const viewerKeys = {
  KeyP: "pause",
  ArrowLeft: "back",
  ArrowRight: "forward",
  PageUp: "previousScene",
  PageDown: "nextScene",
  Home: "home",
  Period: "step",
  NumpadDecimal: "step",
  Comma: "stepBack",
  KeyH: "help",
};

// The intro's time as m:ss.cc.
function formatTime(ms) {
  const centis = Math.max(0, Math.floor(ms / 10));
  const seconds = Math.floor(centis / 100);
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}.${String(centis % 100).padStart(2, "0")}`;
}

// A time as the address may give it: seconds (90, 90.5), minutes and seconds (1:30, 1:30.5,
// 0:01:30) or with units (1m30s, 30s, 2m, 1h2m). Returns milliseconds, or null for anything else.
export function parseTime(text) {
  const number = "(\\d+(?:\\.\\d*)?|\\.\\d+)";
  let match = new RegExp(`^${number}$`).exec(text);
  if (match) return Math.round(parseFloat(match[1]) * 1000);
  match = new RegExp(`^(?:(\\d+):)?(\\d+):(\\d{1,2}(?:\\.\\d*)?)$`).exec(text);
  if (match && parseFloat(match[3]) < 60) return Math.round(((+(match[1] || 0) * 60 + +match[2]) * 60 + parseFloat(match[3])) * 1000);
  match = new RegExp(`^(?:(\\d+)h)?(?:(\\d+)m)?(?:${number}s)?$`).exec(text);
  if (match && text !== "" && (match[1] || match[2] || match[3])) {
    return Math.round(((+(match[1] || 0) * 60 + +(match[2] || 0)) * 60 + parseFloat(match[3] || 0)) * 1000);
  }
  return null;
}

// Where the address says to start: #t=TIME, 0 without one. A time that is none is said.
function timeFromAddress() {
  const match = /^#t=(.*)$/.exec(decodeURIComponent(location.hash));
  if (!match) return 0;
  const ms = parseTime(match[1].trim());
  if (ms === null) {
    notice(`#t=${match[1]} is not a time of the intro (give seconds, m:ss or 1m30s): it starts from the beginning.`);
    return 0;
  }
  return ms;
}
// The moment a start begins at: the address's when the page was opened with #t= or the address
// was changed since, else the beginning. The moment the page writes while paused is not one.
let linkMs = timeFromAddress();
let writtenHash = null;
window.addEventListener("hashchange", () => {
  if (location.hash === writtenHash) return;
  linkMs = timeFromAddress();
  if (player.state === "running") player.seek(Math.min(linkMs / 1000, Math.max(0, player.length - 0.5)));
  else if (player.state === "ready") showPrompt();
});

// The timeline: where the playhead is, the time beside it, the length.
function showPlayhead(seconds) {
  const length = player.length;
  if (length > 0) playhead.style.left = `${Math.min(100, (100 * seconds) / length)}%`;
  clock.textContent = formatTime(seconds * 1000);
  timelineBar.setAttribute("aria-valuenow", seconds.toFixed(2));
  timelineBar.setAttribute("aria-valuetext", length > 0 ? `${clock.textContent} of ${formatTime(length * 1000)}` : clock.textContent);
}
function showTimeline(scenes) {
  const length = player.length;
  track.querySelectorAll(".mark").forEach((mark) => mark.remove());
  for (const s of scenes.slice(0, -1)) {
    const mark = document.createElement("div");
    mark.className = "mark";
    mark.style.left = `${(100 * s.seconds) / length}%`;
    mark.title = `${formatTime(s.seconds * 1000)} ${s.name}`;
    track.appendChild(mark);
  }
  timelineBar.setAttribute("aria-valuemax", length.toFixed(2));
  lengthText.textContent = formatTime(length * 1000);
}
// A click or a drag on the timeline: the playhead follows the pointer, the seek comes on release.
function secondsAt(event) {
  const box = track.getBoundingClientRect();
  return Math.max(0, Math.min(1, (event.clientX - box.left) / box.width)) * player.length;
}
timelineBar.addEventListener("pointerdown", (event) => {
  if (player.state !== "running" || player.length <= 0) return;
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
  if (event.pointerType === "touch" && player.state === "running") player.control("pause");
});

// A word over the picture for a while: a key that does nothing yet, or waits.
let flashTimer = 0;
function flashText(text, ms = FlashMs) {
  clearTimeout(flashTimer);
  flash.textContent = text;
  flash.hidden = false;
  if (ms > 0) flashTimer = setTimeout(() => (flash.hidden = true), ms);
}

function showStatus(s) {
  if (!dragging && !s.seeking) showPlayhead(s.atMs / 1000);
  const place = s.seeking ? "seeking" : `order ${s.order} row ${s.row}`;
  osd.textContent = `${formatTime(s.atMs)}  ${place}  ${s.name || "?"}  ${s.paused ? "paused" : "playing"}`;
  osd.hidden = !(s.display || s.seeking);
  helpCard.hidden = !s.help;
  // A paused frame can be shared as a link.
  if (s.paused && !s.seeking) {
    writtenHash = `#t=${(s.atMs / 1000).toFixed(2)}`;
    history.replaceState(null, "", writtenHash);
  }
}

// Notes that stay until dismissed (above all: why there is no sound).
function notice(text, { sound = false } = {}) {
  for (const item of notices.children) if (item.dataset.text === text) return;
  const item = document.createElement("div");
  item.className = "notice";
  item.dataset.text = text;
  item.dataset.sound = String(sound);
  item.setAttribute("role", "status");
  const words = document.createElement("span");
  words.textContent = text;
  const close = document.createElement("button");
  close.type = "button";
  close.className = "dismiss";
  close.textContent = "\u00d7";
  close.setAttribute("aria-label", "dismiss this note");
  close.addEventListener("click", (event) => {
    event.stopPropagation();
    item.remove();
  });
  item.append(words, close);
  notices.append(item);
  console.warn("tidewater: " + text);
}

const touch = navigator.maxTouchPoints > 0 || window.matchMedia("(pointer: coarse)").matches;
const startPrompt = touch ? "Tap to start" : "Click, or press Enter or Space, to start";
const againPrompt = touch ? "Tap to play it again" : "Click, or press Enter or Space, to play it again";
const keysHint = touch
  ? "Esc ends the intro \u00b7 hold Space to see how much of each frame is idle"
  : "Esc ends the intro \u00b7 hold Space to see how much of each frame is idle \u00b7 C: captions \u00b7 F: full screen \u00b7 H: the viewer's keys";

// start: the label of a start button (the screen offers a start), with the warnings before it.
function say(text, { failure = false, more = "", bar = false, help = "", again = false, start: startLabel = "" } = {}) {
  overlay.hidden = false;
  caution.hidden = startLabel === "";
  startButton.hidden = startLabel === "";
  startButton.textContent = startLabel;
  message.textContent = text;
  message.className = failure ? "failure" : "";
  message.setAttribute("role", failure ? "alert" : "status");
  detail.textContent = more;
  progress.hidden = !bar;
  hint.textContent = help;
  retry.hidden = !again;
}

// Where the run starts, said on the start screen when it is not the beginning.
function startsAtText() {
  if (linkMs <= 0) return "";
  if (player.length > 0 && linkMs >= player.length * 1000) {
    return `#t=${formatTime(linkMs)} is past the intro's end (${formatTime(player.length * 1000)}): it starts from the beginning.`;
  }
  return `It starts at ${formatTime(linkMs)} (#t= in the address).`;
}
function showPrompt() {
  say(startPrompt, { more: startsAtText(), help: keysHint, start: "Start" });
}

// Every failure, wherever it comes from, is said here: what failed (a file's name, the reason)
// and a way to try again.
let failedShown = false;
function showFailure(error) {
  failedShown = true;
  setPlaying(false);
  say("The intro cannot be played.", { failure: true, more: error.message || String(error), again: true });
  console.error("tidewater: " + (error.message || error));
}
window.addEventListener("error", (event) => {
  if (event.error || event.message) player.fail(event.error || new Error(event.message));
});
window.addEventListener("unhandledrejection", (event) => player.fail(event.reason));
// From here on this module says what goes wrong (the page's own first script said it before).
if (window.tidewaterBoot) window.tidewaterBoot.ui = true;
retry.addEventListener("click", (event) => {
  event.stopPropagation();
  location.reload();
});

player.addEventListener("progress", ({ detail: { loaded, total } }) => {
  if (total > 0) {
    progress.max = total;
    progress.value = loaded;
    progress.setAttribute("aria-valuetext", `${Math.round((100 * loaded) / total)}%`);
  } else {
    progress.removeAttribute("value");
  }
});
player.addEventListener("status", ({ detail }) => showStatus(detail));
player.addEventListener("timeline", ({ detail: { scenes } }) => showTimeline(scenes));
player.addEventListener("note", ({ detail: { text, sound } }) => notice(text, { sound }));
player.addEventListener("soundBack", () => {
  for (const item of [...notices.children]) if (/interrupted/.test(item.dataset.text)) item.remove();
});
player.addEventListener("waiting", ({ detail: { what } }) => {
  if (what === "scenes") flashText("Finding the scenes\u2026 the scene key goes through as soon as they are known.", 0);
  else flash.hidden = true;
});
player.addEventListener("finished", ({ detail: { status, message: text } }) => {
  setPlaying(false);
  startsFrom = performance.now() + EndScreenGraceMs;
  if (status === 0) {
    say("The intro has ended.", { help: againPrompt, more: linkMs > 0 ? startsAtText() : "", start: "Play it again" });
  } else {
    const missing = player.moduleError;
    say(text, { failure: true, more: missing ? missing.message : "", again: true });
  }
});
player.addEventListener("failed", ({ detail: { error } }) => showFailure(error));
player.addEventListener("captionsUp", ({ detail: { cues } }) => showCaptions(cues));

// The captions: the lines up in the refresh on the screen, each over its line while C (or the
// button) has them on; and, on or off, each line read out once by the live region as it comes up.
let captionsOn = false;
try {
  captionsOn = localStorage.getItem(CaptionsKey) === "on";
} catch {
  // no storage for this page: the captions start off
}
let captionsShown = [];
function showCaptions(cues) {
  for (const cue of cues) {
    if (captionsShown.includes(cue)) continue;
    const line = document.createElement("p");
    line.textContent = cue.text;
    transcript.append(line);
    while (transcript.childElementCount > TranscriptLines) transcript.firstElementChild.remove();
  }
  captionsShown = cues;
  drawCaptions();
}
// Where the page's lines lie on the picture (328x414 as the monitor showed it): a line's glyph
// cells begin at scan line 7 + 2 * row; the caption's middle sits over its small letters, five
// rows down, and over the middle of its glyphs, after the border's four pixels.
function drawCaptions() {
  captionsLayer.replaceChildren();
  captionsLayer.hidden = !captionsOn || player.state !== "running";
  if (captionsLayer.hidden) return;
  for (const cue of captionsShown) {
    const line = document.createElement("span");
    line.className = "caption";
    line.textContent = cue.text;
    line.style.top = `${(100 * (7 + 2 * (cue.row + 5))) / 414}%`;
    line.style.left = `${(100 * (4 + (cue.left + cue.right) / 2)) / 328}%`;
    captionsLayer.append(line);
  }
}
function setCaptions(on) {
  captionsOn = on;
  captionsButton.setAttribute("aria-pressed", String(on));
  try {
    localStorage.setItem(CaptionsKey, on ? "on" : "off");
  } catch {
    // not remembered
  }
  drawCaptions();
}
function toggleCaptions() {
  setCaptions(!captionsOn);
  const waiting = captionsOn && player.captions === null && player.state !== "failed";
  flashText(captionsOn ? (waiting ? "Captions on: they come as soon as the lines are measured." : "Captions on") : "Captions off");
}
captionsButton.setAttribute("aria-pressed", String(captionsOn));
captionsButton.addEventListener("click", (event) => {
  event.stopPropagation();
  toggleCaptions();
});
player.addEventListener("state", ({ detail: { state } }) => {
  if (state === "ready") onReady();
});

// The largest 4:3 box in the stage. Where there is room under it the timeline goes there (a
// phone held upright); else it lies over the picture's foot, leaving room for the full-screen
// button where that sits over the picture too.
function fitScreen() {
  const width = stage.clientWidth;
  const height = stage.clientHeight;
  let boxWidth = width;
  let boxHeight = Math.floor((width * 3) / 4);
  if (boxHeight > height) {
    boxHeight = height;
    boxWidth = Math.floor((height * 4) / 3);
  }
  const em = parseFloat(getComputedStyle(stage).fontSize) || 16;
  stage.classList.toggle("below", (height - boxHeight) / 2 >= 7 * em);
  stage.classList.toggle("crowded", (width - boxWidth) / 2 < buttons.offsetWidth + 1.2 * em);
  stage.style.setProperty("--buttons-width", `${buttons.offsetWidth}px`);
  // The captions grow with the picture, never so large that two lines of a page meet (they lie
  // 26 of its 414 scan lines apart), nor smaller than can be read.
  picture.style.setProperty("--caption-size", `${Math.max(13, Math.min(34, 0.036 * boxHeight)).toFixed(1)}px`);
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
    flash.hidden = true;
  }
  drawCaptions();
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
  helpCard.hidden = true;
  transcript.replaceChildren();
  player.start(linkMs);
  setPlaying(true);
}

function toggleFullscreen() {
  if (document.fullscreenElement) {
    document.exitFullscreen().catch(() => {});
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

// Any gesture may bring back an interrupted sound.
for (const kind of ["pointerdown", "keydown"]) window.addEventListener(kind, () => player.gesture(), true);

window.addEventListener("keydown", (event) => {
  if (event.ctrlKey || event.altKey || event.metaKey) return;  // the browser's own shortcuts
  if (event.code === "KeyF" && !event.repeat) {
    toggleFullscreen();
    return;
  }
  if (event.code === "KeyC") {
    if (!event.repeat) toggleCaptions();
    return;
  }
  const onButton = event.target instanceof HTMLButtonElement;
  const startKey = event.code === "Enter" || event.code === "NumpadEnter" || event.code === "Space";
  if (player.state === "ready" || player.state === "ended") {
    // Enter or Space on a focused button is that button's.
    if (startKey && !onButton && !event.repeat) {
      event.preventDefault();
      start();
    } else if (event.code === "KeyH" && !event.repeat) {
      helpCard.hidden = !helpCard.hidden;  // the viewer's keys, before a start
    } else if (event.code in viewerKeys && !event.repeat) {
      flashText("The viewer's keys work while the intro plays: start it first.");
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
  if (!event.repeat) {
    // The intro takes Esc only once its music has begun (order 1); before, it says so here.
    if (scancode === EscMake && !(player.viewer && player.viewer.order >= 1)) flashText("Esc ends the intro once its music has begun.");
    player.key(scancode);
  }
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
    if (scancode === EscMake && !(player.viewer && player.viewer.order >= 1)) flashText("Esc ends the intro once its music has begun.");
    player.key(scancode);
  });
  button.addEventListener("pointerup", release);
  button.addEventListener("pointercancel", release);
  button.addEventListener("lostpointercapture", release);
  button.addEventListener("contextmenu", (event) => event.preventDefault());
}
holdable($("touch-esc"), EscMake);
holdable($("touch-space"), SpaceMake);

function onReady() {
  if (player.moduleBytes === null) {
    // The intro stops at once with its message, as the program does without its module; no
    // gesture is needed for that.
    say("Starting\u2026");
    player.start();
    return;
  }
  showPrompt();
  const silent = player.silentReason();
  if (silent !== null) notice(silent, { sound: true });
}

function load() {
  if (typeof WebAssembly !== "object" || typeof Worker !== "function") {
    player.unsupported(new Error(typeof WebAssembly !== "object" ? "This browser has no WebAssembly, which the intro needs." : "This browser has no Web Workers, which the intro needs."));
    return;
  }
  if (location.protocol === "file:") {
    player.unsupported(new Error("Opened as a file, the page cannot load its program: serve its folder with a web server (tools/serve-web) and open it from there."));
    return;
  }
  say("Loading\u2026", { bar: true });
  player.load();
}
if (!failedShown) load();
