"use strict";
// The web page (Tidewater) in Debian's headless Chromium, served as a user would serve it:
//   - it loads with a progress bar, starts on Enter, plays its music through the audio worklet
//     without a gap while the page's thread is held up (measured on what the audio context plays,
//     by a tap of the test's own), shows the native program's refreshes pixel for pixel, keeps
//     the picture in step after a stall, ends on Esc with an end screen, and plays again;
//   - every failure it can meet says so on the page (a missing file with its HTTP status, no
//     WebAssembly, JavaScript off, a page that is not a secure context);
//   - the start keys, the controls that hide while it plays, and the touch controls;
//   - the captions and the live region that reads them out (as the native program's --captions
//     has them), the warnings before the start, the keyboard alone, and axe-core's checks;
//   - in Debian's Firefox too, as far as a headless Firefox without an audio device goes.
//
// Run by tools/test-web, which builds what it needs and sets:
//   INTRO_WEB_SITE    the folder tools/build-web wrote
//   INTRO_BINARY      the native intro
//   INTRO_NATIVE_DIR  a folder holding zevivova.s3m, where the native intro is run
//   INTRO_SERVE_WEB   tools/serve-web
const test = require("node:test");
const assert = require("node:assert/strict");
const { execFileSync, spawn } = require("node:child_process");
const fs = require("node:fs");
const http = require("node:http");
const net = require("node:net");
const os = require("node:os");
const path = require("node:path");
const zlib = require("node:zlib");
const { chromium } = require("playwright-core");

const site = process.env.INTRO_WEB_SITE;
const binary = process.env.INTRO_BINARY;
const nativeDir = process.env.INTRO_NATIVE_DIR;
const serveWeb = process.env.INTRO_SERVE_WEB;
const ModuleFile = "zevivova.s3m";

// The machine's time base and refresh period, as the virtual PC has them.
const UnitsPerSecond = 1193182n * 12587500n;
const FrameTime = 449n * 800n * 596591n;
const RefreshesPerSecond = Number(UnitsPerSecond) / Number(FrameTime);
const Width = 328;
const Height = 414;
const BorderLines = 7;
const BorderPixels = 4;
const SampleRate = 48000;

// Seconds (as a decimal string) at the middle of refresh n, for the native --screenshot option.
function secondsOfRefresh(n) {
  const units = BigInt(n) * FrameTime + FrameTime / 2n;
  const micro = (units * 1000000000n) / UnitsPerSecond;  // nanoseconds: far finer than a refresh
  return `${micro / 1000000000n}.${String(micro % 1000000000n).padStart(9, "0")}`;
}

// An 8-bit indexed, non-interlaced PNG as the native program writes it: pixels and palette.
function readIndexedPng(file) {
  const data = fs.readFileSync(file);
  let at = 8;
  let width = 0;
  let height = 0;
  let palette = null;
  const idat = [];
  while (at < data.length) {
    const length = data.readUInt32BE(at);
    const type = data.toString("latin1", at + 4, at + 8);
    const body = data.subarray(at + 8, at + 8 + length);
    if (type === "IHDR") {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      assert.equal(body[8], 8, "bit depth");
      assert.equal(body[9], 3, "colour type (indexed)");
      assert.equal(body[12], 0, "interlace");
    } else if (type === "PLTE") {
      palette = Buffer.from(body);
    } else if (type === "IDAT") {
      idat.push(body);
    }
    at += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const pixels = Buffer.alloc(width * height);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (width + 1)];
    const line = raw.subarray(y * (width + 1) + 1, (y + 1) * (width + 1));
    for (let x = 0; x < width; ++x) {
      const a = x > 0 ? pixels[y * width + x - 1] : 0;
      const b = y > 0 ? pixels[(y - 1) * width + x] : 0;
      const c = x > 0 && y > 0 ? pixels[(y - 1) * width + x - 1] : 0;
      let v = line[x];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a);
        const pb = Math.abs(p - b);
        const pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      } else assert.equal(filter, 0, "PNG filter type");
      pixels[y * width + x] = v & 0xff;
    }
  }
  return { width, height, pixels, palette };
}

// The monitor picture of a refresh the native program saved: each row scanned twice, the border
// in colour 0 (the same DAC on every line: the intro loads it during the retrace).
function monitorPictureOf(png) {
  const rgb = Buffer.alloc(Width * Height * 3);
  for (let line = 0; line < Height; ++line) {
    const row = (line - BorderLines) >> 1;
    for (let x = 0; x < Width; ++x) {
      const column = x - BorderPixels;
      const shown = line >= BorderLines && row < 200 && column >= 0 && column < 320;
      const value = shown ? png.pixels[row * 320 + column] : 0;
      png.palette.copy(rgb, (line * Width + x) * 3, value * 3, value * 3 + 3);
    }
  }
  return rgb;
}

// An 8-bit RGB or RGBA PNG, non-interlaced (the native program's frames, a browser's
// screenshot): its pixels as RGB.
function readRgbPng(data) {
  let at = 8;
  let width = 0;
  let height = 0;
  let channels = 0;
  const idat = [];
  while (at < data.length) {
    const length = data.readUInt32BE(at);
    const type = data.toString("latin1", at + 4, at + 8);
    const body = data.subarray(at + 8, at + 8 + length);
    if (type === "IHDR") {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      assert.equal(body[8], 8, "bit depth");
      assert.ok(body[9] === 2 || body[9] === 6, `colour type ${body[9]} (RGB or RGBA)`);
      assert.equal(body[12], 0, "interlace");
      channels = body[9] === 2 ? 3 : 4;
    } else if (type === "IDAT") {
      idat.push(body);
    }
    at += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const pixels = Buffer.alloc(stride * height);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const row = y * stride;
    for (let x = 0; x < stride; ++x) {
      const a = x >= channels ? pixels[row + x - channels] : 0;
      const b = y > 0 ? pixels[row - stride + x] : 0;
      const c = x >= channels && y > 0 ? pixels[row - stride + x - channels] : 0;
      let v = line[x];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a);
        const pb = Math.abs(p - b);
        const pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      } else assert.equal(filter, 0, "PNG filter type");
      pixels[row + x] = v & 0xff;
    }
  }
  if (channels === 3) return { width, height, rgb: pixels };
  const rgb = Buffer.alloc(width * height * 3);
  for (let i = 0; i < width * height; ++i) pixels.copy(rgb, i * 3, i * 4, i * 4 + 3);
  return { width, height, rgb };
}

