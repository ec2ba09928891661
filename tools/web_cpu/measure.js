"use strict";
// The web page's CPU cost beside a bare page, in headless Chromium with software compositing
// (tools/web-cpu runs this). Each round opens, one after the other in the same window size, the
// page playing the intro from 0:14 (the text over the picture), the bare page (bare.html: a
// 320x200 canvas drawn 70 times a second by a worker, and an audio worklet's tone), the page
// from 0:40 (the rotozoomer) and the bare page again, each in a fresh browser, and counts the
// processor time of the whole browser (all its processes) over SECONDS once it has played for
// two. It prints each round and the medians, as a share of one core and as the ratio to the bare
// page of the same round.
//
//   node measure.js SITE [SECONDS] [ROUNDS]
const { execFileSync } = require("node:child_process");
const fs = require("node:fs");
const http = require("node:http");
const os = require("node:os");
const path = require("node:path");
const { chromium } = require("playwright-core");

const [site, seconds = "15", rounds = "3"] = process.argv.slice(2);
if (!site || !fs.existsSync(path.join(site, "index.html"))) {
  console.error("usage: node measure.js SITE [SECONDS] [ROUNDS]   (SITE: the folder tools/build-web wrote)");
  process.exit(2);
}
const bare = __dirname;
const perSecond = Number(execFileSync("getconf", ["CLK_TCK"]).toString().trim());
const types = { ".html": "text/html", ".js": "text/javascript", ".wasm": "application/wasm", ".json": "application/json" };

// The site at /, the bare page at /bare/.
const server = http.createServer((request, response) => {
  let name = new URL(request.url, "http://localhost").pathname;
  let root = site;
  if (name.startsWith("/bare/")) {
    root = bare;
    name = name.slice("/bare".length);
    if (name === "/") name = "/bare.html";
  } else if (name === "/") {
    name = "/index.html";
  }
  const file = path.join(root, path.normalize(name));
  if (!file.startsWith(root) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
    response.writeHead(404);
    response.end();
    return;
  }
  response.writeHead(200, { "Content-Type": types[path.extname(file)] || "application/octet-stream" });
  response.end(fs.readFileSync(file));
});

// Processor time (seconds) of every process whose command line names the profile, and of their
// children.
function browserCpu(profile) {
  const procs = new Map();
  for (const pid of fs.readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, "latin1");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      procs.set(pid, { ppid: fields[1], ticks: Number(fields[11]) + Number(fields[12]), cmdline: fs.readFileSync(`/proc/${pid}/cmdline`, "latin1") });
    } catch {
      // the process ended while it was being read
    }
  }
  const family = new Set([...procs].filter(([, p]) => p.cmdline.includes(profile)).map(([pid]) => pid));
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
  return ticks / perSecond;
}

async function measure(origin, kind) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "tidewater-cpu-"));
  const args = ["--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync", "--autoplay-policy=no-user-gesture-required"];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  const executablePath = execFileSync("sh", ["-c", "command -v chromium"]).toString().trim();
  const context = await chromium.launchPersistentContext(profile, { executablePath, headless: true, args, viewport: { width: 960, height: 720 } });
  try {
    const page = await context.newPage();
    if (kind === "bare") {
      await page.goto(`${origin}/bare/`);
      await page.evaluate(() => window.start());
    } else {
      await page.goto(`${origin}/#t=${kind === "rotozoomer" ? 40 : 14}`);
      await page.waitForFunction(() => !document.getElementById("overlay").hidden && /start/.test(document.getElementById("message").textContent), null, { timeout: 30000 });
      await page.keyboard.press("Enter");
    }
    await page.waitForTimeout(2000);
    const before = browserCpu(profile);
    const start = Date.now();
    await page.waitForTimeout(Number(seconds) * 1000);
    const used = browserCpu(profile) - before;
    if (kind !== "bare") {
      const state = await page.evaluate(() => document.getElementById("overlay").hidden);
      if (!state) throw new Error(`the page stopped playing: ${await page.locator("#message").textContent()}`);
    }
    return (100 * used) / ((Date.now() - start) / 1000);
  } finally {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

(async () => {
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  const results = { playing: [], bare: [], rotozoomer: [], ratioPlaying: [], ratioRotozoomer: [] };
  try {
    for (let round = 1; round <= Number(rounds); ++round) {
      const playing = await measure(origin, "playing");
      const bareA = await measure(origin, "bare");
      const rotozoomer = await measure(origin, "rotozoomer");
      const bareB = await measure(origin, "bare");
      results.playing.push(playing);
      results.rotozoomer.push(rotozoomer);
      results.bare.push(bareA, bareB);
      results.ratioPlaying.push(playing / bareA);
      results.ratioRotozoomer.push(rotozoomer / bareB);
      console.log(`round ${round}: playing ${playing.toFixed(1)}% (bare ${bareA.toFixed(1)}%: ${(playing / bareA).toFixed(2)}x), ` +
        `rotozoomer ${rotozoomer.toFixed(1)}% (bare ${bareB.toFixed(1)}%: ${(rotozoomer / bareB).toFixed(2)}x)`);
    }
  } finally {
    server.close();
  }
  console.log(`medians over ${rounds} rounds of ${seconds} s, whole browser, % of one core: playing ${median(results.playing).toFixed(1)}%, ` +
    `rotozoomer ${median(results.rotozoomer).toFixed(1)}%, bare page ${median(results.bare).toFixed(1)}%; ` +
    `ratios to the bare page: playing ${median(results.ratioPlaying).toFixed(2)}x, rotozoomer ${median(results.ratioRotozoomer).toFixed(2)}x`);
})().catch((error) => {
  console.error(`web-cpu: ${error.message}`);
  process.exit(1);
});
