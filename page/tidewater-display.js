"use strict";
// The picture's thread. The page hands it the visible canvas; the machine's worker sends it each
// refresh that falls due, as the monitor showed it, through a port of their own: the lines of the
// picture (328 wide, 414 lines, or 214 in the short form where each row is one line scanned twice)
// that differ from the picture it sent before, in a buffer handed over. The thread puts them at
// once into the whole picture it keeps, tells the machine's worker it may send the next and hands
// the buffer back; at the next animation frame it draws the lines that changed, prescaled by whole
// pixels to the size the page asks for (the browser smooths that to the picture's box): widened
// and repeated here, by the prescaler's wasm, and put straight onto the canvas. When it
// no longer holds the picture the machine's worker sent before (the page cleared it), it asks for
// all of it again. The page's thread does none of this.
//
// Another look than that sharp picture is drawn at the canvas's own device pixels: the CRT monitor
// (the window's shader, crt.glsl, through WebGL2 on a canvas of this thread's, from the light and
// halo that tidewater-monitor.js computes with the window's own code) and integer scaling (each
// raster line drawn over the whole output rows the page gives it). Below the size where beam lines
// can be drawn, without WebGL2, or without tidewater-monitor.js, the CRT monitor is not drawn and
// the page hears why.
//
// Messages from the page, each {type, ...}: canvas {canvas, scale, instruments}, scale {scale},
// look {monitor, scaling, width, height, place, rasters, monitorUrl} (the look asked for, the
// canvas's size in device pixels and the picture's place in it, x, y, width, height; with integer
// scaling the raster line each canvas row shows, -1 for none), run {port} (the port to a new run's
// machine worker), clear (the monitor shows no picture yet: a seek to the very start), cues
// {refreshes} (the refreshes on which the captions up change, ascending), and with the test
// instruments snapshot {id}. From the machine's worker: picture {refresh, width, height, first,
// end, rgba, stats} (lines [first, end) of a picture of width x height in rgba, null when none
// differ); to it: shown {refresh, buffers}, full {buffers}. To the page: captions {refresh} at once
// when a refresh taken from the machine's worker lies past another of the cues' refreshes than the
// one before (not at the animation frame that draws it, which a busy browser may hold back); shown
// {refresh, stats, at} now and then, at once when the refresh drawn crosses a cue's refresh, and
// for a while after a seek; look {monitor, scaling, why} when
// what is drawn changes (why: the reason the CRT monitor asked for is not drawn, or ""); and
// snapshot {id, refresh, stats, at, rgba, scale, unlike}: the refresh on the canvas, read back
// from it (with another look, rgba is the refresh itself and output, outputWidth, outputHeight the
// canvas's pixels; in the sharp look, unlike is the first canvas pixel unlike the rest of its
// whole-pixel block, "x,y", or null), and when it was drawn (ms since the epoch).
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
let cueStretch = -1;  // the same for the refresh last taken, as the page's captions have it
let lastPicture = null;  // the refresh drawn last, drawn again when the look changes
let toldEachUntil = 0;

// The whole picture (328x414 RGBA) as the machine's worker sent it last, when `intact`; the lines
// of it not drawn yet, [first, end); the refresh it is, not drawn yet.
const PictureWidth = 328;
const PictureHeight = 414;
const BorderLines = 7;
const RowLines = 214;

// The prescaler (page/host/prescale_page.cpp, built to wasm with 128-bit vectors and put in here
// by tools/build-web as base64): the whole picture then lives in its memory, and it prescales the
// sharp picture's lines into a band there. Without it (the script as it stands in page/, or a
// browser without WebAssembly's vectors) the same is done in plain script, which costs the thread
// about a tenth more.
const PrescalerWasm = "";
const prescaler = openPrescaler(PrescalerWasm);
const whole = prescaler ? prescaler.picture : new Uint8Array(PictureWidth * PictureHeight * 4);
let intact = false;
let band = null;
let pending = null;
let handBack = [];
let frameAsked = false;

