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
// a seek to the very start), and with the test instruments snapshot {id}. From the machine's
// worker: picture {refresh, rgba, width, height, stats}. To the page: shown {refresh, stats, at}
// now and then, and snapshot {id, refresh, stats, at, rgba, scale}: the refresh on the canvas,
// read back from it, and when it was drawn (ms since the epoch).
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

function draw(picture) {
  if (canvas === null) return;
  if (small === null || small.width !== picture.width || small.height !== picture.height) {
    small = new OffscreenCanvas(picture.width, picture.height);
    smallContext = small.getContext("2d");
  }
  smallContext.putImageData(new ImageData(new Uint8ClampedArray(picture.rgba), picture.width, picture.height), 0, 0);
  const [sx, sy] = scale;
  const width = picture.width * sx;
  const height = picture.height * sy;
  if (canvas.width !== width || canvas.height !== height) {
    canvas.width = width;
    canvas.height = height;
  }
  context.imageSmoothingEnabled = false;
  context.drawImage(small, 0, 0, width, height);
  shown = { refresh: picture.refresh, stats: picture.stats, at: performance.timeOrigin + performance.now() };
  if (port !== null) port.postMessage({ type: "shown", refresh: picture.refresh });
  const now = performance.now();
  if (now - toldMs >= TellEveryMs) {
    toldMs = now;
    postMessage({ type: "shown", ...shown });
  }
}

function clear() {
  if (canvas === null) return;
  context.fillStyle = "#000";
  context.fillRect(0, 0, canvas.width, canvas.height);
  if (small !== null) {
    smallContext.fillStyle = "#000";
    smallContext.fillRect(0, 0, small.width, small.height);
  }
  shown = { refresh: -1, stats: shown.stats, at: performance.timeOrigin + performance.now() };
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
      break;
    case "run":
      if (port !== null) port.close();
      port = message.port;
      shown = { refresh: -1, stats: null };
      toldMs = 0;
      port.onmessage = (picture) => draw(picture.data);
      break;
    case "clear":
      clear();
      break;
    case "snapshot": {
      if (!instruments) break;
      const result = snapshot();
      postMessage({ type: "snapshot", id: message.id, ...result }, result.rgba ? [result.rgba] : []);
      break;
    }
  }
};