// Serves the page for the failure cases: under /no-FILE/ the same page with FILE missing (404),
// under /bad-FILE/ with FILE replaced by a broken one (badFiles).
const badFiles = {
  // a program script that throws as it is read
  "tidewater.js": () => Buffer.from('throw new Error("tidewater.js broken on purpose");\n'),
  // a module cut short: its patterns run past its end
  [ModuleFile]: () => fs.readFileSync(path.join(site, ModuleFile)).subarray(0, 4000),
  // the manifest of another module: the page measures the scenes itself
  "tidewater.json": () => {
    const manifest = JSON.parse(fs.readFileSync(path.join(site, "tidewater.json"), "utf8"));
    manifest.module.sha256 = "0".repeat(64);
    return Buffer.from(JSON.stringify(manifest));
  },
};
function startServer() {
  const types = { ".html": "text/html", ".js": "text/javascript", ".wasm": "application/wasm", ".json": "application/json" };
  const server = http.createServer((request, response) => {
    let name = new URL(request.url, "http://localhost").pathname;
    let hide = null;
    let bad = null;
    const changed = /^\/(no|bad)-([^/]+)\//.exec(name);
    if (changed) {
      if (changed[1] === "no") hide = changed[2];
      else bad = changed[2];
      name = name.slice(changed[0].length - 1);
    }
    if (name === "/") name = "/index.html";
    const file = path.join(site, path.normalize(name).replace(/^(\.\.[/\\])+/, ""));
    if (path.basename(file) === hide || !fs.existsSync(file)) {
      response.writeHead(404, "Not Found");
      response.end();
      return;
    }
    response.writeHead(200, { "Content-Type": types[path.extname(file)] || "application/octet-stream" });
    response.end(path.basename(file) === bad ? badFiles[bad]() : fs.readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

// tools/serve-web on a free port, as a user starts it.
async function startServeWeb() {
  const port = await new Promise((resolve) => {
    const probe = net.createServer().listen(0, "127.0.0.1", () => {
      const { port: free } = probe.address();
      probe.close(() => resolve(free));
    });
  });
  const child = spawn(serveWeb, [site, String(port)], { stdio: ["ignore", "ignore", "pipe"] });
  await new Promise((resolve, reject) => {
    child.stderr.on("data", (data) => {
      if (String(data).includes("Serving")) resolve();
    });
    child.on("exit", (code) => reject(new Error(`serve-web exited with ${code}`)));
  });
  return { child, origin: `http://127.0.0.1:${port}` };
}

// CPU time (seconds) of the browser whose command line names profile, with all its children; and
// of the page's renderer's threads by name (its main thread, the page's, as "page").
function browserCpu(profile) {
  const procs = new Map();
  const perSecond = Number(execFileSync("getconf", ["CLK_TCK"]).toString().trim());
  const ticksOf = (stat) => {
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    return { ppid: fields[1], ticks: Number(fields[11]) + Number(fields[12]) };
  };
  for (const pid of fs.readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      const { ppid, ticks } = ticksOf(fs.readFileSync(`/proc/${pid}/stat`, "latin1"));
      const cmdline = fs.readFileSync(`/proc/${pid}/cmdline`, "latin1");
      procs.set(pid, { ppid, ticks, cmdline });
    } catch {
      // the process ended while it was being read
    }
  }
  const roots = [...procs].filter(([, p]) => p.cmdline.includes(profile) && !procs.get(p.ppid)?.cmdline.includes(profile));
  const family = new Set(roots.map(([pid]) => pid));
  for (let grew = true; grew; ) {
    grew = false;
    for (const [pid, p] of procs) {
      if (!family.has(pid) && family.has(p.ppid)) {
        family.add(pid);
        grew = true;
      }
    }
  }
  let total = 0;
  const threads = {};
  for (const pid of family) {
    total += procs.get(pid).ticks;
    if (!procs.get(pid).cmdline.includes("--type=renderer")) continue;
    const tids = fs.readdirSync(`/proc/${pid}/task`);
    // Only the renderer that runs the page, which has the machine's worker.
    if (!tids.some((tid) => { try { return fs.readFileSync(`/proc/${pid}/task/${tid}/comm`, "latin1").startsWith("DedicatedWorker"); } catch { return false; } })) continue;
    for (const tid of tids) {
      try {
        // The renderer's main thread is the page's thread.
        const name = tid === pid ? "page" : fs.readFileSync(`/proc/${pid}/task/${tid}/comm`, "latin1").trim();
        threads[name] = (threads[name] || 0) + ticksOf(fs.readFileSync(`/proc/${pid}/task/${tid}/stat`, "latin1")).ticks / perSecond;
      } catch {
        // the thread ended while it was being read
      }
    }
  }
  return { total: total / perSecond, threads };
}

// The test's own ear: every node the page connects to the audio destination is also connected to
// a worklet of the test's that notes each run of silence (1 ms or longer) in what it hears, once
// the sound has begun, in the audio context's frames.
function installAudioTap() {
  const tapSource = `
    class Tap extends AudioWorkletProcessor {
      constructor() {
        super();
        this.heard = false;
        this.silentFrom = -1;
        this.runs = [];
        this.port.onmessage = () => this.port.postMessage({ runs: this.runs, now: currentFrame, heard: this.heard });
      }
      process(inputs) {
        const channels = inputs[0];
        const count = 128;
        for (let i = 0; i < count; ++i) {
          let silent = true;
          for (const channel of channels) if (Math.abs(channel[i]) > 1e-6) silent = false;
          const frame = currentFrame + i;
          if (!silent) {
            if (this.heard && this.silentFrom >= 0 && frame - this.silentFrom >= 48) this.runs.push([this.silentFrom, frame - this.silentFrom]);
            this.heard = true;
            this.silentFrom = -1;
          } else if (this.heard && this.silentFrom < 0) {
            this.silentFrom = frame;
          }
        }
        return true;
      }
    }
    registerProcessor("test-tap", Tap);`;
  const connect = AudioNode.prototype.connect;
  window.testTaps = [];
  AudioNode.prototype.connect = function (target, ...rest) {
    const result = connect.call(this, target, ...rest);
    if (target instanceof AudioDestinationNode) {
      const source = this;
      const context = source.context;
      const url = URL.createObjectURL(new Blob([tapSource], { type: "text/javascript" }));
      context.audioWorklet.addModule(url).then(() => {
        const tap = new AudioWorkletNode(context, "test-tap");
        const mute = new GainNode(context, { gain: 0 });
        connect.call(source, tap);
        connect.call(tap, mute);
        connect.call(mute, context.destination);
        window.testTaps.push(tap);
      });
    }
    return result;
  };
  window.testTapReport = () =>
    new Promise((resolve) => {
      const tap = window.testTaps[window.testTaps.length - 1];
      tap.port.onmessage = (event) => resolve(event.data);
      tap.port.postMessage("report");
    });
}

// The page's test instruments (window.tidewater, the refreshes read back, the loudest sample
// played) are there only when this is set before it loads; the shipped page never sets it.
const testInstruments = () => {
  window.tidewaterTest = true;
};

async function launch(options = {}) {
  const profile = scratchDir("tidewater-chromium-");
  const args = [
    "--disable-gpu",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--autoplay-policy=no-user-gesture-required",
    ...(options.args || []),
  ];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  const executablePath = execFileSync("sh", ["-c", "command -v chromium"]).toString().trim();
  const context = await chromium.launchPersistentContext(profile, { executablePath, headless: true, args, ...options.context });
  await context.addInitScript(testInstruments);
  return { context, profile };
}

// Collects console errors and page errors.
function watch(page) {
  const problems = [];
  page.on("console", (message) => {
    if (message.type() === "error") problems.push(`console: ${message.text()}`);
  });
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  return problems;
}

// The refresh on the screen and its pixels, read back from the visible canvas (one pixel of each
// whole-pixel block), with the page's instruments.
async function shownRefresh(page) {
  const shown = await page.evaluate(async () => {
    const p = window.tidewater;
    const s = await p.snapshot();
    // The sharp picture is drawn in whole-pixel blocks, each pixel of a block alike.
    if (s.unlike) throw new Error(`refresh ${s.refresh}: canvas pixel ${s.unlike} differs from the rest of its block`);
    const rgba = new Uint8Array(s.rgba);
    let text = "";
    for (let at = 0; at < rgba.length; at += 0x8000) text += String.fromCharCode.apply(null, rgba.subarray(at, at + 0x8000));
    return {
      refresh: s.refresh,
      state: p.state,
      rgba: btoa(text),
      scale: s.scale,
      heard: p.heardFrame(s.at),  // the sound heard when the refresh was drawn
      drawnAt: s.at,
      latency: p.audioLatency,
      ...s.stats,
      ms: performance.now() - p.startMs,
    };
  });
  shown.rgba = Buffer.from(shown.rgba, "base64");
  return shown;
}

// The refresh on the screen once the paused page has drawn its last: after a pause a refresh
// may still be on its way to the canvas, so two reads in a row must find the same drawing.
async function pausedRefresh(page) {
  let before = await shownRefresh(page);
  for (let tries = 0; tries < 50; ++tries) {
    await page.waitForTimeout(100);
    const s = await shownRefresh(page);
    if (s.refresh === before.refresh && s.drawnAt === before.drawnAt) return s;
    before = s;
  }
  throw new Error(`the paused picture never stood still (refresh ${before.refresh} last)`);
}

function firstDifference(rgba, rgb) {
  for (let i = 0; i < Width * Height; ++i) {
    for (let c = 0; c < 3; ++c) {
      if (rgba[i * 4 + c] !== rgb[i * 3 + c] || rgba[i * 4 + 3] !== 255) {
        return `pixel (${i % Width}, ${Math.floor(i / Width)}): page ${[...rgba.subarray(i * 4, i * 4 + 4)]}, native ${[
          ...rgb.subarray(i * 3, i * 3 + 3),
        ]}`;
      }
    }
  }
  return null;
}

// The native program's refreshes, by number.
function nativeRefreshes(refreshes) {
  const shots = scratchDir("tidewater-native-");
  const shot = (refresh) => path.join(shots, `${refresh}.png`);
  const args = ["--headless"];
  for (const refresh of new Set(refreshes)) args.push("--screenshot", `${secondsOfRefresh(refresh)}:${shot(refresh)}`);
  execFileSync(binary, args, { cwd: nativeDir, stdio: ["ignore", "ignore", "inherit"] });
  return (refresh) => monitorPictureOf(readIndexedPng(shot(refresh)));
}

// How far (in refreshes) the picture is behind the sound that is heard.
function behindSound(s) {
  return (s.heard / SampleRate) * RefreshesPerSecond - s.refresh;
}

// Holds the page's thread for ms milliseconds, as a long task of its own would; returns the audio
// context's frames before and after.
async function stall(page, ms) {
  return page.evaluate((hold) => {
    const context = window.tidewater.audioContext;
    const before = context.currentTime * context.sampleRate;
    const until = performance.now() + hold;
    while (performance.now() < until) {
      // the page's thread is held
    }
    return [before, context.currentTime * context.sampleRate];
  }, ms);
}

const untilPlayed = (page, seconds) =>
  page.waitForFunction((s) => performance.now() - window.tidewater.startMs >= s * 1000, seconds, { timeout: 60000, polling: 50 });

// Folders the tests made (browser profiles, native screenshots), removed at the end.
const scratch = [];
function scratchDir(prefix) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  scratch.push(dir);
  return dir;
}

let server;
let origin;
test.before(async () => {
  for (const [name, value] of Object.entries({ INTRO_WEB_SITE: site, INTRO_BINARY: binary, INTRO_NATIVE_DIR: nativeDir, INTRO_SERVE_WEB: serveWeb })) {
    assert.ok(value, `${name} is not set (run tools/test-web)`);
  }
  server = await startServer();
  origin = `http://127.0.0.1:${server.address().port}`;
});
test.after(() => {
  if (server) server.close();
  for (const dir of scratch) fs.rmSync(dir, { recursive: true, force: true });
});

test("served by tools/serve-web the page loads, plays without a gap through stalls, shows the native refreshes, ends and plays again", async () => {
  const serving = await startServeWeb();
  const { context, profile } = await launch();
  try {
    const page = await context.newPage();
    const problems = watch(page);
    await page.addInitScript(installAudioTap);
    // The progress bar's values as the page sets them.
    await page.addInitScript(() => {
      window.testProgress = [];
      document.addEventListener("DOMContentLoaded", () => {
        const bar = document.getElementById("progress");
        new MutationObserver(() => window.testProgress.push([bar.value, bar.max, bar.hidden])).observe(bar, { attributes: true });
      });
    });
    await page.goto(`${serving.origin}/`);
    await page.waitForFunction(() => window.tidewater.state === "ready", null, { timeout: 30000 });
    const sizes = JSON.parse(fs.readFileSync(path.join(site, "tidewater.json"), "utf8")).files;
    const total = Object.values(sizes).reduce((sum, size) => sum + size, 0);
    const progress = await page.evaluate(() => window.testProgress);
    assert.ok(progress.some(([value, max]) => max === total && value > 0 && value < total), `no partial progress: ${JSON.stringify(progress)}`);
    assert.ok(progress.some(([value, max]) => max === total && value === total), "the bar never came to the total");
    assert.equal(await page.locator("#progress").isVisible(), false, "the bar stays after loading");

    await page.keyboard.press("Enter");
    await page.waitForFunction(() => window.tidewater.state === "running");

    const cpuBefore = browserCpu(profile);
    const wallBefore = Date.now();
    // Shown refreshes at three moments; the last falls where the picture changes with every
    // refresh (the logo in full motion).
    const snapshots = [];
    for (const seconds of [4, 12, 19.5]) {
      await untilPlayed(page, seconds);
      snapshots.push(await shownRefresh(page));
    }
    const cpuAfter = browserCpu(profile);
    const wall = (Date.now() - wallBefore) / 1000;
    const last = snapshots[snapshots.length - 1];

    assert.ok(last.audioTaken > 0.8 * 48 * last.ms, `worklet took ${last.audioTaken} samples in ${last.ms} ms`);
    assert.ok(last.audioPeak > 1000, `loudest sample played ${last.audioPeak}`);
    // The picture follows the sound heard: when a refresh is drawn it is at most one refresh
    // ahead of the sound, and behind it by no more than 0.2 s (about 50 ms on an idle machine;
    // up to 150 ms seen with the machine's cores all busy with other work).
    const allowed = 0.2 * RefreshesPerSecond;
    console.log(`picture behind the sound heard: ${snapshots.map((s) => ((1000 * behindSound(s)) / RefreshesPerSecond).toFixed(0)).join(", ")} ms`);
    assert.ok(behindSound(last) >= -1 && behindSound(last) <= allowed, `refresh ${last.refresh}, ${behindSound(last)} behind the sound`);

    // Stalls of the page's thread: three of 400 ms and one of a second, each followed by 1.5 s of play.
    const stalls = [];
    for (const ms of [400, 400, 400, 1000]) {
      stalls.push({ ms, frames: await stall(page, ms) });
      await page.waitForTimeout(1500);
    }
    // A second after the last stall the picture is back where the sound is.
    const after = await shownRefresh(page);
    assert.ok(behindSound(after) >= -1 && behindSound(after) <= allowed, `after the stalls: refresh ${after.refresh}, ${behindSound(after)} behind`);

    const tap = await page.evaluate(() => window.testTapReport());
    assert.ok(tap.heard, "the tap heard no sound");
    const silenceIn = ([from, to]) =>
      tap.runs.reduce((sum, [start, length]) => sum + Math.max(0, Math.min(to, start + length) - Math.max(from, start)), 0);
    const stallReport = stalls.map(({ ms, frames: [before, afterStall] }) => {
      // From the start of the stall to half a second after it.
      const silentMs = (1000 * silenceIn([before, afterStall + SampleRate / 2])) / SampleRate;
      return { ms, silentMs };
    });
    for (const { ms, silentMs } of stallReport) {
      assert.ok(silentMs <= 10, `a ${ms} ms stall of the page's thread was heard as ${silentMs.toFixed(1)} ms of silence`);
    }
    const allSilentMs = (1000 * tap.runs.reduce((sum, [, length]) => sum + length, 0)) / SampleRate;

    // The same refreshes from the native program; for the last snapshot its neighbours as well,
    // which it must not equal.
    const native = nativeRefreshes(snapshots.map((s) => s.refresh).concat([last.refresh - 1, last.refresh + 1]));
    snapshots.forEach((s, i) => {
      assert.ok(s.refresh > 0, `a refresh is shown at snapshot ${i}`);
      const difference = firstDifference(s.rgba, native(s.refresh));
      assert.equal(difference, null, `refresh ${s.refresh} differs from the native one at ${difference}`);
    });
    for (const neighbour of [last.refresh - 1, last.refresh + 1]) {
      assert.notEqual(firstDifference(last.rgba, native(neighbour)), null, `refresh ${last.refresh} equals ${neighbour}`);
    }

    // Space held: the idle indicator's colour (32, 16, 48 on the DAC) shows in the border.
    await page.keyboard.down("Space");
    await page.waitForTimeout(300);
    const held = await shownRefresh(page);
    await page.keyboard.up("Space");
    const indicator = [130, 65, 195];
    const band = [...Array(Height).keys()].filter((line) => indicator.every((v, c) => held.rgba[line * Width * 4 + c] === v));
    assert.ok(band.length > 0, "no border line in the indicator's colour while Space is held");

    // Esc ends it on the end screen; a click plays it again from the start, without a reload.
    await page.keyboard.press("Escape", { delay: 100 });
    await page.waitForFunction(() => window.tidewater.state !== "running", null, { timeout: 10000 });
    assert.deepEqual(await page.evaluate(() => [window.tidewater.state, window.tidewater.status]), ["ended", 0]);
    await page.locator("#overlay").waitFor({ state: "visible" });
    assert.match(await page.locator("#message").textContent(), /ended/);
    assert.match(await page.locator("#hint").textContent(), /again/);
    await page.waitForTimeout(700);
    const navigations = await page.evaluate(() => performance.getEntriesByType("navigation").length);
    await page.mouse.click(30, 30);
    await page.waitForFunction(() => window.tidewater.state === "running" && window.tidewater.refresh > 0, null, { timeout: 10000 });
    const again = await page.evaluate(() => [window.tidewater.refresh, performance.getEntriesByType("navigation").length]);
    assert.ok(again[0] < 3 * RefreshesPerSecond, `the second run starts at refresh ${again[0]}`);
    assert.equal(again[1], navigations, "the page was reloaded");
    // (Esc ends the intro once the song has reached order 1.)
    await untilPlayed(page, 6);
    const second = await shownRefresh(page);
    assert.equal(firstDifference(second.rgba, nativeRefreshes([second.refresh])(second.refresh)), null, "the second run's refresh differs");
    await page.keyboard.press("Escape", { delay: 100 });
    await page.waitForFunction(() => window.tidewater.state === "ended", null, { timeout: 10000 });
    assert.deepEqual(problems, []);

    const threads = Object.fromEntries(
      Object.keys(cpuAfter.threads).map((name) => [name, cpuAfter.threads[name] - (cpuBefore.threads[name] || 0)]),
    );
    const percent = (seconds) => `${((100 * seconds) / wall).toFixed(1)}%`;
    const busiest = Object.entries(threads)
      .sort((a, b) => b[1] - a[1])
      .slice(0, 5)
      .map(([name, seconds]) => `${name} ${percent(seconds)}`);
    console.log(
      `while playing (${wall.toFixed(1)} s): the page's thread ${percent(threads.page || 0)} of one core, ` +
        `the whole browser ${percent(cpuAfter.total - cpuBefore.total)}; renderer threads: ${busiest.join(", ")}; ` +
        `${last.shown} refreshes shown, ${last.dropped} superseded; ` +
        `stalls of ${stallReport.map((s) => `${s.ms} ms: ${s.silentMs.toFixed(1)} ms`).join(", ")} of silence heard; ` +
        `${allSilentMs.toFixed(1)} ms of silence in all; audio latency ${((1000 * last.latency) / SampleRate).toFixed(0)} ms`,
    );
  } finally {
    await context.close();
    serving.child.kill();
  }
});

// The viewer's status as the page last heard it.
const viewerStatus = (page) => page.evaluate(() => window.tidewater.viewer);
// The audio context's frame now.
const contextFrame = (page) => page.evaluate(() => window.tidewater.audioContext.currentTime * window.tidewater.audioContext.sampleRate);

test("the viewer's keys: a seek shows the native program's refreshes, a pause holds picture and sound, a step moves one refresh; #t= and the timeline seek", async () => {
  const { context } = await launch({ context: { viewport: { width: 960, height: 720 } } });
  try {
    const page = await context.newPage();
    const problems = watch(page);
    await page.addInitScript(installAudioTap);
    await page.goto(`${origin}/`);
    await page.waitForFunction(() => window.tidewater.state === "ready", null, { timeout: 30000 });
    await page.keyboard.press("Enter");
    await untilPlayed(page, 3);
    const before = await shownRefresh(page);

    // Right: 5 s on, from a fresh way there; what is shown from then on is the native run's.
    await page.keyboard.press("ArrowRight");
    await page.waitForFunction((r) => window.tidewater.refresh > r + 4 * 70, before.refresh, { timeout: 10000, polling: 20 });
    const status = await viewerStatus(page);
    assert.ok(status.display && !status.seeking && !status.paused, JSON.stringify(status));
    assert.match(await page.locator("#osd").textContent(), /^0:0\d\.\d\d {2}order \d+ row \d+ {2}Text {2}playing$/);
    assert.equal(await page.locator("#osd").isVisible(), true, "no display after the seek");
    const seeks = [await shownRefresh(page)];
    await page.waitForTimeout(1200);
    seeks.push(await shownRefresh(page));
    const jumped = seeks[0].refresh - before.refresh;
    assert.ok(jumped >= 5 * 70 && jumped <= 6.5 * 70, `the seek moved ${jumped} refreshes`);

    // P: the picture stands and the sound stops (the tap hears silence all through the pause).
    await page.keyboard.press("p");
    await page.waitForFunction(() => window.tidewater.viewer.paused, null, { timeout: 5000 });
    const held = await pausedRefresh(page);
    const quietFrom = await contextFrame(page);
    await page.waitForTimeout(1000);
    const stillHeld = await shownRefresh(page);
    assert.equal(stillHeld.refresh, held.refresh, "the picture moved while paused");
    assert.match(await page.evaluate(() => location.hash), /^#t=\d+\.\d\d$/);
    // .: one refresh on.
    await page.keyboard.press("Period");
    let stepped = await shownRefresh(page);
    for (let tries = 0; stepped.refresh === held.refresh && tries < 50; ++tries) {
      await page.waitForTimeout(100);
      stepped = await shownRefresh(page);
    }
    assert.equal(stepped.refresh, held.refresh + 1, "a step moved more than one refresh");
    // ,: one refresh back, exactly the one held before the step (the native picture, below).
    await page.keyboard.press("Comma");
    let back = await shownRefresh(page);
    for (let tries = 0; back.refresh === stepped.refresh && tries < 100; ++tries) {
      await page.waitForTimeout(100);
      back = await shownRefresh(page);
    }
    assert.equal(back.refresh, held.refresh, "a step back did not go one refresh back");
    await page.keyboard.press("Period");
    stepped = await shownRefresh(page);
    for (let tries = 0; stepped.refresh === back.refresh && tries < 100; ++tries) {
      await page.waitForTimeout(100);
      stepped = await shownRefresh(page);
    }
    assert.equal(stepped.refresh, held.refresh + 1, "a step after the step back moved more than one refresh");
    // H: the help card, over the picture; a look at it.
    await page.keyboard.press("h");
    await page.locator("#help").waitFor({ state: "visible", timeout: 5000 });
    if (process.env.INTRO_WEB_SCREENSHOT) await page.screenshot({ path: process.env.INTRO_WEB_SCREENSHOT });
    await page.keyboard.press("h");
    await page.locator("#help").waitFor({ state: "hidden", timeout: 5000 });
    const quietTo = await contextFrame(page);
    await page.keyboard.press("p");
    await page.waitForFunction(() => !window.tidewater.viewer.paused, null, { timeout: 5000 });
    await page.waitForTimeout(1000);
    const tap = await page.evaluate(() => window.testTapReport());
    assert.ok(
      tap.runs.some(([from, length]) => from <= quietFrom && from + length >= quietTo),
      `no silence all through the pause (${quietFrom}..${quietTo}): ${JSON.stringify(tap.runs)}`,
    );
    const resumed = await shownRefresh(page);
    assert.ok(resumed.refresh > stepped.refresh + 35, `refresh ${resumed.refresh} a second after the pause ended`);

    const all = seeks.concat([held, stepped, back, resumed]);
    const native = nativeRefreshes(all.map((s) => s.refresh));
    for (const s of all) assert.equal(firstDifference(s.rgba, native(s.refresh)), null, `refresh ${s.refresh} differs from the native one`);

    // #t=SECONDS starts there.
    await page.goto("about:blank");
    await page.goto(`${origin}/#t=30`);
    await page.waitForFunction(() => window.tidewater.state === "ready", null, { timeout: 30000 });
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => window.tidewater.refresh > 0, null, { timeout: 10000, polling: 20 });
    await page.waitForTimeout(500);
    const linked = await shownRefresh(page);
    assert.ok(linked.refresh >= 30 * 70 && linked.refresh < 33 * 70, `#t=30 shows refresh ${linked.refresh}`);
    assert.equal(firstDifference(linked.rgba, nativeRefreshes([linked.refresh])(linked.refresh)), null, `refresh ${linked.refresh} differs from the native one`);

    // The timeline: the scenes marked once measured; a click at its middle seeks there.
    await page.waitForFunction(() => window.tidewater.timeline !== null, null, { timeout: 30000 });
    const scenes = await page.evaluate(() => window.tidewater.timeline.map((s) => [s.seconds, s.scene, s.name]));
    assert.ok(scenes.length >= 3 && scenes[0][0] === 0 && scenes.every((s, i) => i === 0 || s[0] > scenes[i - 1][0]), JSON.stringify(scenes));
    assert.equal(await page.locator("#scenes .mark").count(), scenes.length - 1);
    const box = await page.locator("#scenes").boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2 - 20);
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    const target = scenes[scenes.length - 1][0] / 2;
    await page.waitForFunction((t) => Math.abs(window.tidewater.refresh / 70 - t) < 1, target, { timeout: 10000, polling: 20 });
    await page.waitForTimeout(500);
    const clicked = await shownRefresh(page);
    assert.ok(Math.abs(clicked.refresh / RefreshesPerSecond - target) < 1.5, `a click at ${target} s shows refresh ${clicked.refresh}`);
    assert.equal(firstDifference(clicked.rgba, nativeRefreshes([clicked.refresh])(clicked.refresh)), null, `refresh ${clicked.refresh} differs from the native one`);
    assert.match(await page.locator("#clock").textContent(), /^\d:\d\d\.\d\d$/);
    if (process.env.INTRO_WEB_SCREENSHOT) await page.screenshot({ path: process.env.INTRO_WEB_SCREENSHOT.replace(/\.png$/, "-timeline.png") });
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

// The captions and the lines read out, by the keyboard alone; axe-core checks the page at load,
// while it plays with the captions up, paused with the help card, and on the end screen.
const axeScript = require.resolve("axe-core/axe.min.js");
async function axeViolations(page) {
  if (!(await page.evaluate(() => typeof window.axe === "object"))) await page.addScriptTag({ path: axeScript });
  return page.evaluate(async () => (await window.axe.run()).violations.map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`));
}
// The captions the native program writes (--captions, a run with sound): start (ms) and text.
function nativeCaptions() {
  const vtt = path.join(scratchDir("tidewater-captions-"), "captions.vtt");
  execFileSync(binary, ["--headless", "--captions", vtt], { cwd: nativeDir, stdio: ["ignore", "ignore", "inherit"] });
  return fs.readFileSync(vtt, "utf8").trim().split(/\n\n+/).slice(1).map((block) => {
    const [timing, ...text] = block.split("\n");
    const [, h, m, sec, ms] = /^(\d+):(\d\d):(\d\d)\.(\d{3}) --> /.exec(timing);
    return { startMs: ((+h * 60 + +m) * 60 + +sec) * 1000 + +ms, text: text.join("\n") };
  });
}
const msOfRefresh = (n) => Number((BigInt(n) * FrameTime * 1000n) / UnitsPerSecond);
// The contrast of a colour over what lies behind it (WCAG's ratio of relative luminances).
function contrast([r1, g1, b1], [r2, g2, b2]) {
  const luminance = (r, g, b) => {
    const lin = (v) => ((v /= 255) <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
    return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
  };
  const [a, b] = [luminance(r1, g1, b1), luminance(r2, g2, b2)].sort((x, y) => y - x);
  return (a + 0.05) / (b + 0.05);
}

test("by the keyboard alone it starts, shows the captions over their lines, pauses with the help card, seeks and plays again; the live region reads each line as it is typed, as the native --captions has them; axe-core finds nothing", async () => {
  // The build's captions are the native program's: the same lines, from the same moments.
  const native = nativeCaptions();
  const cues = manifestCaptions();
  assert.deepEqual(cues.map((c) => c.text), native.map((c) => c.text), "the manifest's captions differ from the native program's");
  assert.deepEqual(cues.map((c) => msOfRefresh(c.from)), native.map((c) => c.startMs), "the manifest's captions begin elsewhere");

  const { context } = await launch({ context: { viewport: { width: 960, height: 720 }, reducedMotion: "reduce" } });
  try {
    const page = await context.newPage();
    const problems = watch(page);
    // Every line the live region is given, with the refresh whose lines are up then (the picture's
    // thread takes it and draws it at the next animation frame).
    await page.addInitScript(() => {
      window.testHeard = [];
      document.addEventListener("DOMContentLoaded", () => {
        new MutationObserver((records) => {
          for (const record of records) for (const node of record.addedNodes) window.testHeard.push({ text: node.textContent, refresh: window.tidewater.captionsRefresh });
        }).observe(document.getElementById("transcript"), { childList: true });
      });
    });
    await page.goto(`${origin}/`);
    await page.waitForFunction(() => window.tidewater.state === "ready", null, { timeout: 30000 });
    // Before the start: the flicker, and (less motion asked for) the motion.
    assert.match(await page.locator("#warning").innerText(), /^Photosensitivity warning: .*1:10 and at 1:58.*more than three flashes in one second/s);
    assert.ok(await page.locator("#warning").isVisible(), "no photosensitivity warning before the start");
    assert.ok(await page.locator("#motion").isVisible(), "no note on the motion where less motion is asked for");
    await page.emulateMedia({ reducedMotion: "no-preference" });
    assert.equal(await page.locator("#motion").isVisible(), false, "the note on motion where less is not asked for");
    await page.emulateMedia({ reducedMotion: "reduce" });
    assert.deepEqual(await axeViolations(page), [], "axe-core at load");

    // Tab reaches every control, each named and with a focus ring.
    const focused = () =>
      page.evaluate(() => {
        const e = document.activeElement;
        const style = getComputedStyle(e);
        return { id: e.id, name: (e.getAttribute("aria-label") || e.textContent).trim(), ring: style.outlineStyle !== "none" && parseFloat(style.outlineWidth) >= 2 };
      });
    const reached = [];
    for (let i = 0; i < 8; ++i) {
      await page.keyboard.press("Tab");
      const now = await focused();
      if (reached.some((r) => r.id === now.id)) break;
      if (now.id !== "") reached.push(now);
    }
    assert.deepEqual(reached.map((r) => r.id), ["start", "look-button", "captions-button", "fullscreen"]);
    for (const r of reached) assert.ok(r.name !== "" && r.ring, `${r.id}: ${JSON.stringify(r)}`);
    for (let i = 0; i < 8 && (await focused()).id !== "start"; ++i) await page.keyboard.press("Tab");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => window.tidewater.state === "running");
    await page.keyboard.press("c");
    assert.equal(await page.locator("#captions-button").getAttribute("aria-pressed"), "true");
    assert.match(await page.locator("#flash").textContent(), /^Captions on/);

    // The first page of the invitation with all its lines up: each caption over its line.
    const lastOfPage = cues.findIndex((c) => c.from >= cues[3].to) - 1;
    await page.waitForFunction((r) => window.tidewater.refresh >= r, cues[lastOfPage].from + 5, { timeout: 60000, polling: 50 });
    const shown = await page.evaluate(() => {
      const box = document.getElementById("screen").getBoundingClientRect();
      const lines = [...document.querySelectorAll("#captions .caption")].map((e) => {
        const r = e.getBoundingClientRect();
        const style = getComputedStyle(e);
        return { text: e.textContent, x: r.left + r.width / 2 - box.left, y: r.top + r.height / 2 - box.top, top: r.top, bottom: r.bottom, color: style.color, background: style.backgroundColor };
      });
      return { refresh: window.tidewater.captionsRefresh, width: box.width, height: box.height, lines };
    });
    const up = cues.filter((c) => c.from <= shown.refresh && shown.refresh < c.to);
    assert.ok(up.length >= 5, `${up.length} lines up at refresh ${shown.refresh}`);
    assert.deepEqual(shown.lines.map((l) => l.text), up.map((c) => c.text));
    const rgba = (text) => text.match(/[\d.]+/g).map(Number);
    shown.lines.forEach((line, i) => {
      const cue = up[i];
      assert.ok(Math.abs(line.y - ((7 + 2 * (cue.row + 5)) / 414) * shown.height) < 1.5, `"${cue.text}" stands at ${line.y} of ${shown.height}`);
      assert.ok(Math.abs(line.x - ((4 + (cue.left + cue.right) / 2) / 328) * shown.width) < 1.5, `"${cue.text}" is centred at ${line.x} of ${shown.width}`);
      if (i > 0) assert.ok(line.top >= shown.lines[i - 1].bottom - 0.5, `"${cue.text}" runs into the line above`);
      // At least 4.5:1 over any picture: its shade over white and over black.
      const [r, g, b, alpha = 1] = rgba(line.background);
      const colour = rgba(line.color).slice(0, 3);
      for (const under of [255, 0]) {
        const behind = [r, g, b].map((v) => v * alpha + under * (1 - alpha));
        assert.ok(contrast(colour, behind) >= 4.5, `"${cue.text}": ${line.color} on ${line.background} over ${under}: ${contrast(colour, behind).toFixed(2)}:1`);
      }
    });
    if (process.env.INTRO_WEB_SCREENSHOT) await page.screenshot({ path: process.env.INTRO_WEB_SCREENSHOT.replace(/\.png$/, "-captions.png") });
    assert.deepEqual(await axeViolations(page), [], "axe-core while playing with the captions up");

    // P and H: paused with the help card, which lists C.
    await page.keyboard.press("p");
    await page.waitForFunction(() => window.tidewater.viewer?.paused && !window.tidewater.viewer.seeking, null, { timeout: 5000 });
    await page.keyboard.press("h");
    await page.locator("#help").waitFor({ state: "visible", timeout: 5000 });
    assert.match(await page.locator("#help").innerText(), /^C\s+captions on, off$/m);
    assert.deepEqual(await axeViolations(page), [], "axe-core paused with the help card");
    await page.keyboard.press("h");
    await page.keyboard.press("p");
    await page.waitForFunction(() => !window.tidewater.viewer.paused, null, { timeout: 5000 });

    // Seeks by the keys, each landing where no line is up that was not before: Page Down to the
    // rotozoomer, Right to before the next page, which then plays; then on to the last pages.
    const seek = async (key) => {
      const before = await viewerStatus(page);
      await page.keyboard.press(key);
      await page.waitForFunction((b) => !window.tidewater.viewer.seeking && window.tidewater.viewer.atMs > b + 1000, before.atMs, { timeout: 10000, polling: 20 });
    };
    const until = (refresh) => page.waitForFunction((r) => window.tidewater.refresh >= r, refresh, { timeout: 60000, polling: 50 });
    await seek("PageDown");
    if ((await viewerStatus(page)).scene !== 5) await seek("PageDown");
    assert.equal((await viewerStatus(page)).name, "Rotozoomer");
    const secondPage = cues.findIndex((c) => c.from > cues[lastOfPage].to);
    for (let i = 0; i < 5; ++i) await seek("ArrowRight");
    const landed = await viewerStatus(page);
    assert.ok(landed.atMs < msOfRefresh(cues[secondPage].from), `Right went past the second page's start (${landed.atMs} ms)`);
    const thirdPage = cues.findIndex((c) => c.from >= cues[secondPage].to);
    await until(cues[thirdPage - 1].from + 3);
    for (let i = 0; i < 3; ++i) await seek("ArrowRight");
    await until(cues[thirdPage].from + 3);
    await seek("PageDown");
    await page.waitForFunction(() => window.tidewater.state === "ended", null, { timeout: 30000 });

    // Each line was read out once, as it came up: the native program's lines, in its order.
    const heard = await page.evaluate(() => window.testHeard);
    assert.deepEqual(heard.map((h) => h.text), native.map((c) => c.text), "the live region's lines");
    heard.forEach((h, i) => assert.ok(h.refresh >= cues[i].from && h.refresh < cues[i].from + 0.25 * RefreshesPerSecond, `"${h.text}" read at refresh ${h.refresh}, up from ${cues[i].from}`));
    const lags = heard.map((h, i) => h.refresh - cues[i].from).sort((x, y) => x - y);
    console.log(`each line given to the live region ${lags[Math.floor(lags.length / 2)]} refreshes after its cue began (median; at most ${lags[lags.length - 1]})`);
    assert.equal(await page.locator("#transcript").getAttribute("role"), "log");
    assert.equal(await page.locator("#transcript").getAttribute("aria-live"), "polite");

    // The end screen: the captions gone, the warning again before the next start.
    await page.locator("#overlay").waitFor({ state: "visible" });
    assert.equal(await page.locator("#captions .caption").count(), 0, "captions stay on the end screen");
    assert.ok(await page.locator("#warning").isVisible(), "no photosensitivity warning before playing again");
    assert.equal(await page.locator("#start").textContent(), "Play it again");
    assert.deepEqual(await axeViolations(page), [], "axe-core on the end screen");
    await page.waitForTimeout(700);
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => window.tidewater.state === "running" && window.tidewater.refresh > 0, null, { timeout: 10000 });
    assert.equal(await page.locator("#captions-button").getAttribute("aria-pressed"), "true", "the captions went off for the next run");
    await until(cues[0].from + 3);
    assert.deepEqual(await page.locator("#captions .caption").allTextContents(), [cues[0].text]);
    assert.deepEqual(await page.locator("#transcript p").allTextContents(), [cues[0].text], "the live region holds the run before's lines");
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test("each failure says so on the page at load, on a backdrop and in a live region, with no uncaught error", async (t) => {
  const cannot = /^The intro cannot be played\.$/;
  const cases = [
    // The module missing: the intro's own message (as the program says it when the file cannot
    // be opened), and what the server answered.
    { name: "no module", url: "/no-zevivova.s3m/", message: /^tidewater: .*zevivova\.s3m/, status: 1, detail: /zevivova\.s3m could not be loaded \(HTTP 404 Not Found\)/, retry: true },
    // A broken module is told before any start, in the program's words.
    { name: "a module cut short", url: "/bad-zevivova.s3m/", message: /^tidewater: cannot load the music module .*runs past the end of the file/, status: 1, detail: /^$/, retry: true },
    { name: "no wasm", url: "/no-tidewater.wasm/", message: cannot, detail: /tidewater\.wasm could not be loaded \(HTTP 404 Not Found\)/, retry: true },
    { name: "no program script", url: "/no-tidewater.js/", message: cannot, detail: /tidewater\.js could not be loaded \(HTTP 404/, retry: true },
    { name: "a program script that throws", url: "/bad-tidewater.js/", message: cannot, detail: /tidewater\.js failed: .*broken on purpose/, retry: true },
    { name: "no machine worker", url: "/no-tidewater-worker.js/", message: cannot, detail: /tidewater-worker\.js could not be loaded \(HTTP 404/, retry: true },
    { name: "no page script", url: "/no-tidewater-ui.js/", message: cannot, detail: /tidewater-ui\.js could not be loaded \(HTTP 404/, retry: true },
    { name: "no player script", url: "/no-tidewater-player.js/", message: cannot, detail: /tidewater-player\.js could not be loaded \(HTTP 404/, retry: true },
    { name: "opened as a file", file: true, message: cannot, detail: /Opened as a file.*web server/, retry: true },
    { name: "no WebAssembly", url: "/", init: () => delete globalThis.WebAssembly, message: cannot, detail: /no WebAssembly/, retry: true },
    { name: "JavaScript off", url: "/", context: { javaScriptEnabled: false }, noscript: true },
    // Without its sound the page still plays, and says why in a note that stays while it plays:
    // not a secure context (a name that is not localhost), or no audio worklet script.
    { name: "insecure page", url: "/", origin: "tidewater.test", args: ["--host-resolver-rules=MAP tidewater.test 127.0.0.1"], message: /start/, note: /Sound needs a secure page \(https, or localhost\)/, runs: true },
    { name: "no audio worklet script", url: "/no-audio-worklet.js/", message: /start/, note: /audio-worklet\.js could not be loaded \(HTTP 404 Not Found\).*plays silently/, runs: true },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { context } = await launch({ args: c.args, context: c.context });
      try {
        const page = await context.newPage();
        const problems = watch(page);
        if (c.init) await page.addInitScript(c.init);
        const base = c.origin ? origin.replace("127.0.0.1", c.origin) : origin;
        await page.goto(c.file ? `file://${path.join(site, "index.html")}` : base + c.url);
        if (c.noscript) {
          assert.match(await page.locator("body").innerText(), /JavaScript, which is turned off/);
          assert.doesNotMatch(await page.locator("body").innerText(), /Loading/);
          return;
        }
        const message = page.locator("#message");
        await page.waitForFunction(
          () => ["failed", "ready"].includes(window.tidewater?.state) || document.getElementById("message").className === "failure",
          null,
          { timeout: 30000 },
        );
        await page.waitForTimeout(300);
        const text = await message.textContent();
        assert.match(text, c.message);
        if (c.detail) assert.match(await page.locator("#detail").textContent(), c.detail);
        assert.ok(await page.locator("#overlay .box").isVisible(), "the message is not on its backdrop");
        assert.match((await message.getAttribute("role")) || "", c.runs ? /status/ : /alert/);
        assert.equal(await page.locator("#retry").isVisible(), c.retry === true, "the retry button");
        if (c.status !== undefined) assert.equal(await page.evaluate(() => window.tidewater.status), c.status);
        if (c.retry) {
          // A retry loads the page again.
          const before = await page.evaluate(() => performance.timeOrigin);
          await page.locator("#retry").click();
          await page.waitForFunction((t0) => performance.timeOrigin !== t0, before, { timeout: 10000 });
        }
        if (c.runs) {
          assert.match(await page.locator("#notices").innerText(), c.note);
          await page.mouse.click(20, 300);
          await untilPlayed(page, 3);
          const s = await page.evaluate(() => [window.tidewater.state, window.tidewater.refresh]);
          assert.equal(s[0], "running");
          assert.ok(s[1] > 100, `refresh ${s[1]} after 3 s without sound`);
          // The note stays while the intro plays and the controls are hidden, until dismissed.
          const note = page.locator(".notice").filter({ hasText: c.note });
          assert.ok(await note.isVisible(), "the note is not visible while playing");
          await note.locator(".dismiss").click();
          assert.equal(await note.count(), 0, "the note stays after its dismissal");
        }
        // Nothing is left uncaught (the console's errors are the page's own words and the 404s).
        assert.deepEqual(problems.filter((p) => p.startsWith("page error")), []);
      } finally {
        await context.close();
      }
    });
  }
});

test("Enter, Space, a click start it and Tab and the modifiers do not; the controls hide while it plays", async () => {
  const { context } = await launch();
  try {
    const page = await context.newPage();
    await page.goto(`${origin}/`);
    await page.waitForFunction(() => window.tidewater.state === "ready", null, { timeout: 30000 });
    assert.match(await page.locator("#message").textContent(), /Click, or press Enter or Space/);
    for (const key of ["Tab", "Shift", "Control", "Alt", "Meta"]) {
      await page.keyboard.press(key);
      await page.waitForTimeout(100);
      assert.equal(await page.evaluate(() => window.tidewater.state), "ready", `${key} started the intro`);
      // Tab reaches the start button (which Enter or Space would press).
      if (key === "Tab") assert.equal(await page.evaluate(() => document.activeElement.id), "start");
    }
    await page.evaluate(() => document.activeElement.blur());
    await page.keyboard.press("Space");
    await page.waitForFunction(() => window.tidewater.state === "running");
    // Without the mouse moving the controls and the cursor hide; a move brings them back.
    await page.waitForTimeout(2500);
    const hidden = await page.evaluate(() => [
      getComputedStyle(document.getElementById("fullscreen")).visibility,
      getComputedStyle(document.getElementById("screen")).cursor,
    ]);
    assert.deepEqual(hidden, ["hidden", "none"]);
    await page.mouse.move(200, 200);
    await page.mouse.move(220, 210);
    const shown = await page.evaluate(() => [
      getComputedStyle(document.getElementById("fullscreen")).visibility,
      getComputedStyle(document.getElementById("screen")).cursor,
    ]);
    assert.notDeepEqual(shown, hidden);
    assert.equal(shown[0], "visible");
  } finally {
    await context.close();
  }
});

test("on a touch screen a tap starts it, the prompt says tap, and the touch controls hold Space and press Esc", async () => {
  const { context } = await launch({ context: { hasTouch: true, isMobile: true, viewport: { width: 412, height: 800 } } });
  try {
    const page = await context.newPage();
    await page.goto(`${origin}/`);
    await page.waitForFunction(() => window.tidewater.state === "ready", null, { timeout: 30000 });
    assert.match(await page.locator("#message").textContent(), /^Tap to start/);
    await page.touchscreen.tap(200, 200);
    await page.waitForFunction(() => window.tidewater.state === "running");
    assert.ok(await page.locator("#touch-space").isVisible());
    await untilPlayed(page, 12);  // the frame loop, where Esc is read, runs by then
    // A finger held on Space: the idle indicator shows in the border until it is lifted.
    const cdp = await context.newCDPSession(page);
    const touch = async (id, type) => {
      if (type === "touchEnd") return cdp.send("Input.dispatchTouchEvent", { type, touchPoints: [] });
      const box = await page.locator(id).boundingBox();
      assert.ok(box !== null, `${id} is not shown`);
      return cdp.send("Input.dispatchTouchEvent", { type, touchPoints: [{ x: box.x + box.width / 2, y: box.y + box.height / 2 }] });
    };
    await touch("#touch-space", "touchStart");
    await page.waitForTimeout(400);
    const held = await shownRefresh(page);
    await touch("#touch-space", "touchEnd");
    const indicator = [130, 65, 195];
    const band = [...Array(Height).keys()].filter((line) => indicator.every((v, c) => held.rgba[line * Width * 4 + c] === v));
    assert.ok(band.length > 0, "holding the Space control shows no idle indicator");
    await page.waitForTimeout(400);
    const released = await shownRefresh(page);
    assert.ok(![...Array(Height).keys()].some((line) => indicator.every((v, c) => released.rgba[line * Width * 4 + c] === v)), "the indicator stays after the finger is lifted");
    // Esc, pressed as long as a person's finger would.
    await touch("#touch-esc", "touchStart");
    await page.waitForTimeout(100);
    await touch("#touch-esc", "touchEnd");
    await page.waitForFunction(() => window.tidewater.state === "ended", null, { timeout: 10000 });
    assert.match(await page.locator("#hint").textContent(), /^Tap to play it again/);
    // The tap that ended it does not start it again.
    await page.waitForTimeout(800);
    assert.equal(await page.evaluate(() => window.tidewater.state), "ended");
  } finally {
    await context.close();
  }
});

test("where a worker cannot have the canvas, the page draws the same refreshes itself", async () => {
  const { context } = await launch();
  try {
    const page = await context.newPage();
    const problems = watch(page);
    await page.addInitScript(() => delete HTMLCanvasElement.prototype.transferControlToOffscreen);
    await page.goto(`${origin}/`);
    await page.waitForFunction(() => window.tidewater.state === "ready", null, { timeout: 30000 });
    await page.keyboard.press("Enter");
    await untilPlayed(page, 8);
    const s = await shownRefresh(page);
    assert.equal(await page.evaluate(() => window.tidewater.display), null, "the picture's thread was started");
    assert.ok(s.refresh > 0);
    assert.equal(firstDifference(s.rgba, nativeRefreshes([s.refresh])(s.refresh)), null, `refresh ${s.refresh} differs from the native one`);
    assert.ok(behindSound(s) >= -1 && behindSound(s) <= 0.2 * RefreshesPerSecond, `refresh ${s.refresh}, ${behindSound(s)} behind the sound`);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

// The look on the canvas with the page's instruments: the refresh (328x414 RGBA) and, in another
// look than the sharp picture, the canvas's own pixels (RGBA) and what it draws.
async function shownLook(page) {
  const shown = await page.evaluate(async () => {
    const s = await window.tidewater.snapshot();
    const text = (buffer) => {
      if (!buffer) return null;
      const bytes = new Uint8Array(buffer);
      let t = "";
      for (let at = 0; at < bytes.length; at += 0x8000) t += String.fromCharCode.apply(null, bytes.subarray(at, at + 0x8000));
      return btoa(t);
    };
    return { refresh: s.refresh, at: s.at, look: s.look || null, width: s.outputWidth, height: s.outputHeight, rgba: text(s.rgba), output: text(s.output) };
  });
  shown.rgba = Buffer.from(shown.rgba, "base64");
  if (shown.output !== null) shown.output = Buffer.from(shown.output, "base64");
  return shown;
}

// Starts the page (at the #t= of its address) and pauses it: the refresh it holds.
async function startPaused(page) {
  await page.waitForFunction(() => window.tidewater.state === "ready", null, { timeout: 30000 });
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => window.tidewater.refresh > 0, null, { timeout: 20000, polling: 50 });
  await page.keyboard.press("p");
  await page.waitForFunction(() => window.tidewater.viewer?.paused, null, { timeout: 10000, polling: 50 });
}

// Waits until the canvas shows the same refresh twice in a row, in the look `monitor`.
async function steadyLook(page, monitor) {
  let before = null;
  for (let tries = 0; tries < 100; ++tries) {
    const s = await shownLook(page);
    if (s.look?.monitor === monitor && before !== null && before.refresh === s.refresh && before.at === s.at && s.refresh > 0) return s;
    before = s;
    await page.waitForTimeout(150);
  }
  throw new Error(`the canvas never stood still in the ${monitor} look`);
}

// A screenshot of the paused page with the refresh on its canvas: {s, shot}. After a pause a
// refresh may still be on its way to the canvas, so the canvas is read before and after the
// screenshot, and only a screenshot between two reads of the same drawing of the paused refresh
// is taken.
async function settledScreen(page) {
  for (let tries = 0; tries < 50; ++tries) {
    const before = await shownLook(page);
    const shot = readRgbPng(await page.screenshot());
    const s = await shownLook(page);
    const paused = await page.evaluate(() => window.tidewater.viewer?.paused && !window.tidewater.viewer.seeking);
    if (paused && s.refresh > 0 && s.refresh === before.refresh && s.at === before.at && Buffer.from(s.rgba).equals(Buffer.from(before.rgba))) return { s, shot };
    await page.waitForTimeout(100);
  }
  throw new Error("the paused picture never stood still for a screenshot");
}

// The native program's CRT picture of refresh n at width x height, from its own capture.
function nativeCrtFrame(n, width, height, scaling = "sharp") {
  const dir = scratchDir("tidewater-crt-");
  execFileSync(binary, ["--frames", dir, "--monitor", "crt", "--scaling", scaling, "--capture-size", `${width}x${height}`, "--from", secondsOfRefresh(n - 2), "--to", secondsOfRefresh(n + 2)], { cwd: nativeDir, stdio: ["ignore", "ignore", "inherit"] });
  return readRgbPng(fs.readFileSync(path.join(dir, `frame_${String(n).padStart(6, "0")}.png`)));
}

// The largest difference in each channel between a canvas's RGBA (width x height) and a native
// RGB picture `stride` pixels wide, whose pixel (left, top) is the canvas's first.
function channelDifferences(rgba, rgb, width, height, stride = width, left = 0, top = 0) {
  const most = [0, 0, 0];
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      const [i, j] = [y * width + x, (y + top) * stride + x + left];
      for (let c = 0; c < 3; ++c) most[c] = Math.max(most[c], Math.abs(rgba[i * 4 + c] - rgb[j * 3 + c]));
    }
  }
  return most;
}

test("the CRT monitor in the page runs the window's shader on the window's light and halo: within 2 levels a channel of the native program's CRT capture on the text, the logo and the rotozoomer, and with integer scaling", async (t) => {
  const [width, height] = [1600, 1200];  // a capture's CRT needs 1200 lines
  const frames = [["the text", 8], ["the logo", 20], ["the rotozoomer", 50]];
  await t.test("in Chromium (WebGL2 by SwiftShader)", async () => {
    const measured = [];
    const { context } = await launch({ context: { viewport: { width, height } } });
    try {
      const page = await context.newPage();
      const problems = watch(page);
      await page.goto(`${origin}/#t=${frames[0][1]}&monitor=crt`);
      await startPaused(page);
      for (const [name, seconds] of frames) {
        if (seconds !== frames[0][1]) {
          await page.evaluate((hash) => (location.hash = hash), `#t=${seconds}&monitor=crt`);
          await page.waitForFunction((s) => Math.abs(window.tidewater.refresh / 70.086 - s) < 1, seconds, { timeout: 20000, polling: 50 });
        }
        const s = await steadyLook(page, "crt");
        assert.deepEqual([s.width, s.height], [width, height], "the CRT picture is not drawn at the canvas's device pixels");
        const native = nativeCrtFrame(s.refresh, width, height);
        const most = channelDifferences(s.output, native.rgb, width, height);
        measured.push(`${name} (refresh ${s.refresh}): ${most.join("/")}`);
        assert.ok(Math.max(...most) <= 2, `${name}, refresh ${s.refresh}: the page's CRT picture differs from the native one by ${most.join("/")} (red/green/blue)`);
      }
      if (process.env.INTRO_WEB_SCREENSHOT) await page.screenshot({ path: process.env.INTRO_WEB_SCREENSHOT.replace(/\.png$/, "-crt.png") });
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
    // With integer scaling, at 2560x1440: 6 x 7, the picture 1968x1449, its border cut at the top
    // and the foot; the canvas holds what is inside the screen.
    const big = await launch({ context: { viewport: { width: 2560, height: 1440 } } });
    try {
      const page = await big.context.newPage();
      const problems = watch(page);
      await page.goto(`${origin}/#t=50&monitor=crt&scaling=integer`);
      await startPaused(page);
      const s = await steadyLook(page, "crt");
      const box = await page.evaluate(() => document.getElementById("screen").getBoundingClientRect().toJSON());
      assert.deepEqual([box.x, box.y, s.width, s.height], [296, 0, 1968, 1440]);
      const native = nativeCrtFrame(s.refresh, 2560, 1440, "integer");
      const most = channelDifferences(s.output, native.rgb, s.width, s.height, 2560, box.x, box.y);
      measured.push(`the rotozoomer with integer scaling at 2560x1440 (refresh ${s.refresh}): ${most.join("/")}`);
      assert.ok(Math.max(...most) <= 2, `refresh ${s.refresh} with integer scaling: the page's CRT picture differs from the native one by ${most.join("/")}`);
      assert.deepEqual(problems, []);
    } finally {
      await big.context.close();
    }
    console.log(`CRT monitor, page against the native capture, the largest difference (red/green/blue): ${measured.join("; ")}`);
  });
  await t.test("in Firefox", async (t) => {
    const firefox = fs.existsSync("/usr/bin/firefox-esr") ? "/usr/bin/firefox-esr" : null;
    if (firefox === null) {
      t.skip("Debian's firefox-esr is not installed");
      return;
    }
    const { _bidiFirefox } = require("playwright-core-bidi");
    const serving = await startServeWeb();
    const browser = await _bidiFirefox.launch({ channel: "moz-firefox", executablePath: firefox, headless: true });
    try {
      const page = await browser.newPage({ viewport: { width: 1280, height: 960 } });
      await page.addInitScript(testInstruments);
      await page.goto(`${serving.origin}/#t=${frames[0][1]}&monitor=crt`);
      const webgl2 = await page.evaluate(() => new Promise((resolve) => {
        const probe = new Worker(URL.createObjectURL(new Blob(['postMessage(new OffscreenCanvas(1, 1).getContext("webgl2") !== null)'])));
        probe.onmessage = (event) => resolve(event.data);
      }));
      if (!webgl2) {
        // What it shows instead: the sharp picture, and why.
        await page.locator(".notice", { hasText: "no WebGL2" }).waitFor({ timeout: 20000 });
        await startPaused(page);
        const s = await shownRefresh(page);
        assert.equal(firstDifference(s.rgba, nativeRefreshes([s.refresh])(s.refresh)), null, `refresh ${s.refresh} is not the native sharp picture`);
        t.skip("headless Firefox here gives a worker no WebGL2: the page says so and shows the sharp picture (checked), so no CRT picture is compared");
        return;
      }
      await startPaused(page);
      const s = await steadyLook(page, "crt");
      const most = channelDifferences(s.output, nativeCrtFrame(s.refresh, s.width, s.height).rgb, s.width, s.height);
      assert.ok(Math.max(...most) <= 2, `refresh ${s.refresh}: the CRT picture differs from the native one by ${most.join("/")}`);
    } finally {
      await browser.close();
      serving.child.kill();
    }
  });
});

// The sharp picture's prescale as the picture's thread does it, with the prescaler's wasm (the
// site's script) and in plain script (the script as it is in page/, which has none): every pixel
// of each band at every scale is the picture's pixel it covers.
test("the picture's thread prescales by whole pixels alike with its wasm and in plain script, at every scale", () => {
  const vm = require("node:vm");
  for (const file of [path.join(site, "tidewater-display.js"), path.join(__dirname, "../../page/tidewater-display.js")]) {
    const context = vm.createContext({ WebAssembly, atob, performance, postMessage() {} });
    vm.runInContext(fs.readFileSync(file, "utf8"), context);
    const thread = vm.runInContext("({ prescaler, whole, BandPixels, prescaleLines, band: (pixels) => (bandPixels = pixels) })", context);
    assert.equal(thread.prescaler !== null, file.startsWith(site), `${file}: the prescaler's wasm is ${thread.prescaler ? "" : "not "}there`);
    const pixels = new Uint32Array(thread.whole.buffer, thread.whole.byteOffset, Width * Height);
    for (let i = 0; i < pixels.length; ++i) pixels[i] = (Math.imul(i, 2654435761) ^ (i << 7)) >>> 0;
    const wrong = [];
    for (const [sx, sy] of [[1, 1], [2, 2], [3, 2], [4, 3], [5, 3], [6, 4], [7, 2], [12, 7]]) {
      const across = Width * sx;
      const bandLines = Math.max(1, Math.floor(thread.BandPixels / (across * sy)));
      for (const inWasm of thread.prescaler ? [true, false] : [false]) {
        const size = across * bandLines * sy;
        const band = thread.band(inWasm ? new Uint32Array(thread.prescaler.memory.buffer, thread.prescaler.band, size) : new Uint32Array(size));
        for (let top = 0; top < Height; top += bandLines) {
          const lines = Math.min(bandLines, Height - top);
          if (inWasm) thread.prescaler.lines(top, lines, sx, sy);
          else thread.prescaleLines(pixels, Width, top, lines, sx, sy);
          for (let y = 0; y < lines * sy && wrong.length < 3; ++y) {
            const from = (top + Math.floor(y / sy)) * Width;
            for (let x = 0; x < across; ++x) {
              if (band[y * across + x] !== pixels[from + Math.floor(x / sx)]) {
                wrong.push(`${inWasm ? "wasm" : "script"} ${sx}x${sy}: pixel ${x},${top * sy + y}`);
                break;
              }
            }
          }
        }
      }
    }
    assert.deepEqual(wrong, [], file);
  }
});

test("integer scaling at 1920x1080, 2560x1440 and 3840x2160 device pixels: every row of the picture over the same whole number of rows, every column over the same number of columns, near 4:3 and centred, as the window chooses", async (t) => {
  const sizes = [
    // viewport, device pixel ratio, the scale across and down (1920x1080: 1280x1000, 4% from 4:3)
    [1920, 1080, 1, 4, 5],
    [2560, 1440, 1, 6, 7],
    [1920, 1080, 2, 8, 10],
  ];
  for (const [cssWidth, cssHeight, ratio, across, down] of sizes) {
    const [width, height] = [cssWidth * ratio, cssHeight * ratio];
    await t.test(`${width}x${height}`, async () => {
      const { context } = await launch({ context: { viewport: { width: cssWidth, height: cssHeight }, deviceScaleFactor: ratio } });
      try {
        const page = await context.newPage();
        const problems = watch(page);
        await page.goto(`${origin}/#t=50&scaling=integer`);
        if (ratio === 1 && width === 1920) {
          // The page's own lines for the choice give the answers of the window's code, compiled for
          // the page (tidewater-monitor.js), at every size of a grid and at every row of some.
          const disagree = await page.evaluate(async () => {
            await new Promise((resolve, reject) => {
              const script = document.createElement("script");
              script.src = "tidewater-monitor.js";
              script.onload = resolve;
              script.onerror = () => reject(new Error("tidewater-monitor.js did not load"));
              document.head.append(script);
            });
            const m = await window.TidewaterMonitor();
            const ui = await import("./tidewater-ui.js");
            const six = m._malloc(24);
            const found = [];
            let compared = 0;
            for (let w = 1; w <= 4200; w += w < 700 ? 7 : 31) {
              for (let h = 1; h <= 2400; h += h < 450 ? 5 : 23) {
                m._intro_monitor_integer(w, h, six);
                const [a, d, x, y, pw, ph] = m.HEAP32.subarray(six >> 2, (six >> 2) + 6);
                const scale = ui.chooseIntegerScale(w, h);
                const p = ui.integerPlacement(w, h, scale);
                ++compared;
                if (scale.across !== a || scale.down !== d || p.x !== x || p.y !== y || p.width !== pw || p.height !== ph) {
                  found.push(`${w}x${h}: page ${JSON.stringify([scale, p])}, window ${[a, d, x, y, pw, ph]}`);
                }
                if (compared % 97 === 0) {
                  for (let row = -2; row < h + 2; ++row) {
                    const line = m._intro_monitor_raster_of(row, h, a, d);
                    if (ui.integerRasterOf(row, h, scale) !== line) found.push(`${w}x${h} row ${row}: page ${ui.integerRasterOf(row, h, scale)}, window ${line}`);
                  }
                }
              }
            }
            m._free(six);
            return { compared, found: found.slice(0, 5) };
          });
          assert.ok(disagree.compared > 10000, `only ${disagree.compared} sizes compared`);
          assert.deepEqual(disagree.found, [], "the page's integer scaling is not the window's");
        }
        await startPaused(page);
        // Nothing over the picture, for the look at what the screen shows.
        await page.addStyleTag({ content: "#osd, #timeline, #buttons, #notices, #flash, #captions { visibility: hidden !important; }" });
        await page.waitForTimeout(200);
        const { s, shot } = await settledScreen(page);
        assert.deepEqual(s.look, { monitor: "sharp", scaling: "integer", why: "" });
        assert.deepEqual([shot.width, shot.height], [width, height]);
        const aspect = (320 * across) / (200 * down) / (4 / 3);
        assert.ok(Math.abs(aspect - 1) <= 0.05, `${across} x ${down} is ${((aspect - 1) * 100).toFixed(1)}% from 4:3`);
        // Each pixel of the screen is that of the picture's column (x - left) / across and of its
        // row (y - top) / down, the first half of those rows (rounded up) its first scan, the
        // border around it the same way; black outside.
        const left = Math.floor((width - 328 * across) / 2);
        const top = Math.floor((height - 207 * down) / 2);
        const rowsTop = top + Math.floor((7 * down) / 2);
        let wrong = null;
        for (let y = 0; y < height && wrong === null; ++y) {
          const rel = y - rowsTop;
          let line = -1;
          if (rel >= 0 && rel < 200 * down) line = 7 + 2 * Math.floor(rel / down) + (rel % down >= Math.ceil(down / 2) ? 1 : 0);
          else if (y >= top && y < top + 207 * down) line = rel < 0 ? 0 : 413;  // the border, one colour
          for (let x = 0; x < width; ++x) {
            const column = Math.floor((x - left) / across);
            const inside = line >= 0 && x >= left && column < 328;
            const at = (line * 328 + column) * 4;
            for (let c = 0; c < 3; ++c) {
              const expected = inside ? s.rgba[at + c] : 0;
              if (shot.rgb[(y * width + x) * 3 + c] !== expected) {
                wrong = `(${x}, ${y}): ${[...shot.rgb.subarray((y * width + x) * 3, (y * width + x) * 3 + 3)]}, the picture's ${inside ? `line ${line} column ${column}: ${[...s.rgba.subarray(at, at + 3)]}` : "outside: black"}`;
                break;
              }
            }
            if (wrong !== null) break;
          }
        }
        assert.equal(wrong, null, `at ${width}x${height} the screen is not the picture at ${across} x ${down}`);
        assert.deepEqual(problems, []);
      } finally {
        await context.close();
      }
    });
  }
});

test("the picture's settings: sharp by default with nothing more fetched; #monitor= and #scaling= in the address, the picture control, remembered; below 600 lines the CRT monitor says so and the picture is sharp", async () => {
  const { context } = await launch({ context: { viewport: { width: 640, height: 480 } } });
  try {
    const page = await context.newPage();
    const problems = watch(page);
    const fetched = [];
    page.on("request", (request) => fetched.push(new URL(request.url()).pathname));
    const notes = () => page.evaluate(() => [...document.querySelectorAll(".notice")].map((n) => n.dataset.text));
    const checked = () => page.evaluate(() => [...document.querySelectorAll("#look-menu input:checked")].map((i) => `${i.name}=${i.value}`).join("&"));

    // The default: sharp and sharp, the picture as before, tidewater-monitor.js not fetched.
    await page.goto(`${origin}/`);
    await page.waitForFunction(() => window.tidewater.state === "ready", null, { timeout: 30000 });
    assert.equal(await checked(), "monitor=sharp&scaling=sharp");
    assert.ok(!fetched.includes("/tidewater-monitor.js"), "the default page fetched the CRT monitor's program");
    assert.match(await page.locator("#help").textContent(), /#monitor=crt.*#scaling=integer/);
    await page.locator("#look-button").click();
    assert.equal(await page.locator("#look-button").getAttribute("aria-expanded"), "true");
    assert.equal(await page.locator("#look-menu").isVisible(), true);
    if (process.env.INTRO_WEB_SCREENSHOT) await page.screenshot({ path: process.env.INTRO_WEB_SCREENSHOT.replace(/\.png$/, "-look-menu.png") });
    await page.keyboard.press("Escape");
    assert.equal(await page.locator("#look-menu").isVisible(), false, "Esc did not close the picture menu");
    assert.equal(await page.evaluate(() => window.tidewater.state), "ready", "a key in the menu started the intro");

    // From the address: the CRT monitor with whole pixels, at 640x480: 656x414, wider than the
    // screen (the border is cut), and too few lines for beam lines: said, and sharp.
    await page.goto("about:blank");
    await page.goto(`${origin}/#monitor=crt&scaling=integer`);
    await page.waitForFunction(() => window.tidewater.state === "ready", null, { timeout: 30000 });
    await page.locator(".notice", { hasText: "600 lines" }).waitFor({ timeout: 20000 });
    assert.equal(await checked(), "monitor=crt&scaling=integer");
    assert.ok(fetched.includes("/tidewater-monitor.js"), "the CRT monitor's program was not fetched");
    await startPaused(page);
    let s = await shownLook(page);
    assert.equal(s.look.monitor, "sharp");
    assert.equal(s.look.scaling, "integer");
    assert.match(s.look.why, /600 lines high or more .* it is 414, so the picture is sharp/);
    assert.deepEqual([s.width, s.height], [640, 414]);
    assert.match(await page.evaluate(() => location.hash), /^#monitor=crt&scaling=integer&t=\d+\.\d\d$/);

    // The control: sharp and sharp again, as today, pixel for pixel; remembered, and the address
    // that named the look follows it. (The controls come back when the mouse moves.)
    await page.mouse.move(300, 200);
    await page.mouse.move(310, 210);
    await page.locator("#look-button").click();
    await page.locator("#look-menu input[name=monitor][value=sharp]").check();
    await page.locator("#look-menu input[name=scaling][value=sharp]").check();
    await page.waitForFunction(() => document.querySelectorAll(".notice").length === 0, null, { timeout: 5000 });
    assert.match(await page.evaluate(() => location.hash), /^#monitor=sharp&scaling=sharp&t=\d+\.\d\d$/);
    assert.equal(await page.evaluate(() => window.tidewater.viewer.paused), true, "a change of look moved the picture");
    for (let tries = 0; (await shownLook(page)).look !== null; ++tries) {
      assert.ok(tries < 50, "the picture did not go back to the sharp look");
      await page.waitForTimeout(100);
    }
    const sharp = await shownRefresh(page);
    assert.equal(firstDifference(sharp.rgba, nativeRefreshes([sharp.refresh])(sharp.refresh)), null, `refresh ${sharp.refresh} is not the sharp picture`);

    // The CRT monitor chosen is remembered on the next visit; at 640x480 (480 lines) it says why
    // it is not drawn, and the picture is today's sharp one.
    await page.locator("#look-menu input[name=monitor][value=crt]").check();
    await page.goto("about:blank");
    await page.goto(`${origin}/#monitor=tv`);
    await page.waitForFunction(() => window.tidewater.state === "ready", null, { timeout: 30000 });
    assert.equal(await checked(), "monitor=crt&scaling=sharp");
    await page.locator(".notice", { hasText: "it is 480, so the picture is sharp" }).waitFor({ timeout: 20000 });
    assert.ok((await notes()).some((n) => /^#monitor=tv is not a monitor the page has \(give sharp or crt\)/.test(n)), JSON.stringify(await notes()));
    await startPaused(page);
    s = await shownRefresh(page);
    assert.equal(s.scale.join("x"), "2x2", "the picture is not today's sharp one");
    assert.equal(firstDifference(s.rgba, nativeRefreshes([s.refresh])(s.refresh)), null, `refresh ${s.refresh} is not the sharp picture`);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

// The scenes and captions of the page's own module, as tools/build-web measured them.
const manifestScenes = () => JSON.parse(fs.readFileSync(path.join(site, "tidewater.json"), "utf8")).scenes;
const manifestCaptions = () => JSON.parse(fs.readFileSync(path.join(site, "tidewater.json"), "utf8")).captions;
const secondsOfScene = (s) => Number((BigInt(s.hi) << 32n) | BigInt(s.lo >>> 0)) / Number(UnitsPerSecond);

test("a start begins at the beginning, or where the page's address says: replay after a pause, #t= in its forms, past the end, a changed address; nothing is fetched twice", async (t) => {
  const { context } = await launch();
  try {
    const page = await context.newPage();
    const problems = watch(page);
    const fetched = [];
    page.on("request", (request) => fetched.push(new URL(request.url()).pathname));
    await page.goto(`${origin}/`);
    await page.waitForFunction(() => window.tidewater.state === "ready", null, { timeout: 30000 });
    await page.keyboard.press("Enter");
    await untilPlayed(page, 8);  // past order 1, where Esc ends the intro
    await page.keyboard.press("p");
    await page.waitForFunction(() => window.tidewater.viewer?.paused, null, { timeout: 5000 });
    await page.waitForFunction(() => /^#t=\d/.test(location.hash), null, { timeout: 5000 });
    await page.keyboard.press("Escape", { delay: 100 });
    await page.waitForFunction(() => window.tidewater.state === "ended", null, { timeout: 10000 });
    await page.waitForTimeout(700);
    await page.mouse.click(30, 30);
    await page.waitForFunction(() => window.tidewater.state === "running" && window.tidewater.refresh > 0, null, { timeout: 10000, polling: 20 });
    const replay = await page.evaluate(() => [window.tidewater.refresh, window.tidewater.viewer?.atMs]);
    assert.ok(replay[0] < RefreshesPerSecondBound, `the replay after a pause began at refresh ${replay[0]} (${replay[1]} ms)`);
    // Each of the page's files came once, over the load, the run and the replay.
    const twice = fetched.filter((name, i) => fetched.indexOf(name) !== i);
    assert.deepEqual(twice, [], `fetched more than once: ${twice.join(", ")} of ${fetched.join(", ")}`);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }

  const forms = [
    { hash: "#t=1:30", ms: 90000, play: true },
    { hash: "#t=1m30s", ms: 90000 },
    { hash: "#t=90", ms: 90000 },
    { hash: "#t=30s", ms: 30000 },
    { hash: "#t=0:01:05.5", ms: 65500 },
    { hash: "#t=-5", ms: 0, note: /#t=-5 is not a time/ },
    { hash: "#t=soon", ms: 0, note: /#t=soon is not a time/ },
    { hash: "#t=500", ms: 0, past: true, play: true },
  ];
  for (const form of forms) {
    await t.test(form.hash, async () => {
      const { context: c } = await launch();
      try {
        const page = await c.newPage();
        const problems = watch(page);
        await page.goto(`${origin}/${form.hash}`);
        await page.waitForFunction(() => window.tidewater.state === "ready", null, { timeout: 30000 });
        const detail = await page.locator("#detail").textContent();
        if (form.note) assert.match(await page.locator("#notices").innerText(), form.note);
        if (form.past) assert.match(detail, /past the intro's end \(2:00\.\d\d\): it starts from the beginning/);
        else if (form.ms > 0) assert.match(detail, new RegExp(`starts at ${Math.floor(form.ms / 60000)}:${String(Math.floor(form.ms / 1000) % 60).padStart(2, "0")}\\.${String(Math.floor(form.ms / 10) % 100).padStart(2, "0")}`));
        if (!form.play) return;
        await page.keyboard.press("Enter");
        await page.waitForFunction(() => window.tidewater.refresh > 0, null, { timeout: 15000, polling: 20 });
        await page.waitForTimeout(500);
        const shown = await shownRefresh(page);
        const at = shown.refresh / RefreshesPerSecond;
        assert.equal(shown.state, "running");
        assert.ok(at >= form.ms / 1000 && at < form.ms / 1000 + 3, `${form.hash} shows refresh ${shown.refresh} (${at.toFixed(2)} s)`);
        if (form.hash === "#t=1:30") {
          assert.equal(firstDifference(shown.rgba, nativeRefreshes([shown.refresh])(shown.refresh)), null, `refresh ${shown.refresh} differs from the native one`);
          // A new address while it plays goes there.
          await page.evaluate(() => (location.hash = "#t=20"));
          await page.waitForFunction(() => Math.abs(window.tidewater.refresh / 70 - 20) < 2, null, { timeout: 10000, polling: 20 });
        }
        assert.deepEqual(problems, []);
      } finally {
        await c.close();
      }
    });
  }
});
// The first refresh of a run from the beginning is well within its first second.
const RefreshesPerSecondBound = RefreshesPerSecond;

test("the scenes are known from the first second: Page Down right after the start goes to the next scene at once; another module's scenes are measured, and a scene key waits for them with a word", async () => {
  const scenes = manifestScenes();
  const { context } = await launch();
  try {
    const page = await context.newPage();
    const problems = watch(page);
    await page.goto(`${origin}/`);
    await page.waitForFunction(() => window.tidewater.state === "ready", null, { timeout: 30000 });
    const known = await page.evaluate(() => window.tidewater.timeline?.map(({ hi, lo, scene }) => ({ hi, lo, scene })));
    assert.deepEqual(known, scenes.map(({ hi, lo, scene }) => ({ hi, lo, scene })), "the scenes are not known at the start");
    assert.equal(await page.locator("#scenes .mark").count(), scenes.length - 1);
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => performance.now() - window.tidewater.startMs >= 200 && window.tidewater.refresh > 0, null, { timeout: 10000, polling: 10 });
    const pressed = Date.now();
    await page.keyboard.press("PageDown");
    const target = secondsOfScene(scenes[1]);
    await page.waitForFunction((t) => window.tidewater.refresh / 70.086 >= t, target, { timeout: 10000, polling: 10 });
    const landedMs = Date.now() - pressed;
    await page.waitForTimeout(300);
    const shown = await shownRefresh(page);
    assert.ok(shown.refresh / RefreshesPerSecond < target + 1, `Page Down went to refresh ${shown.refresh}, the next scene begins at ${target.toFixed(2)} s`);
    assert.equal(firstDifference(shown.rgba, nativeRefreshes([shown.refresh])(shown.refresh)), null, `refresh ${shown.refresh} differs from the native one`);
    console.log(`Page Down 0.2 s after the start: the next scene on screen ${landedMs} ms after the key`);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }

  // Another module than the manifest's (here: a manifest whose hash does not match): the page
  // measures the scenes itself, and gets the same as the build; a Page Down before they are
  // there says so, lets picture and sound go on, and goes through when they come.
  const { context: other } = await launch();
  try {
    const page = await other.newPage();
    const problems = watch(page);
    await page.goto(`${origin}/bad-tidewater.json/`);
    await page.waitForFunction(() => window.tidewater.state === "ready", null, { timeout: 30000 });
    assert.equal(await page.evaluate(() => window.tidewater.timeline), null, "the manifest's scenes were taken for another module");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => window.tidewater.refresh > 0, null, { timeout: 10000, polling: 20 });
    await page.keyboard.press("PageDown");
    const waiting = await page.evaluate(() => [window.tidewater.timeline === null, document.getElementById("flash").hidden, document.getElementById("flash").textContent, window.tidewater.refresh]);
    if (waiting[0]) {
      assert.equal(waiting[1], false, "no word while the scene key waits");
      assert.match(waiting[2], /Finding the scenes/);
      await page.waitForTimeout(500);
      const moved = await page.evaluate(() => window.tidewater.refresh);
      assert.ok(moved > waiting[3] + 20, `the picture stood while the scene key waited (${waiting[3]} -> ${moved})`);
    }
    await page.waitForFunction(() => window.tidewater.timeline !== null, null, { timeout: 60000 });
    const measured = await page.evaluate(() => window.tidewater.timeline.map(({ hi, lo, scene }) => ({ hi, lo: lo >>> 0, scene })));
    // The captions too, measured after the scenes, the same as the build's.
    await page.waitForFunction(() => window.tidewater.captions !== null, null, { timeout: 60000 });
    assert.deepEqual(await page.evaluate(() => window.tidewater.captions), manifestCaptions());
    assert.deepEqual(measured, scenes.map(({ hi, lo, scene }) => ({ hi, lo, scene })), "the page's scenes differ from the build's");
    const target = secondsOfScene(scenes[1]);
    await page.waitForFunction((t) => window.tidewater.refresh / 70.086 >= t, target, { timeout: 10000, polling: 20 });
    assert.equal(await page.locator("#flash").isVisible(), false, "the word stays after the scenes came");
    assert.deepEqual(problems, []);
  } finally {
    await other.close();
  }
});

test("an interruption of the audio output: a note while it lasts, and the music heard again after it, in step with the picture", async () => {
  const { context } = await launch();
  try {
    const page = await context.newPage();
    const problems = watch(page);
    await page.addInitScript(installAudioTap);
    await page.goto(`${origin}/`);
    await page.waitForFunction(() => window.tidewater.state === "ready", null, { timeout: 30000 });
    await page.keyboard.press("Enter");
    await untilPlayed(page, 4);
    // The system takes the output for a second (as a phone does for a call): the context is
    // suspended, and asking it to go on does nothing until the second is over.
    const resumedAt = await page.evaluate(async () => {
      const context = window.tidewater.audioContext;
      const resume = context.resume;
      context.resume = () => new Promise(() => {});
      await context.suspend();
      await new Promise((resolve) => setTimeout(resolve, 1000));
      window.testNoteDuring = document.getElementById("notices").innerText;
      context.resume = resume;
      await context.resume();
      return context.currentTime * context.sampleRate;
    });
    assert.match(await page.evaluate(() => window.testNoteDuring), /sound was interrupted/);
    await page.waitForTimeout(1500);
    const tap = await page.evaluate(() => window.testTapReport());
    const silentAfter = tap.runs.filter(([from, length]) => from + length > resumedAt).map(([from, length]) => [from - resumedAt, length]);
    const backAfter = silentAfter.length > 0 && silentAfter[0][0] <= 0 ? silentAfter[0][0] + silentAfter[0][1] : 0;
    assert.ok(tap.now - resumedAt > SampleRate, "the tap has not run on");
    assert.ok(backAfter <= SampleRate / 2, `the music came back ${(backAfter / SampleRate).toFixed(2)} s after the resume (silences after it: ${JSON.stringify(silentAfter)})`);
    assert.ok(silentAfter.every(([from, length]) => from <= 0 || length < 480), `silences after the resume: ${JSON.stringify(silentAfter)}`);
    const after = await shownRefresh(page);
    assert.ok(after.audioPeak > 1000);
    assert.ok(behindSound(after) >= -1 && behindSound(after) <= 0.2 * RefreshesPerSecond, `after the interruption: refresh ${after.refresh}, ${behindSound(after)} behind the sound`);
    assert.doesNotMatch(await page.locator("#notices").innerText(), /interrupted/, "the note stays after the sound came back");
    console.log(`after a resume the music was heard again ${((1000 * backAfter) / SampleRate).toFixed(0)} ms later`);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test("on a phone held upright (390x844) the timeline is wide, shows the length, the captions fit, and nothing is cut off", async () => {
  const { context } = await launch({ context: { hasTouch: true, isMobile: true, viewport: { width: 390, height: 844 } } });
  try {
    const page = await context.newPage();
    const problems = watch(page);
    await page.goto(`${origin}/`);
    await page.waitForFunction(() => window.tidewater.state === "ready", null, { timeout: 30000 });
    await page.locator("#captions-button").tap();
    assert.equal(await page.evaluate(() => window.tidewater.state), "ready", "the captions button started the intro");
    await page.touchscreen.tap(200, 400);
    await untilPlayed(page, 20);
    await page.keyboard.press("ArrowRight");  // the display line, at its longest in a later scene
    await page.waitForFunction(() => window.tidewater.viewer?.display && !window.tidewater.viewer.seeking, null, { timeout: 10000 });
    await page.mouse.move(100, 100);
    await page.mouse.move(110, 120);
    await page.waitForTimeout(300);
    if (process.env.INTRO_WEB_SCREENSHOT) await page.screenshot({ path: process.env.INTRO_WEB_SCREENSHOT.replace(/\.png$/, "-phone.png") });
    const boxes = await page.evaluate(() => {
      const box = (id) => {
        const e = document.getElementById(id);
        const r = e.getBoundingClientRect();
        return { id, left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width, visible: getComputedStyle(e).visibility === "visible" && r.width > 0, clipped: e.scrollWidth > e.clientWidth + 1 };
      };
      return ["scenes", "timeline", "clock", "length", "osd", "fullscreen", "captions-button", "look-button", "touch-esc", "touch-space"].map(box);
    });
    const byId = Object.fromEntries(boxes.map((b) => [b.id, b]));
    // The lines of the page up (the second page of the invitation), each over its line: none cut
    // off, none in another's way, none too small to read.
    const lines = await page.evaluate(() =>
      [...document.querySelectorAll("#captions .caption")].map((e) => {
        const r = e.getBoundingClientRect();
        return { text: e.textContent, left: r.left, right: r.right, top: r.top, bottom: r.bottom, size: parseFloat(getComputedStyle(e).fontSize), clipped: e.scrollWidth > e.clientWidth + 1 };
      }),
    );
    assert.ok(lines.length >= 2, `${lines.length} captions up: ${JSON.stringify(lines)}`);
    lines.forEach((l, i) => {
      assert.ok(l.left >= 0 && l.right <= 390 && !l.clipped && l.size >= 13, `a caption cut off or too small: ${JSON.stringify(l)}`);
      if (i > 0) assert.ok(l.top >= lines[i - 1].bottom - 0.5, `captions overlap: ${JSON.stringify(lines)}`);
    });
    assert.ok(byId.scenes.width >= 300, `the timeline's track is ${byId.scenes.width} px wide`);
    assert.match(await page.locator("#length").textContent(), /^2:00\.\d\d$/);
    for (const b of boxes) {
      assert.ok(b.visible, `${b.id} is not visible`);
      assert.ok(b.left >= 0 && b.right <= 390 && b.top >= 0 && b.bottom <= 844, `${b.id} reaches out of the screen: ${JSON.stringify(b)}`);
      assert.ok(!b.clipped, `${b.id} is cut off`);
    }
    // The buttons keep clear of the touch controls.
    for (const button of ["fullscreen", "captions-button", "look-button"]) {
      for (const key of ["touch-esc", "touch-space"]) {
        const [b, k] = [byId[button], byId[key]];
        assert.ok(b.left >= k.right || b.right <= k.left || b.top >= k.bottom || b.bottom <= k.top, `${button} lies over ${key}: ${JSON.stringify([b, k])}`);
      }
    }
    // The timeline lies under the picture, clear of the buttons.
    assert.ok(byId.timeline.bottom <= byId.fullscreen.top && byId.timeline.bottom <= byId["touch-esc"].top, JSON.stringify(boxes));
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test("keys that do nothing yet say so: H and the viewer's keys before the start, Esc before the music; Home while paused shows the start's empty picture; the timeline takes the keyboard", async () => {
  const { context } = await launch({ context: { viewport: { width: 1280, height: 720 } } });
  try {
    const page = await context.newPage();
    const problems = watch(page);
    await page.goto(`${origin}/`);
    await page.waitForFunction(() => window.tidewater.state === "ready", null, { timeout: 30000 });
    await page.keyboard.press("h");
    assert.ok(await page.locator("#help").isVisible(), "H before the start shows no help card");
    assert.match(await page.locator("#help").innerText(), /timeline[\s\S]*#t=/);
    await page.keyboard.press("h");
    assert.equal(await page.locator("#help").isVisible(), false);
    await page.keyboard.press("PageDown");
    assert.match(await page.locator("#flash").textContent(), /while the intro plays/);
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => window.tidewater.refresh > 0, null, { timeout: 10000 });
    await page.keyboard.press("Escape");
    assert.match(await page.locator("#flash").textContent(), /Esc ends the intro once its music has begun/);
    assert.ok(await page.locator("#flash").isVisible());
    await page.waitForTimeout(300);
    assert.equal(await page.evaluate(() => window.tidewater.state), "running", "Esc before the music ended it");

    // The timeline: reached with Tab, its length said; the keys move it.
    await untilPlayed(page, 4);
    await page.mouse.move(300, 300);
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement.id), "timeline");
    assert.match(await page.locator("#timeline").getAttribute("aria-valuetext"), /^0:0\d\.\d\d of 2:00\.\d\d$/);
    const before = await page.evaluate(() => window.tidewater.viewer.atMs);
    await page.keyboard.press("ArrowRight");
    await page.waitForFunction((b) => !window.tidewater.viewer.seeking && window.tidewater.viewer.atMs > b + 4500, before, { timeout: 10000 });
    assert.ok(Number(await page.locator("#timeline").getAttribute("aria-valuenow")) > before / 1000 + 4.5);

    // Home while paused: the start has no picture yet, so the screen goes black under 0:00.00.
    await page.keyboard.press("p");
    await page.waitForFunction(() => window.tidewater.viewer?.paused && !window.tidewater.viewer.seeking, null, { timeout: 5000 });
    const held = await pausedRefresh(page);
    assert.ok(held.rgba.some((v, i) => i % 4 !== 3 && v !== 0), "the paused picture is black already");
    await page.keyboard.press("Home");
    await page.waitForFunction(() => window.tidewater.viewer?.atMs === 0 && !window.tidewater.viewer.seeking, null, { timeout: 10000 });
    // The canvas is cleared when the picture's thread hears of it: then it says it shows no refresh.
    let home = await shownRefresh(page);
    for (let tries = 0; home.refresh !== -1 && tries < 50; ++tries) {
      await page.waitForTimeout(100);
      home = await shownRefresh(page);
    }
    assert.ok(home.rgba.every((v, i) => i % 4 === 3 || v === 0), "the old picture stays after Home while paused");
    assert.match(await page.locator("#osd").textContent(), /^0:00\.00 .*paused$/);
    await page.keyboard.press("p");
    await page.waitForFunction(() => window.tidewater.refresh > 70, null, { timeout: 10000 });
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test("tools/serve-web: --help, validators and 304 for what the browser has, a compressed copy only when it is not older than its file", async () => {
  const help = execFileSync(serveWeb, ["--help"]).toString();
  assert.match(help, /serve-web \[DIR\] \[PORT\]/);
  // A copy of the site, so that a file can be replaced after its compressed copies were written.
  const copy = scratchDir("tidewater-site-");
  fs.cpSync(site, copy, { recursive: true, preserveTimestamps: true });
  const port = await new Promise((resolve) => {
    const probe = net.createServer().listen(0, "127.0.0.1", () => {
      const { port: free } = probe.address();
      probe.close(() => resolve(free));
    });
  });
  const child = spawn(serveWeb, [copy, String(port)], { stdio: ["ignore", "ignore", "pipe"] });
  try {
    await new Promise((resolve, reject) => {
      child.stderr.on("data", (data) => String(data).includes("Serving") && resolve());
      child.on("exit", (code) => reject(new Error(`serve-web exited with ${code}`)));
    });
    const get = (name, headers = {}) =>
      new Promise((resolve, reject) => {
        http.get({ host: "127.0.0.1", port, path: `/${name}`, headers }, (response) => {
          const body = [];
          response.on("data", (piece) => body.push(piece));
          response.on("end", () => resolve({ status: response.statusCode, headers: response.headers, body: Buffer.concat(body) }));
        }).on("error", reject);
      });
    const first = await get("tidewater-worker.js", { "Accept-Encoding": "gzip, br" });
    assert.equal(first.status, 200);
    assert.equal(first.headers["content-encoding"], "br");
    assert.deepEqual(zlib.brotliDecompressSync(first.body), fs.readFileSync(path.join(copy, "tidewater-worker.js")));
    assert.ok(first.headers.etag && first.headers["last-modified"], JSON.stringify(first.headers));
    for (const validator of [{ "If-None-Match": first.headers.etag }, { "If-Modified-Since": first.headers["last-modified"] }]) {
      const again = await get("tidewater-worker.js", { "Accept-Encoding": "gzip, br", ...validator });
      assert.equal(again.status, 304, JSON.stringify(validator));
      assert.equal(again.body.length, 0);
      assert.equal(again.headers.etag, first.headers.etag);
    }
    // The file replaced after the build: its copies are stale, and the file itself goes out.
    await new Promise((resolve) => setTimeout(resolve, 20));
    fs.writeFileSync(path.join(copy, "tidewater-worker.js"), "// replaced\n");
    const replaced = await get("tidewater-worker.js", { "Accept-Encoding": "gzip, br", "If-None-Match": first.headers.etag });
    assert.equal(replaced.status, 200);
    assert.equal(replaced.headers["content-encoding"], undefined);
    assert.equal(replaced.body.toString(), "// replaced\n");
    assert.notEqual(replaced.headers.etag, first.headers.etag);
  } finally {
    child.kill();
  }

  // In the browser: a reload asks with the validators (Chromium does not list the ones its cache
  // adds among the request's headers) and is answered with 304.
  const serving = await startServeWeb();
  const { context } = await launch();
  try {
    const page = await context.newPage();
    const cdp = await context.newCDPSession(page);
    await cdp.send("Network.enable");
    const answers = [];
    cdp.on("Network.responseReceivedExtraInfo", (e) => answers.push({ id: e.requestId, status: e.statusCode }));
    const urls = new Map();
    cdp.on("Network.requestWillBeSent", (e) => urls.set(e.requestId, new URL(e.request.url).pathname));
    await page.goto(`${serving.origin}/`);
    await page.waitForFunction(() => window.tidewater.state === "ready", null, { timeout: 30000 });
    answers.length = 0;
    await page.reload();
    await page.waitForFunction(() => window.tidewater?.state === "ready", null, { timeout: 30000 });
    const wasm = [...urls].filter(([, name]) => name === "/tidewater.wasm").map(([id]) => id).pop();
    const seen = answers.filter((a) => a.id === wasm);
    assert.ok(seen.some((a) => a.status === 304), `the reload was not answered with 304: ${JSON.stringify(seen)}`);
  } finally {
    await context.close();
    serving.child.kill();
  }
});

// Debian's Firefox, driven over WebDriver BiDi (playwright-core's Firefox otherwise needs a
// patched build of its own; the newest playwright-core asks for a BiDi command that Firefox ESR
// does not have, so this test uses an older one). Headless Firefox here has no audio device: its
// audio context never runs, so the page says so and plays silently on the worker's clock, and the
// sound is not checked.
test("in Firefox the page plays the intro, shows the native program's refreshes and the captions, ends on Esc, starts at #t=1:30 and says what fails", async (t) => {
  const firefox = fs.existsSync("/usr/bin/firefox-esr") ? "/usr/bin/firefox-esr" : null;
  if (firefox === null) {
    t.skip("Debian's firefox-esr is not installed");
    return;
  }
  const { _bidiFirefox } = require("playwright-core-bidi");
  const serving = await startServeWeb();
  const browser = await _bidiFirefox.launch({ channel: "moz-firefox", executablePath: firefox, headless: true });
  try {
    const page = await browser.newPage();
    const problems = watch(page);
    await page.addInitScript(testInstruments);
    await page.goto(`${serving.origin}/`);
    await page.waitForFunction(() => window.tidewater?.state === "ready", null, { timeout: 30000 });
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => window.tidewater.state === "running");
    await page.keyboard.press("c");
    const snapshots = [];
    for (const seconds of [8, 12]) {
      await untilPlayed(page, seconds);
      snapshots.push(await shownRefresh(page));
    }
    // The captions: the lines up in the refresh taken to be drawn, over the picture.
    const captioned = await page.evaluate(() => ({ refresh: window.tidewater.captionsRefresh, lines: [...document.querySelectorAll("#captions .caption")].map((e) => e.textContent) }));
    const cues = manifestCaptions();
    assert.deepEqual(captioned.lines, cues.filter((c) => c.from <= captioned.refresh && captioned.refresh < c.to).map((c) => c.text));
    assert.ok(captioned.lines.length > 0, `no caption up at refresh ${captioned.refresh}`);
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll("#transcript p")].map((e) => e.textContent)), cues.filter((c) => c.from <= captioned.refresh).map((c) => c.text));
    const notes = await page.evaluate(() => window.tidewater.notes);
    // Without an audio device the page says so, and the note stays in sight while it plays.
    if (notes.length > 0) assert.ok(await page.locator(".notice").first().isVisible(), `the note is not in sight: ${notes.join("; ")}`);
    const native = nativeRefreshes(snapshots.map((s) => s.refresh));
    snapshots.forEach((s, i) => {
      assert.ok(s.refresh > 0, `a refresh is shown at snapshot ${i}`);
      assert.equal(firstDifference(s.rgba, native(s.refresh)), null, `refresh ${s.refresh} differs from the native one`);
    });
    // The picture moves on with the clock: about 4 s of refreshes between the two.
    const moved = snapshots[1].refresh - snapshots[0].refresh;
    assert.ok(moved > 3 * RefreshesPerSecond && moved < 5 * RefreshesPerSecond, `${moved} refreshes in 4 s`);
    await page.keyboard.press("Escape", { delay: 100 });
    await page.waitForFunction(() => window.tidewater.state === "ended", null, { timeout: 10000 });
    assert.match(await page.locator("#message").textContent(), /ended/);
    assert.deepEqual(problems, []);
    // #t= in minutes and seconds (from another page: a new address that differs only in its
    // hash does not load the page again).
    await page.goto("about:blank");
    await page.goto(`${serving.origin}/#t=1:30`);
    await page.waitForFunction(() => window.tidewater?.state === "ready", null, { timeout: 30000 });
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => window.tidewater.refresh > 0, null, { timeout: 15000 });
    const linked = await page.evaluate(() => window.tidewater.refresh);
    assert.ok(linked >= 90 * 70 && linked < 93 * 70, `#t=1:30 shows refresh ${linked}`);
    // A page script missing, and a broken module: said at load, with no uncaught error.
    for (const [url, detail] of [["/no-tidewater-player.js/", /tidewater-player\.js could not be loaded \(HTTP 404/], ["/bad-zevivova.s3m/", /^$/]]) {
      await page.goto(`${origin}${url}`);
      await page.waitForFunction(() => document.getElementById("message").className === "failure", null, { timeout: 30000 });
      await page.waitForTimeout(300);
      assert.match(await page.locator("#detail").textContent(), detail);
    }
    assert.deepEqual(problems.filter((p) => p.startsWith("page error")), []);
    console.log(`Firefox: refreshes ${snapshots.map((s) => s.refresh).join(", ")} shown as the native ones; notes: ${notes.join("; ") || "none"}`);
  } finally {
    await browser.close();
    serving.child.kill();
  }
});