// The look asked for and what it is drawn in; what is drawn, as the page was last told.
let look = { monitor: "sharp", scaling: "sharp", output: [0, 0], width: 0, height: 0, place: null, rasters: null };
let segments = [];  // with integer scaling: runs of raster lines drawn alike ({line, count, y, rows})
let told = { monitor: "sharp", scaling: "sharp", why: "" };
let monitor = null;  // tidewater-monitor.js: null until asked for, then "loading", its module, or an Error
let crt = null;  // the WebGL2 renderer once made, or an Error saying why there is none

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

// The raster line that line `line` of a picture `height` lines high shows, and how many.
function rastersOf(line, height) {
  if (height !== RowLines || line < BorderLines) return [line, 1];
  if (line < RowLines - BorderLines) return [BorderLines + 2 * (line - BorderLines), 2];
  return [line + 200, 1];
}

// A picture from the machine's worker, put into the whole picture at once.
function take(message) {
  if (canvas === null) return;
  const { width, height, first, end } = message;
  if (message.rgba) handBack.push(message.rgba);
  if ((first > 0 || end < height) && !intact) {
    // Lines that change a picture this thread no longer holds: the machine's worker sends it all.
    port.postMessage({ type: "full", buffers: handBack }, handBack);
    handBack = [];
    return;
  }
  if (end > first) {
    const row = width * 4;
    const lines = new Uint8Array(message.rgba, 0, (end - first) * row);
    for (let line = first; line < end; ++line) {
      const [raster, count] = rastersOf(line, height);
      const pixels = lines.subarray((line - first) * row, (line - first + 1) * row);
      for (let k = 0; k < count; ++k) whole.set(pixels, (raster + k) * row);
    }
    const [from] = rastersOf(first, height);
    const [last, count] = rastersOf(end - 1, height);
    band = band === null ? [from, last + count] : [Math.min(band[0], from), Math.max(band[1], last + count)];
    intact = true;
  }
  // The lines are in hand: the machine's worker may send the next, and has its buffer back.
  port.postMessage({ type: "shown", refresh: message.refresh, buffers: handBack }, handBack);
  handBack = [];
  // The captions follow the refresh taken: a line is read out on the refresh its cue begins.
  const stretch = stretchOf(message.refresh);
  if (stretch !== cueStretch) {
    cueStretch = stretch;
    postMessage({ type: "captions", refresh: message.refresh });
  }
  pending = { refresh: message.refresh, rgba: whole, width: PictureWidth, height: PictureHeight, stats: message.stats };
  // A picture like the one on the canvas is there already; one that differs (or a canvas to be
  // drawn anew) is drawn at the next animation frame.
  if (band === null && last !== null) {
    nowShown();
  } else if (!frameAsked) {
    frameAsked = true;
    if (typeof requestAnimationFrame === "function") requestAnimationFrame(show);
    else setTimeout(show, 0);
  }
}

// At an animation frame: the lines that changed onto the canvas.
function show() {
  frameAsked = false;
  if (canvas === null || pending === null) return;
  render(pending, band);
  band = null;
  nowShown();
}

// The refresh taken last is on the canvas: the page hears of it now and then, at once when the
// captions up change, and of each refresh for a while after a seek (a refresh not just after the
// one before), so that its timeline and captions follow where the picture has landed.
function nowShown() {
  const before = shown.refresh;
  shown = { refresh: pending.refresh, stats: pending.stats, at: performance.timeOrigin + performance.now() };
  pending = null;
  const now = performance.now();
  const stretch = stretchOf(shown.refresh);
  if (shown.refresh < before || shown.refresh > before + 3) toldEachUntil = now + TellEveryMs;
  if (now - toldMs >= TellEveryMs || stretch !== toldStretch || now < toldEachUntil) {
    toldMs = now;
    toldStretch = stretch;
    postMessage({ type: "shown", ...shown });
  }
}

