// The page around the player: what it says (loading, every failure, the start and the end, each
// on a backdrop and in a live region for screen readers; notes that stay until dismissed), the
// start gesture, the keys (the intro's and the viewer's), the viewer's display and help card, the
// timeline, #t= in the address, full screen, the controls that hide while the intro plays, and
// the touch controls, the captions over the picture and the live region that reads each line
// out as it is typed, and the warnings before a start (the flicker; motion, where less is asked
// for), and the look of the picture (the monitor, sharp or CRT, and the scaling, sharp or whole
// pixels: the picture control, remembered, and #monitor= and #scaling= in the address). It reads
// the player's state and never writes it.
import { BreakBit, EscMake, Player, SpaceMake } from "./tidewater-player.js";

const IdleMs = 2000;  // the controls and the cursor hide after this long without the mouse moving
// The end screen takes a start gesture only after this long, so that the finger or key that ended
// the intro (its release, the click a tap makes) does not start it again.
const EndScreenGraceMs = 500;
const FlashMs = 2500;  // how long a word about a key that does nothing (yet) stays
const TranscriptLines = 48;  // the live region keeps this many lines (a whole run has about half)
const CaptionsKey = "tidewater.captions";  // where the page remembers whether captions are on
const MonitorKey = "tidewater.monitor";  // and the look it was last given
const ScalingKey = "tidewater.scaling";
const Monitors = ["sharp", "crt"];
const Scalings = ["sharp", "integer"];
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
const lookButton = $("look-button");
const lookMenu = $("look-menu");
const lookState = $("look-state");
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

