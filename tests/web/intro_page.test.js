"use strict";
// The intro's web page in Debian's headless Chromium: it loads without console errors, the music
// plays through the audio worklet, the refreshes it shows are the native program's pixel for
// pixel, Esc ends it, and a missing module gets the native program's message.
//
// Run by tools/test-web, which builds what it needs and sets:
//   INTRO_WEB_SITE    the folder tools/build-web wrote
//   INTRO_BINARY      the native intro
//   INTRO_NATIVE_DIR  a folder holding zevivova.s3m, where the native intro is run
const test = require("node:test");
const assert = require("node:assert/strict");
const { execFileSync, spawnSync } = require("node:child_process");
const fs = require("node:fs");
const http = require("node:http");
const os = require("node:os");
const path = require("node:path");
const zlib = require("node:zlib");
const { chromium } = require("playwright-core");

const site = process.env.INTRO_WEB_SITE;
const binary = process.env.INTRO_BINARY;
const nativeDir = process.env.INTRO_NATIVE_DIR;
const ModuleFile = "zevivova.s3m";

// The machine's time base and refresh period, as the virtual PC has them.
const UnitsPerSecond = 1193182n * 12587500n;
const FrameTime = 449n * 800n * 596591n;
const Width = 328;
const Height = 414;
const BorderLines = 7;
const BorderPixels = 4;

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