// Puts the refresh on the canvas in the look that can be drawn: the raster lines in `lines`
// ([first, end)) where given, else those that differ from the refresh drawn before.
function render(picture, lines) {
  const { width, height } = picture;
  if (small === null || small.width !== width || small.height !== height) {
    small = new OffscreenCanvas(width, height);
    smallContext = small.getContext("2d");
    last = null;
  }
  lastPicture = picture;
  const drawn = lookDrawn();
  const sharp = drawn.monitor === "sharp" && drawn.scaling === "sharp";
  const [sx, sy] = scale;
  const [canvasWidth, canvasHeight] = sharp ? [width * sx, height * sy] : [look.width, look.height];
  if (canvas.width !== canvasWidth || canvas.height !== canvasHeight) {
    canvas.width = canvasWidth;
    canvas.height = canvasHeight;
    last = null;
  }
  // Only the rows that changed are drawn again: a picture that stands costs nothing.
  const pixels = new Uint32Array(picture.rgba.buffer, picture.rgba.byteOffset, picture.rgba.length >> 2);
  const full = last === null;
  const rows = lines && last !== null ? lines : changedRows(pixels, width, height);
  if (rows !== null) {
    const [first, end] = rows;
    if (sharp) {
      drawPrescaled(pixels, width, first, end);
    } else if (drawn.monitor === "crt") {
      drawCrt(picture.rgba);
    } else {
      smallContext.putImageData(new ImageData(new Uint8ClampedArray(picture.rgba.buffer, picture.rgba.byteOffset, picture.rgba.length), width, height), 0, 0, 0, first, width, end - first);
      context.imageSmoothingEnabled = false;
      drawWholePixels(first, end, full);
    }
  }
  last = pixels;
}

// The sharp picture: lines [first, end) of `pixels` (`width` across) prescaled by whole pixels
// here and put straight onto the canvas, a band of lines at a time (small enough to stay in the
// processor's cache). That costs the thread less than putting the lines into the small canvas and
// drawing that scaled with the browser's own nearest-pixel scaling.
const BandPixels = 32768;
let bandImage = null;
let bandPixels = null;
function drawPrescaled(pixels, width, first, end) {
  const [sx, sy] = scale;
  const across = width * sx;
  const bandLines = Math.max(1, Math.floor(BandPixels / (across * sy)));
  const inWasm = prescaler !== null && pixels.buffer === prescaler.memory.buffer && width === PictureWidth && bandLines * across * sy <= prescaler.bandCapacity;
  if (bandImage === null || bandImage.width !== across || bandImage.height !== bandLines * sy || (bandImage.data.buffer === prescaler?.memory.buffer) !== inWasm) {
    const data = inWasm ? new Uint8ClampedArray(prescaler.memory.buffer, prescaler.band, across * bandLines * sy * 4) : new Uint8ClampedArray(across * bandLines * sy * 4);
    bandImage = new ImageData(data, across, bandLines * sy);
    bandPixels = new Uint32Array(data.buffer, data.byteOffset, data.length >> 2);
  }
  for (let top = first; top < end; top += bandLines) {
    const lines = Math.min(bandLines, end - top);
    if (inWasm) prescaler.lines(top, lines, sx, sy);
    else prescaleLines(pixels, width, top, lines, sx, sy);
    context.putImageData(bandImage, 0, top * sy, 0, 0, across, lines * sy);
  }
}

// The same in plain script: lines [top, top + lines) of `pixels` into the band.
function prescaleLines(pixels, width, top, lines, sx, sy) {
  const across = width * sx;
  for (let l = 0; l < lines; ++l) {
    const row = l * sy * across;
    let to = row;
    const from = (top + l) * width;
    if (sx === 3) {
      for (let at = from, stop = from + width; at < stop; ++at, to += 3) {
        const pixel = pixels[at];
        bandPixels[to] = pixel;
        bandPixels[to + 1] = pixel;
        bandPixels[to + 2] = pixel;
      }
    } else {
      for (let at = from, stop = from + width; at < stop; ++at, to += sx) bandPixels.fill(pixels[at], to, to + sx);
    }
    for (let k = 1; k < sy; ++k) bandPixels.copyWithin(row + k * across, row, row + across);
  }
}

// The prescaler from its wasm (base64), or null where there is none or the browser cannot run it.
function openPrescaler(base64) {
  if (base64 === "" || typeof WebAssembly !== "object") return null;
  try {
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const { exports } = new WebAssembly.Instance(new WebAssembly.Module(bytes), {});
    if (typeof exports._initialize === "function") exports._initialize();
    return {
      memory: exports.memory,
      picture: new Uint8Array(exports.memory.buffer, exports.prescale_picture(), PictureWidth * PictureHeight * 4),
      band: exports.prescale_band(),
      bandCapacity: exports.prescale_band_capacity(),
      lines: exports.prescale_lines,
    };
  } catch {
    return null;  // no WebAssembly vectors here: the plain script does it
  }
}