// The address's settings: #t=TIME&monitor=crt&scaling=integer, in any order, each optional.
function addressParams() {
  const params = new Map();
  const hash = decodeURIComponent(location.hash.replace(/^#/, ""));
  if (hash === "") return params;
  for (const part of hash.split("&")) {
    const at = part.indexOf("=");
    params.set(at < 0 ? part : part.slice(0, at), at < 0 ? "" : part.slice(at + 1));
  }
  return params;
}
// The address with its setting `name` at `value` (null: without it), the others as they are.
function addressWith(name, value) {
  const params = addressParams();
  if (value === null) params.delete(name);
  else params.set(name, value);
  const parts = [...params].map(([key, v]) => `${key}=${v}`);
  return parts.length > 0 ? `#${parts.join("&")}` : location.pathname + location.search;
}

// Where the address says to start: #t=TIME, 0 without one. A time that is none is said.
function timeFromAddress() {
  const text = addressParams().get("t");
  if (text === undefined) return 0;
  const ms = parseTime(text.trim());
  if (ms === null) {
    notice(`#t=${text} is not a time of the intro (give seconds, m:ss or 1m30s): it starts from the beginning.`);
    return 0;
  }
  return ms;
}
// The moment a start begins at: the address's when the page was opened with #t= or the address
// was changed since, else the beginning. The moment the page writes while paused is not one.
let linkMs = timeFromAddress();
let linkText = addressParams().get("t");
let writtenHash = null;
window.addEventListener("hashchange", () => {
  if (location.hash === writtenHash) return;
  lookFromAddress();
  // A changed look alone does not seek.
  const text = addressParams().get("t");
  if (text === linkText) return;
  linkText = text;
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
    linkText = (s.atMs / 1000).toFixed(2);
    writtenHash = addressWith("t", linkText);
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

// The captions: the lines up in the refresh about to be drawn, each over its line while C (or the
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

// Integer scaling, as the window has it (host/picture/integer_scaling.cpp, whose lines these
// follow one for one; the page's test holds them to the same answers as that code compiled for
// the page): every column of the 320x200 picture over `across` output columns, every row over
// `down` output rows, the aspect as near 4:3 as whole numbers allow, centred.
const PictureColumns = 320;
const PictureRows = 200;
const BorderLines = 7;  // raster lines above the picture's 400 (and below)
const MonitorWidth = 328;
const MonitorHeight = 414;
// How far 320 across : 200 down is from 4:3, in millionths.
function aspectError(across, down) {
  const wide = PictureColumns * across * 3;
  const high = PictureRows * down * 4;
  return Math.floor((Math.abs(wide - high) * 1000000) / high);
}
// The largest scale whose aspect lies within 5% of 4:3 (1920x1080: 4 x 5); when none does, the
// nearest to 4:3 of the largest. Both at least 1.
export function chooseIntegerScale(width, height) {
  const tolerance = 50000;
  const mostAcross = Math.max(1, Math.trunc(width / PictureColumns));
  const mostDown = Math.max(1, Math.trunc(height / PictureRows));
  let nearest = { across: 1, down: 1 };
  let nearestError = -1;
  for (let down = mostDown; down >= 1; --down) {
    let best = { across: 0, down };
    let bestError = -1;
    for (const across of [Math.trunc((5 * down) / 6), Math.trunc((5 * down) / 6) + 1]) {
      const a = Math.min(Math.max(across, 1), mostAcross);
      const error = aspectError(a, down);
      if (bestError < 0 || error < bestError) {
        best = { across: a, down };
        bestError = error;
      }
    }
    if (bestError <= tolerance) return best;
    if (nearestError < 0 || bestError < nearestError) {
      nearest = best;
      nearestError = bestError;
    }
  }
  return nearest;
}
// Where the monitor's picture (328x414 with its border) lies at that scale, centred: 328 across
// wide, 207 down high; it may reach past the output's edges.
export function integerPlacement(width, height, scale) {
  const w = MonitorWidth * scale.across;
  const h = (MonitorHeight / 2) * scale.down;
  return { x: Math.floor((width - w) / 2), y: Math.floor((height - h) / 2), width: w, height: h };
}
// The raster line (0..413) that output row y shows, or -1 for none: each of the 200 rows covers
// `down` output rows, the first half of them (rounded up) its first scan, and the border lines
// around them take the same share.
export function integerRasterOf(y, height, scale) {
  const d = scale.down;
  const displayedTop = Math.trunc((BorderLines * d) / 2);
  const rel = y - (integerPlacement(1, height, scale).y + displayedTop);
  if (rel >= 0 && rel < PictureRows * d) {
    const within = rel % d;
    return BorderLines + 2 * Math.trunc(rel / d) + (2 * within >= d + (d % 2) ? 1 : 0);
  }
  if (rel < 0) {
    const k = -rel - 1;
    return k < displayedTop ? BorderLines - 1 - Math.trunc((2 * k) / d) : -1;
  }
  const k = rel - PictureRows * d;
  return k < BorderLines * d - displayedTop ? BorderLines + 2 * PictureRows + Math.trunc((2 * k) / d) : -1;
}

// The look of the picture: the monitor (sharp pixels, or the CRT model) and the scaling (sharp,
// exactly 4:3 at any size, or whole pixels). #monitor= and #scaling= in the address win for the
// page they open; a choice in the picture control is remembered, and written into the address
// where that names it.
function remembered(key, values) {
  try {
    const value = localStorage.getItem(key);
    return values.includes(value) ? value : values[0];
  } catch {
    return values[0];  // no storage for this page
  }
}
let lookAsked = { monitor: remembered(MonitorKey, Monitors), scaling: remembered(ScalingKey, Scalings) };
let wholePixelsRefused = false;  // the page draws the picture itself, sharp only
function lookFromAddress() {
  const params = addressParams();
  const next = { ...lookAsked };
  for (const [name, values] of [["monitor", Monitors], ["scaling", Scalings]]) {
    const value = params.get(name);
    if (value === undefined) continue;
    if (values.includes(value)) next[name] = value;
    else notice(`#${name}=${value} is not a ${name} the page has (give ${values.join(" or ")}): it stays ${next[name]}.`);
  }
  setLook(next, false);
}
function setLook(next, remember) {
  const changed = next.monitor !== lookAsked.monitor || next.scaling !== lookAsked.scaling;
  lookAsked = next;
  for (const input of lookMenu.querySelectorAll("input")) input.checked = lookAsked[input.name] === input.value;
  if (remember) {
    try {
      localStorage.setItem(MonitorKey, next.monitor);
      localStorage.setItem(ScalingKey, next.scaling);
    } catch {
      // not remembered
    }
    for (const name of ["monitor", "scaling"]) {
      if (addressParams().has(name)) history.replaceState(null, "", addressWith(name, next[name]));
    }
  }
  if (changed) fitScreen();
}
function setLookMenu(open) {
  lookMenu.hidden = !open;
  lookButton.setAttribute("aria-expanded", String(open));
}
lookButton.addEventListener("click", (event) => {
  event.stopPropagation();
  setLookMenu(lookMenu.hidden);
});
lookMenu.addEventListener("click", (event) => event.stopPropagation());
lookMenu.addEventListener("change", (event) => {
  const input = event.target;
  setLook({ ...lookAsked, [input.name]: input.value }, true);
});
document.addEventListener("click", (event) => {
  if (!lookMenu.hidden && !lookMenu.contains(event.target)) setLookMenu(false);
});
// What the picture's thread draws: where it is not what was asked for, a note says why for as
// long as that holds, and the menu says it too.
player.addEventListener("look", ({ detail: { scaling, why } }) => {
  if (lookAsked.scaling === "integer" && scaling === "sharp" && !wholePixelsRefused) {
    wholePixelsRefused = true;
    fitScreen();
  }
  const text = why ? `${why[0].toUpperCase()}${why.slice(1)}.` : "";
  lookState.textContent = text;
  lookState.hidden = text === "";
  for (const item of [...notices.children]) if (item.dataset.look === "true") item.remove();
  if (text !== "") {
    notice(text);
    const item = [...notices.children].find((i) => i.dataset.text === text);
    if (item) item.dataset.look = "true";
  }
});
lookFromAddress();

// The largest 4:3 box in the stage. Where there is room under it the timeline goes there (a
// phone held upright); else it lies over the picture's foot, leaving room for the full-screen
// button where that sits over the picture too.
//
// With integer scaling the picture is placed in the stage's device pixels, as the window places it
// (integerPlacement), and the canvas covers the part of it inside the stage, pixel for pixel.
function fitScreen() {
  const width = stage.clientWidth;
  const height = stage.clientHeight;
  const ratio = window.devicePixelRatio || 1;
  let boxWidth = width;
  let boxHeight = Math.floor((width * 3) / 4);
  if (boxHeight > height) {
    boxHeight = height;
    boxWidth = Math.floor((height * 4) / 3);
  }
  let layout;
  if (lookAsked.scaling === "integer" && !wholePixelsRefused) {
    const [stageWidth, stageHeight] = [Math.round(width * ratio), Math.round(height * ratio)];
    const scale = chooseIntegerScale(stageWidth, stageHeight);
    const p = integerPlacement(stageWidth, stageHeight, scale);
    // The canvas lies on whole CSS pixels (a browser may round a place between them), around the
    // part of the picture inside the stage.
    const cssLeft = Math.floor(Math.max(0, p.x) / ratio);
    const cssTop = Math.floor(Math.max(0, p.y) / ratio);
    const cssRight = Math.ceil(Math.min(stageWidth, p.x + p.width) / ratio);
    const cssBottom = Math.ceil(Math.min(stageHeight, p.y + p.height) / ratio);
    const [left, top, right, bottom] = [cssLeft, cssTop, cssRight, cssBottom].map((v) => Math.round(v * ratio));
    const rasters = new Int32Array(bottom - top);
    for (let y = top; y < bottom; ++y) rasters[y - top] = integerRasterOf(y, stageHeight, scale);
    [boxWidth, boxHeight] = [cssRight - cssLeft, cssBottom - cssTop];
    picture.style.position = "absolute";
    picture.style.left = `${cssLeft}px`;
    picture.style.top = `${cssTop}px`;
    layout = { output: [stageWidth, stageHeight], width: right - left, height: bottom - top, place: { x: p.x - left, y: p.y - top, width: p.width, height: p.height }, rasters };
  } else {
    picture.style.position = picture.style.left = picture.style.top = "";
    const [outputWidth, outputHeight] = [Math.round(boxWidth * ratio), Math.round(boxHeight * ratio)];
    layout = { output: [outputWidth, outputHeight], width: outputWidth, height: outputHeight, place: { x: 0, y: 0, width: outputWidth, height: outputHeight }, rasters: null };
  }
  const em = parseFloat(getComputedStyle(stage).fontSize) || 16;
  stage.classList.toggle("below", (height - boxHeight) / 2 >= 7 * em);
  stage.classList.toggle("crowded", (width - boxWidth) / 2 < buttons.offsetWidth + 1.2 * em);
  stage.style.setProperty("--buttons-width", `${buttons.offsetWidth}px`);
  // The captions grow with the picture, never so large that two lines of a page meet (they lie
  // 26 of its 414 scan lines apart), nor smaller than can be read.
  picture.style.setProperty("--caption-size", `${Math.max(13, Math.min(34, 0.036 * boxHeight)).toFixed(1)}px`);
  player.fit(boxWidth, boxHeight, ratio);
  player.look({ monitor: lookAsked.monitor, scaling: wholePixelsRefused ? "sharp" : lookAsked.scaling, ...layout });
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
  // While the picture menu is open Esc closes it; in the menu the keys are its own (the arrows
  // choose, Space checks).
  if (!lookMenu.hidden && event.code === "Escape") {
    event.preventDefault();
    setLookMenu(false);
    if (lookMenu.contains(document.activeElement)) lookButton.focus();
    return;
  }
  if (lookMenu.contains(event.target)) return;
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
