"use strict";
// The picture's thread. The page hands it the visible canvas; the machine's worker sends it each
// refresh that falls due, as the monitor showed it (328x414 RGBA, in a buffer handed over), through
// a port of their own, one at a time. It draws each at once, prescaled by whole pixels to the size
// the page asks for (the browser smooths that to the picture's box, and shows the newest drawn at
// each of its frames), and tells the machine's worker it may send the next. The page's thread does
// none of this.
//
// Messages from the page, each {type, ...}: canvas {canvas, scale, instruments}, scale {scale},
// run {port} (the port to a new run's machine worker), clear (the monitor shows no picture yet:
// a seek to the very start), cues {refreshes} (the refreshes on which the captions up change,
// ascending), and with the test instruments snapshot {id}. From the machine's worker: picture
// {refresh, rgba, width, height, stats}. To the page: shown {refresh, stats, at} now and then, and
// at once when the refresh drawn lies past another of the cues' refreshes than the one before;
// and snapshot {id, refresh, stats, at, rgba, scale}: the refresh on the canvas, read back from
// it, and when it was drawn (ms since the epoch).
let canvas = null;
let context = null;
let small = null;
let smallContext = null;
let scale = [1, 1];
let port = null;
let instruments = false;
let shown = { refresh: -1, stats: null };
let toldMs = 0;
const TellEveryMs = 250;
let cueRefreshes = [];
let toldStretch = -1;  // how many of cueRefreshes the refresh last told is at or past

// How many of the cues' refreshes `refresh` is at or past.
function stretchOf(refresh) {
  let low = 0;
  let high = cueRefreshes.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (cueRefreshes[middle] <= refresh) low = middle + 1;
    else high = middle;
  }
  return low;
}

// The rows that differ from the refresh drawn before: [first, end), or null when none do (the
// canvas has all of it already).
let last = null;
function changedRows(pixels, width, height) {
  if (last === null || last.length !== pixels.length) return [0, height];
  let first = 0;
  while (first < height && rowEqual(pixels, first, width)) ++first;
  if (first === height) return null;
  let end = height;
  while (end > first + 1 && rowEqual(pixels, end - 1, width)) --end;
  return [first, end];
}
function rowEqual(pixels, row, width) {
  for (let at = row * width, end = at + width; at < end; ++at) if (pixels[at] !== last[at]) return false;
  return true;
}

function draw(picture) {
  if (canvas === null) return;
  const { width, height } = picture;
  if (small === null || small.width !== width || small.height !== height) {
    small = new OffscreenCanvas(width, height);
    smallContext = small.getContext("2d");
    last = null;
  }
  const [sx, sy] = scale;
  if (canvas.width !== width * sx || canvas.height !== height * sy) {
    canvas.width = width * sx;
    canvas.height = height * sy;
    last = null;
  }
  // Only the rows that changed are drawn again: a picture that stands costs nothing.
  const pixels = new Uint32Array(picture.rgba);
  const rows = changedRows(pixels, width, height);
  if (rows !== null) {
    const [first, end] = rows;
    smallContext.putImageData(new ImageData(new Uint8ClampedArray(picture.rgba), width, height), 0, 0, 0, first, width, end - first);
    context.imageSmoothingEnabled = false;
    context.drawImage(small, 0, first, width, end - first, 0, first * sy, width * sx, (end - first) * sy);
  }
  last = pixels;
  shown = { refresh: picture.refresh, stats: picture.stats, at: performance.timeOrigin + performance.now() };
  if (port !== null) port.postMessage({ type: "shown", refresh: picture.refresh });
  const now = performance.now();
  const stretch = stretchOf(picture.refresh);
  if (now - toldMs >= TellEveryMs || stretch !== toldStretch) {
    toldMs = now;
    toldStretch = stretch;
    postMessage({ type: "shown", ...shown });
  }
}

function clear() {
  if (canvas === null) return;
  context.fillStyle = "#000";
  context.fillRect(0, 0, canvas.width, canvas.height);
  last = null;
  if (small !== null) {
    smallContext.fillStyle = "#000";
    smallContext.fillRect(0, 0, small.width, small.height);
  }
  shown = { refresh: -1, stats: shown.stats, at: performance.timeOrigin + performance.now() };
  toldStretch = 0;
  postMessage({ type: "shown", ...shown });
}

// The refresh on the canvas, one pixel of each whole-pixel block.
function snapshot() {
  if (canvas === null || small === null) return { ...shown, rgba: null };
  const [sx, sy] = [canvas.width / small.width, canvas.height / small.height];
  const image = context.getImageData(0, 0, canvas.width, canvas.height).data;
  const rgba = new Uint8Array(small.width * small.height * 4);
  for (let y = 0; y < small.height; ++y) {
    for (let x = 0; x < small.width; ++x) {
      const from = (y * sy * canvas.width + x * sx) * 4;
      rgba.set(image.subarray(from, from + 4), (y * small.width + x) * 4);
    }
  }
  return { ...shown, rgba: rgba.buffer, scale: [sx, sy] };
}

onmessage = (event) => {
  const message = event.data;
  switch (message.type) {
    case "canvas":
      canvas = message.canvas;
      context = canvas.getContext("2d", { alpha: false });
      scale = message.scale;
      instruments = message.instruments === true;
      break;
    case "scale":
      scale = message.scale;
      last = null;
      break;
    case "run":
      if (port !== null) port.close();
      port = message.port;
      shown = { refresh: -1, stats: null };
      toldMs = 0;
      toldStretch = -1;
      port.onmessage = (picture) => draw(picture.data);
      break;
    case "clear":
      clear();
      break;
    case "cues":
      cueRefreshes = message.refreshes;
      toldStretch = -1;
      break;
    case "snapshot": {
      if (!instruments) break;
      const result = snapshot();
      postMessage({ type: "snapshot", id: message.id, ...result }, result.rgba ? [result.rgba] : []);
      break;
    }
  }
};