// Integer scaling with sharp pixels: each raster line over the canvas rows the page gave it, each
// of its pixels over place.width / 328 columns (a whole number). Only the lines in [first, end) are
// drawn again, or with `full` the whole canvas, black where no line is.
function drawWholePixels(first, end, full) {
  const across = look.place.width / small.width;
  if (full) {
    context.fillStyle = "#000";
    context.fillRect(0, 0, canvas.width, canvas.height);
  }
  for (const s of segments) {
    const from = Math.max(first, s.line);
    const to = Math.min(end, s.line + s.count);
    if (from >= to) continue;
    context.drawImage(small, 0, from, small.width, to - from, look.place.x, s.y + (from - s.line) * s.rows, small.width * across, (to - from) * s.rows);
  }
}

// The raster lines the canvas rows show, in runs of lines that each cover the same number of rows.
function segmentsOf(rasters) {
  const runs = [];
  for (let y = 0; y < rasters.length; ) {
    let end = y + 1;
    while (end < rasters.length && rasters[end] === rasters[y]) ++end;
    if (rasters[y] >= 0) runs.push({ line: rasters[y], y, rows: end - y });
    y = end;
  }
  const merged = [];
  for (const r of runs) {
    const before = merged[merged.length - 1];
    if (before && before.rows === r.rows && before.line + before.count === r.line && before.y + before.count * before.rows === r.y) ++before.count;
    else merged.push({ line: r.line, count: 1, y: r.y, rows: r.rows });
  }
  return merged;
}

// The CRT monitor: the refresh's light and halo from tidewater-monitor.js into the shader's
// textures, the shader over the whole canvas of this thread's, and that onto the visible canvas.
function drawCrt(rgba) {
  const { module, gl } = crt;
  module.HEAPU8.set(rgba, module._intro_monitor_picture());
  module._intro_monitor_prepare();
  const light = module._intro_monitor_light() >> 1;
  const halo = module._intro_monitor_halo() >> 1;
  gl.activeTexture(gl.TEXTURE0);
  gl.bindTexture(gl.TEXTURE_2D, crt.light);
  gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, CrtSource[0], CrtSource[1], gl.RGB_INTEGER, gl.UNSIGNED_SHORT, module.HEAPU16.subarray(light, light + CrtSource[0] * CrtSource[1] * 3));
  gl.activeTexture(gl.TEXTURE1);
  gl.bindTexture(gl.TEXTURE_2D, crt.halo);
  gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, HaloCells[0], HaloCells[1], gl.RGB_INTEGER, gl.UNSIGNED_SHORT, module.HEAPU16.subarray(halo, halo + HaloCells[0] * HaloCells[1] * 3));
  if (crt.canvas.width !== canvas.width || crt.canvas.height !== canvas.height) {
    crt.canvas.width = canvas.width;
    crt.canvas.height = canvas.height;
  }
  gl.viewport(0, 0, canvas.width, canvas.height);
  gl.useProgram(crt.program);
  const p = look.place;
  gl.uniform4f(crt.place, p.x, p.y, p.width, p.height);
  gl.uniform1f(crt.outputHeight, canvas.height);
  gl.drawArrays(gl.TRIANGLES, 0, 3);
  context.drawImage(crt.canvas, 0, 0);
}

// The shader's inputs, as the window binds them (window/gl_crt.cpp).
const CrtSource = [328, 414];
const HaloCells = [82, 69];
// The vertex stage: one triangle that covers the output, as the window's.
const CoveringTriangle = `#version 300 es
void main() {
    vec2 corner = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
`;

