// Figures of the virtual panel's live view (panelsim --http), printed, never
// checked:
//   - the time from the last byte of an update on the line to the page
//     having it on its canvas, over 40 updates;
//   - a line-bound stream's share of the line with no client, with a
//     hundred event-stream clients (in this process) and with a hundred
//     live views in chromium;
//   - panelsim's CPU time (by thread) and memory meanwhile.
//
//   BRELL_BIN_DIR=build/linux node bench/live_view.mjs
// (playwright-core from bash scripts/install-playwright.sh, Debian's chromium.)
import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";

const bin = path.resolve(process.env.BRELL_BIN_DIR || "build/linux");
const require = createRequire(path.resolve(process.env.BRELL_NODE_MODULES || path.join(bin, "node", "node_modules")) + "/");
const { chromium } = require("playwright-core");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const PICTURE_BYTES = 480 * 80;

function start(command, args, options = {}) {
  const child = spawn(command, args, { cwd: options.cwd, stdio: ["pipe", "pipe", "pipe"] });
  child.err = "";
  child.stderr.on("data", (d) => { child.err += d; });
  child.stdout.resume();
  child.ended = new Promise((resolve) => child.on("close", (code) => resolve(code)));
  const limit = setTimeout(() => child.kill("SIGKILL"), options.timeout || 120000);
  child.ended.then(() => clearTimeout(limit));
  if (options.input !== undefined) child.stdin.end(options.input);
  return child;
}

async function panelsim(dir, extra = []) {
  const sim = start(path.join(bin, "sim", "panelsim"), ["--http", "0", "--png", path.join(dir, "panel.png"), ...extra],
                    { cwd: dir, timeout: 600000 });
  for (let i = 0; i < 500; i++) {
    const m = /live view on (http:\/\/[0-9.]+:\d+\/)/.exec(sim.err);
    if (m && fs.existsSync(path.join(dir, "COM5"))) { sim.url = m[1]; return sim; }
    await sleep(20);
  }
  throw new Error("panelsim did not start: " + sim.err);
}

function cpuSeconds(pid) {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
  return (Number(fields[11]) + Number(fields[12])) / 100;  // utime, stime in clock ticks (USER_HZ 100)
}
function memoryKiB(pid, key) {
  return Number(new RegExp(`${key}:\\s+(\\d+)`).exec(fs.readFileSync(`/proc/${pid}/status`, "utf8"))[1]);
}

function film() {
  const frames = [];
  for (let i = 0; i < 40; i++) {
    const f = Buffer.alloc(11 + PICTURE_BYTES);
    f.write("P4\n640 480\n");
    for (let j = 11; j < f.length; j++) f[j] = (i * 37 + j * 11) & 0xff;
    frames.push(f);
  }
  return Buffer.concat(frames);
}

async function stream(dir) {
  const show = start(path.join(bin, "show", "brellshow"), ["--stream", "-", "--fps", "5", "--port", "COM5"],
                     { cwd: dir, input: film(), timeout: 120000 });
  await show.ended;
  return /brellshow: (.*)/.exec(show.err)[1];
}

async function hundredViews(browser, url) {
  const contexts = [];
  for (let c = 0; c < 20; c++) {
    const context = await browser.newContext();
    contexts.push(context);
    const page = await context.newPage();
    await page.goto(new URL("/frames", url).href);
    await page.evaluate(() => {
      document.body.innerHTML = "";
      for (let i = 0; i < 5; i++) {
        const f = document.createElement("iframe");
        f.src = "/";
        document.body.appendChild(f);
      }
    });
  }
  for (let i = 0; i < 600; i++) {
    const frames = contexts.flatMap((c) => c.pages()[0].frames().slice(1));
    const live = await Promise.all(frames.map((f) => f.evaluate(() => document.body?.dataset.state === "live").catch(() => false)));
    if (live.length >= 100 && live.every(Boolean)) return contexts;
    await sleep(100);
  }
  throw new Error("a hundred live views did not connect");
}

// A hundred event-stream clients in this process that read every event.
function hundredStreams(url) {
  return Array.from({ length: 100 }, () => {
    const r = http.get(new URL("/events", url), { agent: false }, (response) => response.resume());
    r.on("error", () => {});
    return r;
  });
}

// The address command of row y, column 0, then 80 data bytes (none of them
// ESC, none a line end a terminal could turn round).
function rowUpdate(y, value) {
  return Buffer.concat([Buffer.from([0x0e, 0x01, y, 0x00]), Buffer.alloc(80, value)]);
}