// Serves the page; under /no-module/ the same page without its module, under /no-audio/ without
// its audio worklet's script.
function startServer() {
  const types = { ".html": "text/html", ".js": "text/javascript", ".wasm": "application/wasm" };
  const hidden = { "/no-module/": ModuleFile, "/no-audio/": "audio-worklet.js" };
  const server = http.createServer((request, response) => {
    let name = new URL(request.url, "http://localhost").pathname;
    let hide = null;
    for (const [prefix, file] of Object.entries(hidden)) {
      if (name.startsWith(prefix)) {
        name = name.slice(prefix.length - 1);
        hide = file;
      }
    }
    if (name === "/") name = "/index.html";
    const file = path.join(site, path.normalize(name).replace(/^(\.\.[/\\])+/, ""));
    if (path.basename(file) === hide || !fs.existsSync(file)) {
      response.writeHead(404);
      response.end();
      return;
    }
    response.writeHead(200, { "Content-Type": types[path.extname(file)] || "application/octet-stream" });
    response.end(fs.readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

// CPU time (seconds) of the browser whose command line names profile, with all its children.
function browserCpuSeconds(profile) {
  const procs = new Map();
  for (const pid of fs.readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, "latin1");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      const cmdline = fs.readFileSync(`/proc/${pid}/cmdline`, "latin1");
      procs.set(pid, { ppid: fields[1], ticks: Number(fields[11]) + Number(fields[12]), cmdline });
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
  let ticks = 0;
  for (const pid of family) ticks += procs.get(pid).ticks;
  const perSecond = Number(execFileSync("getconf", ["CLK_TCK"]).toString().trim());
  return ticks / perSecond;
}

async function launch() {
  const profile = scratchDir("intro-chromium-");
  const args = [
    "--disable-gpu",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--autoplay-policy=no-user-gesture-required",
  ];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  const executablePath = execFileSync("sh", ["-c", "command -v chromium"]).toString().trim();
  const context = await chromium.launchPersistentContext(profile, { executablePath, headless: true, args });
  return { context, profile };
}

// The page's state, the refresh it shows and that refresh's pixels, all from one moment.
async function shownRefresh(page) {
  const shown = await page.evaluate(() => {
    const p = window.introPage;
    const image = p.picture.getContext("2d").getImageData(0, 0, p.picture.width, p.picture.height);
    return {
      refresh: p.refresh,
      state: p.state,
      // As base64: a large array would keep the page's thread busy long enough to starve the audio.
      rgba: (() => {
        let text = "";
        for (let at = 0; at < image.data.length; at += 0x8000) {
          text += String.fromCharCode.apply(null, image.data.subarray(at, at + 0x8000));
        }
        return btoa(text);
      })(),
      audioTaken: p.audioTaken,
      audioPeak: p.audioPeak,
      audioLatency: p.audioLatency,
      audioMissing: p.audioMissing,
      shown: p.shown,
      dropped: p.dropped,
      busyMs: p.busyMs,
      ms: performance.now() - p.startMs,
    };
  });
  shown.rgba = Buffer.from(shown.rgba, "base64");
  return shown;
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
  for (const [name, value] of Object.entries({ INTRO_WEB_SITE: site, INTRO_BINARY: binary, INTRO_NATIVE_DIR: nativeDir })) {
    assert.ok(value, `${name} is not set (run tools/test-web)`);
  }
  server = await startServer();
  origin = `http://127.0.0.1:${server.address().port}`;
});
test.after(() => {
  if (server) server.close();
  for (const dir of scratch) fs.rmSync(dir, { recursive: true, force: true });
});

test("the page plays the intro with its music, shows the native program's refreshes and ends on Esc", async () => {
  const { context, profile } = await launch();
  try {
    const page = await context.newPage();
    const problems = [];
    page.on("console", (message) => {
      if (message.type() === "error") problems.push(`console: ${message.text()}`);
    });
    page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
    await page.goto(`${origin}/`);
    await page.waitForFunction(() => window.introPage.state === "ready", null, { timeout: 30000 });
    await page.mouse.click(20, 20);  // the start gesture
    await page.waitForFunction(() => window.introPage.state === "running");

    // Shown refreshes at three moments, the last well into the song.
    const cpuBefore = browserCpuSeconds(profile);
    const wallBefore = Date.now();
    const snapshots = [];
    // The last one falls where the picture changes with every refresh (the logo in full motion).
    for (const seconds of [4, 12, 19.5]) {
      await page.waitForFunction((s) => performance.now() - window.introPage.startMs >= s * 1000, seconds, {
        timeout: 30000,
        polling: 50,
      });
      snapshots.push(await shownRefresh(page));
    }
    const cpu = browserCpuSeconds(profile) - cpuBefore;
    const wall = (Date.now() - wallBefore) / 1000;
    const last = snapshots[snapshots.length - 1];

    // The music runs: the worklet's clock kept pace with the page's, and it played sound.
    assert.ok(last.audioTaken > 0.8 * 48 * last.ms, `worklet took ${last.audioTaken} samples in ${last.ms} ms`);
    assert.ok(last.audioPeak > 1000, `loudest sample played ${last.audioPeak}`);
    // The stream came in time: at most 1% of it was played late as silence.
    assert.ok(last.audioMissing <= last.audioTaken / 100, `${last.audioMissing} of ${last.audioTaken} frames late`);
    // The refresh shown follows the audio clock: never ahead of what the worklet has put out, and
    // behind it by the audio system's latency and no more than 0.1 s besides.
    const refreshesPerSecond = Number(UnitsPerSecond) / Number(FrameTime);
    const heardRefresh = (last.audioTaken / 48000) * refreshesPerSecond;
    const behind = heardRefresh - last.refresh;
    const allowed = (last.audioLatency / 48000 + 0.1) * refreshesPerSecond;
    assert.ok(behind >= -1 && behind <= allowed, `refresh ${last.refresh}, worklet at refresh ${heardRefresh}`);

    // The same refreshes from the native program, run headless.
    const shots = scratchDir("intro-native-");
    // For the last snapshot the refreshes before and after it too: the page's must equal its own
    // refresh's and none of its neighbours'.
    const args = ["--headless"];
    const shot = (refresh) => path.join(shots, `${refresh}.png`);
    const nativeAt = (refresh) => monitorPictureOf(readIndexedPng(shot(refresh)));
    const refreshes = snapshots.map((s) => s.refresh).concat([last.refresh - 1, last.refresh + 1]);
    for (const refresh of refreshes) args.push("--screenshot", `${secondsOfRefresh(refresh)}:${shot(refresh)}`);
    execFileSync(binary, args, { cwd: nativeDir, stdio: ["ignore", "ignore", "inherit"] });
    snapshots.forEach((s, i) => {
      assert.ok(s.refresh > 0, `a refresh is shown at snapshot ${i}`);
      const difference = firstDifference(s.rgba, nativeAt(s.refresh));
      assert.equal(difference, null, `refresh ${s.refresh} differs from the native one at ${difference}`);
    });
    for (const neighbour of [last.refresh - 1, last.refresh + 1]) {
      assert.notEqual(firstDifference(last.rgba, nativeAt(neighbour)), null, `refresh ${last.refresh} equals ${neighbour}`);
    }

    // A stall of the page's thread drops refreshes but not the sync: a second later the picture is
    // back where the worklet is.
    await page.evaluate(() => {
      const until = performance.now() + 600;
      while (performance.now() < until) {
        // the page's thread is held, as by a long task of its own
      }
    });
    await page.waitForTimeout(1000);
    const after = await shownRefresh(page);
    const afterBehind = (after.audioTaken / 48000) * refreshesPerSecond - after.refresh;
    assert.ok(afterBehind >= -1 && afterBehind <= allowed, `after a stall: refresh ${after.refresh}, ${afterBehind} behind`);

    // Space held: the idle indicator's colour (32, 16, 48 on the DAC) shows in the border.
    await page.keyboard.down("Space");
    await page.waitForTimeout(300);
    const held = await shownRefresh(page);
    await page.keyboard.up("Space");
    const indicator = [130, 65, 195];
    const bandLines = [];
    for (let line = 0; line < Height; ++line) {
      const at = line * Width * 4;
      if (indicator.every((v, c) => held.rgba[at + c] === v)) bandLines.push(line);
    }
    assert.ok(bandLines.length > 0, "no border line in the indicator's colour while Space is held");

    await page.keyboard.press("Escape", { delay: 100 });  // a press as long as a person's
    await page.waitForFunction(() => window.introPage.state !== "running", null, { timeout: 10000 });
    const end = await page.evaluate(() => ({ state: window.introPage.state, status: window.introPage.status }));
    assert.deepEqual(end, { state: "ended", status: 0 });
    assert.deepEqual(problems, []);

    const frames = last.shown + last.dropped;
    console.log(
      `while playing: browser CPU ${((100 * cpu) / wall).toFixed(1)}% of one core over ${wall.toFixed(1)} s; ` +
        `the machine kept the page's thread busy ${((100 * last.busyMs) / last.ms).toFixed(1)}% of the time; ` +
        `${last.shown} refreshes shown, ${last.dropped} superseded of ${frames}; ` +
        `picture ${((1000 * behind) / refreshesPerSecond).toFixed(0)} ms behind the worklet's output, ` +
        `whose latency is ${((1000 * last.audioLatency) / 48000).toFixed(0)} ms; ` +
        `${last.audioMissing} of ${last.audioTaken} audio frames came too late`,
    );
  } finally {
    await context.close();
  }
});

test("without its module the page shows the native program's message", async () => {
  const empty = scratchDir("intro-nomodule-");
  const native = spawnSync(binary, ["--headless"], { cwd: empty, encoding: "utf8" });
  assert.equal(native.status, 1);
  const nativeMessage = native.stderr.trim();
  assert.match(nativeMessage, /zevivova\.s3m/);

  const { context } = await launch();
  try {
    const page = await context.newPage();
    const errors = [];
    page.on("console", (message) => {
      if (message.type() === "error") errors.push(message.text());
    });
    await page.goto(`${origin}/no-module/`);
    await page.waitForFunction(() => window.introPage.state === "failed", null, { timeout: 30000 });
    const shown = await page.evaluate(() => ({
      status: window.introPage.status,
      message: window.introPage.message,
      text: document.getElementById("message").textContent,
    }));
    assert.deepEqual(shown, { status: 1, message: nativeMessage, text: nativeMessage });
    // The message is also on the console, beside the browser's own note of the missing file.
    assert.ok(errors.includes(nativeMessage), errors.join("\n"));
  } finally {
    await context.close();
  }
});

test("without an audio output the intro runs on the page's clock and shows the same refreshes", async () => {
  const { context } = await launch();
  try {
    const page = await context.newPage();
    const errors = [];
    page.on("console", (message) => {
      if (message.type() === "error") errors.push(message.text());
    });
    // The worklet's script cannot be had, so the page has no audio output.
    await page.goto(`${origin}/no-audio/`);
    await page.waitForFunction(() => window.introPage.state === "ready", null, { timeout: 30000 });
    await page.mouse.click(20, 20);
    await page.waitForFunction(() => performance.now() - window.introPage.startMs >= 6000, null, { polling: 50 });
    const s = await shownRefresh(page);
    const notes = await page.evaluate(() => window.introPage.notes);
    assert.equal(s.state, "running");
    assert.ok(notes.some((n) => n.startsWith("no audio output")), notes.join("\n"));
    // The page clock stands in from the start: the refresh shown is where six seconds put it.
    const expected = (s.ms / 1000) * (Number(UnitsPerSecond) / Number(FrameTime));
    assert.ok(Math.abs(s.refresh - expected) < 21, `refresh ${s.refresh} after ${s.ms} ms`);

    const shots = scratchDir("intro-native-");
    const file = path.join(shots, "shot.png");
    execFileSync(binary, ["--headless", "--screenshot", `${secondsOfRefresh(s.refresh)}:${file}`], {
      cwd: nativeDir,
      stdio: ["ignore", "ignore", "inherit"],
    });
    assert.equal(firstDifference(s.rgba, monitorPictureOf(readIndexedPng(file))), null);
    // Only the browser's own report of the missing script.
    assert.ok(errors.every((e) => e.includes("404")), errors.join("\n"));
  } finally {
    await context.close();
  }
});