// WebGL2 with the CRT monitor's shader, once; an Error saying why not.
function openCrt(module) {
  const glCanvas = new OffscreenCanvas(1, 1);
  const gl = glCanvas.getContext("webgl2", { alpha: false, antialias: false, depth: false, stencil: false, premultipliedAlpha: false, preserveDrawingBuffer: true });
  if (gl === null) return new Error("this browser gives the page no WebGL2, which the CRT monitor needs, so the picture is sharp");
  // A context the system takes away (a reset of the graphics card) leaves the sharp picture until
  // it is given back; then all is made anew.
  glCanvas.addEventListener("webglcontextlost", (event) => {
    event.preventDefault();
    crt = new Error("the graphics card's WebGL2 context was lost, so the picture is sharp until it is back");
    relook();
  });
  glCanvas.addEventListener("webglcontextrestored", () => {
    crt = null;
    relook();
  });
  const compile = (kind, source) => {
    const shader = gl.createShader(kind);
    gl.shaderSource(shader, source);
    gl.compileShader(shader);
    if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) throw new Error(`the CRT monitor's shader does not compile here (${gl.getShaderInfoLog(shader)}), so the picture is sharp`);
    return shader;
  };
  try {
    const program = gl.createProgram();
    gl.attachShader(program, compile(gl.VERTEX_SHADER, CoveringTriangle));
    gl.attachShader(program, compile(gl.FRAGMENT_SHADER, "#version 300 es\n" + module.UTF8ToString(module._intro_monitor_shader())));
    gl.linkProgram(program);
    if (!gl.getProgramParameter(program, gl.LINK_STATUS)) throw new Error(`the CRT monitor's shader does not link here (${gl.getProgramInfoLog(program)}), so the picture is sharp`);
    gl.useProgram(program);
    gl.uniform1i(gl.getUniformLocation(program, "uLight"), 0);
    gl.uniform1i(gl.getUniformLocation(program, "uHalo"), 1);
    const texture = (unit, [width, height]) => {
      const name = gl.createTexture();
      gl.activeTexture(gl.TEXTURE0 + unit);
      gl.bindTexture(gl.TEXTURE_2D, name);
      // Read with texelFetch alone; nearest filtering makes the texture complete.
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.NEAREST);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.NEAREST);
      gl.texStorage2D(gl.TEXTURE_2D, 1, gl.RGB16UI, width, height);
      return name;
    };
    gl.pixelStorei(gl.UNPACK_ALIGNMENT, 1);
    return {
      module, gl, program, canvas: glCanvas,
      light: texture(0, CrtSource),
      halo: texture(1, HaloCells),
      place: gl.getUniformLocation(program, "uPlace"),
      outputHeight: gl.getUniformLocation(program, "uOutputHeight"),
    };
  } catch (error) {
    return error;
  }
}

// tidewater-monitor.js, fetched the first time the CRT monitor is asked for.
function loadMonitor(url) {
  monitor = "loading";
  const name = "tidewater-monitor.js";
  fetch(url)
    .then(
      (response) => {
        if (!response.ok) throw new Error(`${name} could not be loaded (HTTP ${response.status}${response.statusText ? " " + response.statusText : ""}), so the picture is sharp`);
        return response.blob();
      },
      (error) => {
        throw new Error(`${name} could not be loaded (${error.message || "no answer from the server"}), so the picture is sharp`);
      },
    )
    .then((blob) => {
      const script = URL.createObjectURL(blob);
      try {
        importScripts(script);
      } finally {
        URL.revokeObjectURL(script);
      }
      return TidewaterMonitor();
    })
    .then(
      (module) => {
        monitor = module;
      },
      (error) => {
        monitor = error instanceof Error ? error : new Error(String(error));
      },
    )
    .then(relook);
}

// The look that can be drawn now: the CRT monitor where it was asked for and can be drawn. The
// page hears when that changes, and why the CRT monitor is not drawn.
let decided = null;  // lookDrawn's answer until the look, the output or what there is changes
function lookDrawn() {
  if (decided !== null) return decided;
  let why = "";
  if (look.monitor === "crt") {
    if (monitor === null) loadMonitor(look.monitorUrl);
    if (monitor === "loading") {
      why = null;  // not known yet: sharp until it is
    } else if (monitor instanceof Error) {
      why = monitor.message;
    } else {
      if (crt === null) crt = openCrt(monitor);
      if (crt instanceof Error) why = crt.message;
      else why = monitor.UTF8ToString(monitor._intro_monitor_crt_refused(look.scaling === "integer" ? 1 : 0, look.output[0], look.output[1]));
    }
  }
  const drawn = { monitor: why === "" && look.monitor === "crt" ? "crt" : "sharp", scaling: look.scaling, why: why || "" };
  if (why !== null && (drawn.monitor !== told.monitor || drawn.scaling !== told.scaling || drawn.why !== told.why)) {
    told = drawn;
    postMessage({ type: "look", ...drawn });
  }
  if (why !== null) decided = drawn;
  return drawn;
}