async function latency(browser, dir) {
  const sim = await panelsim(dir);
  const page = await browser.newPage();
  await page.goto(sim.url);
  await page.waitForFunction(() => document.body.dataset.state === "live");
  // The page's time (epoch ms) at each event taken, and at the frame after.
  await page.evaluate(() => {
    window.taken = [];
    new MutationObserver(() => {
      const at = performance.timeOrigin + performance.now();
      requestAnimationFrame(() => window.taken.push([at, performance.timeOrigin + performance.now()]));
    }).observe(document.body, { attributes: true, attributeFilter: ["data-frames"] });
  });
  const line = fs.openSync(path.join(dir, "COM5"), "w");
  const samples = [];
  for (let i = 0; i < 40; i++) {
    const before = await page.evaluate(() => window.taken.length);
    // Ten rows, one write: the last byte is on the line when it returns.
    const bytes = Buffer.concat(Array.from({ length: 10 }, (_, r) => rowUpdate(100 + r, i % 2 ? 0xff : 0x55)));
    fs.writeSync(line, bytes);
    const sent = performance.timeOrigin + performance.now();
    await page.waitForFunction((n) => window.taken.length > n, before, { timeout: 5000 });
    const [at, painted] = await page.evaluate(() => window.taken[window.taken.length - 1]);
    samples.push([at - sent, painted - sent]);
    await sleep(100 + Math.random() * 50);
  }
  fs.closeSync(line);
  await page.close();
  sim.kill("SIGTERM");
  await sim.ended;
  const median = (a) => a.slice().sort((x, y) => x - y)[a.length >> 1];
  const taken = samples.map((s) => s[0]), painted = samples.map((s) => s[1]);
  console.log(`last byte on the line -> canvas: median ${median(taken).toFixed(1)} ms, ` +
              `max ${Math.max(...taken).toFixed(1)} ms; to the next frame drawn: median ` +
              `${median(painted).toFixed(1)} ms, max ${Math.max(...painted).toFixed(1)} ms (40 updates of 10 rows)`);
}

const browser = await chromium.launch({ executablePath: process.env.BRELL_CHROMIUM || "/usr/bin/chromium",
                                        args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage"] });
try {
  await latency(browser, fs.mkdtempSync(path.join(os.tmpdir(), "brell-live-bench-")));

  let dir = fs.mkdtempSync(path.join(os.tmpdir(), "brell-live-bench-"));
  let sim = await panelsim(dir, ["--baud", "1000000"]);
  let cpu = cpuSeconds(sim.pid), t = performance.now();
  console.log(`no client: ${await stream(dir)}; panelsim ${(100 * (cpuSeconds(sim.pid) - cpu) / ((performance.now() - t) / 1000)).toFixed(1)} % of a core, ` +
              `${memoryKiB(sim.pid, "VmHWM")} KiB peak resident`);
  sim.kill("SIGTERM");
  await sim.ended;

  for (const kind of ["event-stream clients", "live views in chromium"]) {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), "brell-live-bench-"));
    sim = await panelsim(dir, ["--baud", "1000000"]);
    const idle = memoryKiB(sim.pid, "VmRSS");
    const contexts = kind.startsWith("live") ? await hundredViews(browser, sim.url) : [];
    const streams = kind.startsWith("event") ? hundredStreams(sim.url) : [];
    await sleep(2000);
    const threadTicks = () => Object.fromEntries(fs.readdirSync(`/proc/${sim.pid}/task`).map((task) => {
      const f = fs.readFileSync(`/proc/${sim.pid}/task/${task}/stat`, "utf8").split(") ");
      const v = f[1].split(" ");
      return [`${task} ${f[0].split(" (")[1]}`, Number(v[11]) + Number(v[12])];
    }));
    const ticksBefore = threadTicks();
    cpu = cpuSeconds(sim.pid);
    t = performance.now();
    const line = await stream(dir);
    const seconds = (performance.now() - t) / 1000;
    const byThread = {};
    for (const [k, v] of Object.entries(threadTicks())) {
      const name = k.split(" ")[1] === "panelsim" ? "line" : k.split(" ")[1];
      byThread[name] = (byThread[name] || 0) + v - (ticksBefore[k] || 0);
    }
    console.log(`a hundred ${kind}: ${line}; panelsim ${(100 * (cpuSeconds(sim.pid) - cpu) / seconds).toFixed(1)} % of a core ` +
                `(${Object.entries(byThread).map(([k, v]) => `${k} ${(v / seconds).toFixed(1)}`).join(", ")}), ` +
                `${memoryKiB(sim.pid, "VmRSS")} KiB resident (${idle} KiB before the clients), ` +
                `${memoryKiB(sim.pid, "VmHWM")} KiB peak, ${fs.readdirSync(`/proc/${sim.pid}/task`).length} threads`);
    for (const c of contexts) await c.close();
    for (const r of streams) r.destroy();
    sim.kill("SIGTERM");
    await sim.ended;
  }
} finally {
  await browser.close();
}