// The look or the output changed: the last refresh is drawn again in it.
function relook() {
  last = null;
  decided = null;
  if (lastPicture !== null && canvas !== null) render(lastPicture);
  else lookDrawn();
}

function clear() {
  if (canvas === null) return;
  lastPicture = null;
  intact = false;
  band = null;
  pending = null;
  context.fillStyle = "#000";
  context.fillRect(0, 0, canvas.width, canvas.height);
  last = null;
  if (small !== null) {
    smallContext.fillStyle = "#000";
    smallContext.fillRect(0, 0, small.width, small.height);
  }
  shown = { refresh: -1, stats: shown.stats, at: performance.timeOrigin + performance.now() };
  toldStretch = 0;
  cueStretch = 0;
  postMessage({ type: "shown", ...shown });
  postMessage({ type: "captions", refresh: -1 });
}

// The refresh on the canvas, one pixel of each whole-pixel block; in another look, the refresh
// and the canvas's pixels.
function snapshot() {
  if (canvas === null || small === null) return { ...shown, rgba: null };
  const drawn = lookDrawn();
  if (drawn.monitor !== "sharp" || drawn.scaling !== "sharp") {
    if (last === null) return { ...shown, rgba: null, look: drawn };
    const rgba = new Uint8Array(last.buffer.slice(last.byteOffset, last.byteOffset + last.byteLength));
    const output = new Uint8Array(context.getImageData(0, 0, canvas.width, canvas.height).data.buffer);
    return { ...shown, rgba: rgba.buffer, output: output.buffer, outputWidth: canvas.width, outputHeight: canvas.height, look: drawn };
  }
  const [sx, sy] = [canvas.width / small.width, canvas.height / small.height];
  const image = context.getImageData(0, 0, canvas.width, canvas.height).data;
  const rgba = new Uint8Array(small.width * small.height * 4);
  for (let y = 0; y < small.height; ++y) {
    for (let x = 0; x < small.width; ++x) {
      const from = (y * sy * canvas.width + x * sx) * 4;
      rgba.set(image.subarray(from, from + 4), (y * small.width + x) * 4);
    }
  }
  // Every pixel of the canvas is its block's: the first that is not, as "x,y".
  const canvasPixels = new Uint32Array(image.buffer);
  let unlike = null;
  for (let y = 0; y < canvas.height && unlike === null; ++y) {
    const blockRow = (y - (y % sy)) * canvas.width;
    for (let x = 0; x < canvas.width; ++x) {
      if (canvasPixels[y * canvas.width + x] !== canvasPixels[blockRow + x - (x % sx)]) {
        unlike = `${x},${y}`;
        break;
      }
    }
  }
  return { ...shown, rgba: rgba.buffer, scale: [sx, sy], unlike };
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
    case "look":
      look = message;
      segments = message.rasters ? segmentsOf(message.rasters) : [];
      relook();
      break;
    case "run":
      if (port !== null) port.close();
      port = message.port;
      shown = { refresh: -1, stats: null };
      toldMs = 0;
      toldStretch = -1;
      cueStretch = -1;
      pending = null;
      handBack = [];
      port.onmessage = (picture) => take(picture.data);
      break;
    case "clear":
      clear();
      break;
    case "cues":
      cueRefreshes = message.refreshes;
      toldStretch = -1;
      cueStretch = -1;
      break;
    case "snapshot": {
      if (!instruments) break;
      const result = snapshot();
      postMessage({ type: "snapshot", id: message.id, ...result }, [result.rgba, result.output].filter(Boolean));
      break;
    }
  }
};
