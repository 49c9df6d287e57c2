// The virtual panel's live view (panelsim --http) in Debian's chromium,
// headless, driven by Playwright: the canvas against panelsim's own PNG,
// a stream watched as it plays, a restart, a hundred clients at once (one
// browser page, the rest event-stream clients here: a hundred chromium
// renderers would take the processor that the virtual panel's pacing of
// the line needs, bench/live_view.mjs shows), and what the server answers
// to anything else.
//
//   BRELL_BIN_DIR=build/linux BRELL_NODE_MODULES=build/linux/node/node_modules \
//     node --test tests/live/live_test.mjs
import { spawn, spawnSync } from "node:child_process";
import { createRequire } from "node:module";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import assert from "node:assert/strict";

const bin = path.resolve(process.env.BRELL_BIN_DIR || "build/linux");
const require = createRequire(path.resolve(process.env.BRELL_NODE_MODULES || path.join(bin, "node", "node_modules")) + "/");
const { chromium } = require("playwright-core");

const ROW_BYTES = 80, PICTURE_BYTES = 480 * 80;
let browser;

before(async () => {
  browser = await chromium.launch({
    executablePath: process.env.BRELL_CHROMIUM || "/usr/bin/chromium",
    args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage"],
    timeout: 60000,
  });
});
after(async () => { await browser?.close(); });

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function until(what, check, ms = 30000) {
  const end = Date.now() + ms;
  for (;;) {
    const got = await check();
    if (got) return got;
    if (Date.now() > end) throw new Error(`not within ${ms} ms: ${what}`);
    await sleep(50);
  }
}

function scratch() { return fs.mkdtempSync(path.join(os.tmpdir(), "brell-live-")); }

// A child under a time limit; its output collected.
function start(command, args, options = {}) {
  const child = spawn(command, args, { cwd: options.cwd, stdio: ["pipe", "pipe", "pipe"] });
  child.out = ""; child.err = "";
  child.stdout.on("data", (d) => { child.out += d; });
  child.stderr.on("data", (d) => { child.err += d; });
  child.ended = new Promise((resolve) => child.on("close", (code, signal) => resolve({ code, signal })));
  const limit = setTimeout(() => child.kill("SIGKILL"), options.timeout || 120000);
  child.ended.then(() => clearTimeout(limit));
  if (options.input !== undefined) child.stdin.end(options.input);
  return child;
}

async function stop(child) {
  if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
  return child.ended;
}

// panelsim on COM5 in dir with the live view; resolves once the link and
// the address are there.
async function panelsim(dir, extra = [], http = "0") {
  const sim = start(path.join(bin, "sim", "panelsim"), ["--http", http, "--png", path.join(dir, "panel.png"), ...extra],
                    { cwd: dir, timeout: 300000 });
  sim.url = await until("panelsim's live view address", () => {
    if (sim.exitCode !== null) throw new Error(`panelsim ended: ${sim.err}`);
    const m = /live view on (http:\/\/[0-9.]+:\d+\/)/.exec(sim.err);
    return m && fs.existsSync(path.join(dir, "COM5")) && m[1];
  }, 10000);
  sim.port = Number(new URL(sim.url).port);
  return sim;
}

// The picture panelsim has written, as the board's bytes (a 1 bit set).
async function pngBytes(sim, dir) {
  const png = path.join(dir, "panel.png");
  const before = fs.existsSync(png) ? fs.statSync(png).mtimeMs : 0;
  sim.kill("SIGUSR1");
  await until("panelsim writing its picture", () => fs.existsSync(png) && fs.statSync(png).mtimeMs !== before, 5000)
    .catch(() => {});  // unchanged picture: the old file is the answer
  const r = spawnSync("/usr/bin/python3", ["-c",
    "import sys; from PIL import Image\n" +
    "sys.stdout.buffer.write(bytes(b ^ 0xFF for b in Image.open(sys.argv[1]).convert('1').tobytes()))", png],
    { timeout: 30000 });
  assert.equal(r.status, 0, String(r.stderr));
  assert.equal(r.stdout.length, PICTURE_BYTES);
  return r.stdout;
}

// The canvas of a page (or frame) as the board's bytes: a dark pixel set.
async function canvasBytes(frame) {
  const b64 = await frame.evaluate(() => {
    const c = document.getElementById("panel");
    const d = c.getContext("2d").getImageData(0, 0, 640, 480).data;
    const out = new Uint8Array(480 * 80);
    for (let i = 0; i < 640 * 480; i++) if (d[i * 4] < 128 && d[i * 4 + 3] > 0) out[i >> 3] |= 0x80 >> (i & 7);
    let s = "";
    for (const b of out) s += String.fromCharCode(b);
    return btoa(s);
  });
  return Buffer.from(b64, "base64");
}

function differingBytes(a, b) {
  let n = 0;
  for (let i = 0; i < PICTURE_BYTES; i++) if (a[i] !== b[i]) n++;
  return n;
}

async function canvasBecomes(frame, want, ms = 30000) {
  let last = -1;
  await until("the canvas showing the picture", async () => {
    last = differingBytes(await canvasBytes(frame), want);
    return last === 0;
  }, ms).catch((e) => { throw new Error(`${e.message} (${last} bytes differ)`); });
}

async function openLive(url) {
  const page = await browser.newPage();
  page.requests = [];
  page.on("request", (r) => page.requests.push(r.url()));
  await page.goto(url, { timeout: 30000 });
  await until("the page connected", () => page.evaluate(() => document.body.dataset.state === "live"), 10000);
  return page;
}

// A PBM frame (P4) with a black box of w x h at (x, y).
function pbm(x, y, w, h) {
  const bits = Buffer.alloc(PICTURE_BYTES);
  for (let r = y; r < y + h; r++) for (let c = x; c < x + w; c++) bits[r * ROW_BYTES + (c >> 3)] |= 0x80 >> (c & 7);
  return Buffer.concat([Buffer.from("P4\n640 480\n"), bits]);
}

test("after brellview the canvas is panelsim's picture, and nothing comes from elsewhere", { timeout: 120000 }, async () => {
  const dir = scratch();
  const sim = await panelsim(dir, ["--baud", "1000000"]);
  const page = await openLive(sim.url);
  const tool = start(path.join(bin, "tool", "brellview"), [path.join(bin, "examples", "example.bmp")],
                     { cwd: dir, input: "", timeout: 60000 });
  assert.equal((await tool.ended).code, 0, tool.out + tool.err);
  await sleep(300);
  const want = await pngBytes(sim, dir);
  assert.ok(want.some((b) => b !== 0), "the picture has set pixels");
  await canvasBecomes(page, want);
  await until("the figures shown", () => page.evaluate(() => document.getElementById("commands").textContent !== "–"), 5000);
  // A page opened anew shows the figures with its first paint, not "–"
  // until a later update (a headless screenshot takes the first paint).
  const fresh = await openLive(sim.url);
  await until("the first frame", () => fresh.evaluate(() => Number(document.body.dataset.frames || 0) >= 1), 10000);
  for (const id of ["bytes", "commands", "pwm"])
    assert.notEqual(await fresh.textContent(`#${id}`), "–", `#${id} at the first paint`);
  await fresh.close();
  const origin = new URL(sim.url).origin;
  const foreign = page.requests.filter((u) => !u.startsWith(origin + "/") && !u.startsWith("data:"));
  assert.deepEqual(foreign, [], "every request goes to panelsim");

  // The marks of what each update wrote: off until the box is ticked.
  const sampleMarks = () => page.evaluate(() => {
    window.marked = false;
    const overlay = document.getElementById("touched").getContext("2d");
    window.markSampler = setInterval(() => {
      const d = overlay.getImageData(0, 0, 640, 480).data;
      for (let i = 3; i < d.length && !window.marked; i += 4 * 97) if (d[i] > 0) window.marked = true;
    }, 20);
  });
  const sendAgain = async () => {
    const again = start(path.join(bin, "tool", "brellview"), [path.join(bin, "examples", "example.bmp")],
                        { cwd: dir, input: "", timeout: 60000 });
    assert.equal((await again.ended).code, 0, again.out + again.err);
    await sleep(300);
    return page.evaluate(() => { clearInterval(window.markSampler); return window.marked; });
  };
  assert.equal(await page.evaluate(() => document.getElementById("mark").checked), false, "the marks start off");
  await sampleMarks();
  assert.equal(await sendAgain(), false, "marked with the box not ticked");
  await page.click("#mark");
  await sampleMarks();
  assert.equal(await sendAgain(), true, "nothing marked with the box ticked");
  await page.close();
  assert.equal((await stop(sim)).code, 0, sim.err);
});

test("during a stream the canvas changes at least as often as the line shows frames", { timeout: 120000 }, async () => {
  const dir = scratch();
  const sim = await panelsim(dir, ["--baud", "1000000"]);
  const page = await openLive(sim.url);
  // The page's canvas looked at every 25 ms; each change counted.
  await page.evaluate(() => {
    const c = document.getElementById("panel").getContext("2d");
    window.changes = 0;
    let last = "";
    window.sampler = setInterval(() => {
      const d = c.getImageData(0, 0, 640, 480).data;
      let h = 2166136261;
      for (let i = 0; i < d.length; i += 4) h = Math.imul(h ^ d[i], 16777619);
      const key = String(h >>> 0);
      if (key !== last) { window.changes++; last = key; }
    }, 25);
  });
  const frames = [];
  for (let i = 0; i < 40; i++) frames.push(pbm((i * 13) % 560, (i * 7) % 400, 64, 48));
  const show = start(path.join(bin, "show", "brellshow"), ["--stream", "-", "--fps", "10", "--port", "COM5"],
                     { cwd: dir, input: Buffer.concat(frames), timeout: 60000 });
  const ended = await show.ended;
  assert.equal(ended.code, 0, show.err);
  const shown = Number(/(\d+) shown/.exec(show.err)[1]);
  await sleep(500);
  const changes = await page.evaluate(() => { clearInterval(window.sampler); return window.changes; });
  // A quiet machine shows all 40 and the canvas changes for each; the live
  // view may merge updates that come close together (a busy machine wakes
  // its looker late), so these bounds are five times loose.  A page that
  // only drew at the end would change once.
  assert.ok(shown >= 8, `brellshow showed ${shown} of 40: ${show.err}`);
  assert.ok(changes >= Math.ceil(shown / 5), `the canvas changed ${changes} times for ${shown} frames shown`);
  await canvasBecomes(page, await pngBytes(sim, dir));
  await page.close();
  await stop(sim);
});

test("panelsim restarted: the page says so, reconnects and shows the new picture", { timeout: 120000 }, async () => {
  const dir = scratch();
  let sim = await panelsim(dir);
  const page = await openLive(sim.url);
  const port = sim.port;
  const show = (x) => start(path.join(bin, "show", "brellshow"), ["-", "--port", "COM5"],
                            { cwd: dir, input: pbm(x, 100, 200, 100), timeout: 60000 });
  assert.equal((await show(10).ended).code, 0);
  await canvasBecomes(page, await pngBytes(sim, dir));
  await stop(sim);
  await until("the page saying panelsim has gone",
              () => page.evaluate(() => document.body.dataset.state === "gone"), 10000);
  assert.match(await page.textContent("#state"), /panelsim has gone/);
  sim = await panelsim(dir, [], `127.0.0.1:${port}`);
  await until("the page live again", () => page.evaluate(() => document.body.dataset.state === "live"), 20000);
  const second = show(400);
  assert.equal((await second.ended).code, 0, second.err);
  const want = await pngBytes(sim, dir);
  await canvasBecomes(page, want);
  await page.close();
  await stop(sim);
});

// An event-stream client without a browser: it reads every event as it
// comes and puts their bands into its own copy of the panel, as the page
// does, when asked (apply), so that decoding a hundred streams does not
// load the machine while the line's pace is measured.
function streamClient(url) {
  const client = { memory: Buffer.alloc(PICTURE_BYTES), events: 0, received: [] };
  client.request = http.get(new URL("/events", url), { agent: false }, (response) => {
    response.setEncoding("utf8");
    response.on("data", (chunk) => {
      client.received.push(chunk);
      if (client.events === 0 && chunk.includes("\n\n")) client.events = 1;
    });
  });
  client.request.on("error", () => {});
  client.apply = () => {
    const blocks = client.received.join("").split("\n\n");
    client.received = [blocks.pop()];
    for (const block of blocks) {
      const data = block.split("\n").find((l) => l.startsWith("data: "));
      if (!data) continue;
      for (const [first, , rows] of JSON.parse(data.slice(6)).bands)
        Buffer.from(rows, "base64").copy(client.memory, first * ROW_BYTES);
    }
  };
  return client;
}

// Eight seconds of whole-panel changes, five frames a second written as a
// producer would, more than the line carries; --live sends the newest, so
// the line is the bound from the first frame to the last.  The stream's
// share of the line, in percent.
async function lineBoundStream(dir) {
  const stream = start(path.join(bin, "show", "brellshow"), ["--stream", "-", "--live", "--port", "COM5"],
                       { cwd: dir, timeout: 120000 });
  for (let i = 0; i < 40; i++) {
    const f = pbm(0, 0, 0, 0);
    for (let j = 11; j < f.length; j++) f[j] = (i * 37 + j * 11) & 0xff;
    stream.stdin.write(f);
    if (i < 39) await sleep(200);
  }
  stream.stdin.end();  // at once: the last frame is the newest and goes out whole
  assert.equal((await stream.ended).code, 0, stream.err);
  return Number(/the line carried ([0-9.]+)%/.exec(stream.err)[1]);
}

test("a hundred clients and stalled ones watch a stream: the line keeps its pace and each ends on the last frame", { timeout: 300000 }, async (t) => {
  const dir = scratch();
  const sim = await panelsim(dir, ["--baud", "1000000"]);
  // The same stream first with nobody watching: what the line's pacing
  // gives on this machine.
  const alone = await lineBoundStream(dir);
  // A browser's page, ninety-nine clients in this process, and five that
  // ask for the events and never read them.
  const page = await openLive(sim.url);
  const clients = Array.from({ length: 99 }, () => streamClient(sim.url));
  const stalled = [];
  for (let i = 0; i < 5; i++) {
    const s = net.connect(sim.port, "127.0.0.1");
    s.on("connect", () => { s.write("GET /events HTTP/1.1\r\nHost: x\r\n\r\n"); s.pause(); });
    s.on("error", () => {});
    stalled.push(s);
  }
  await until("every client's first event", () => clients.every((c) => c.events > 0), 30000);
  const share = await lineBoundStream(dir);
  t.diagnostic(`share of the line with a hundred clients and five stalled: ${share} % ` +
               `(alone before them: ${alone} %)`);
  // The clients' own load (this process and chromium) takes some of the
  // processor the pacing needs: 96..99 % of the share alone was seen on a
  // quiet machine (bench/live_view.mjs measures it), less on a busy one.
  // A client that held the line would stop the stream: five times loose.
  assert.ok(share >= alone / 5, `the stream used ${share} % of the line with a hundred clients watching, ` +
                                `${alone} % alone`);
  const want = await pngBytes(sim, dir);
  await canvasBecomes(page, want);
  await until("every client on the last frame", () => clients.every((c) => { c.apply(); return c.memory.equals(want); }), 30000);
  for (const c of clients) c.request.destroy();
  for (const s of stalled) s.destroy();
  await page.close();
  assert.equal((await stop(sim)).code, 0);
  assert.match(sim.err, /the live view served 10[05] event streams/);
});

test("unknown paths are 404, nothing but GET is taken, and the default address is the loopback only", { timeout: 60000 }, async () => {
  const dir = scratch();
  const sim = await panelsim(dir);
  assert.match(sim.url, /^http:\/\/127\.0\.0\.1:/);
  for (const p of ["/nothing", "/../etc/passwd", "/events/x", "/index.html"]) {
    const r = await fetch(new URL(p, sim.url));
    assert.equal(r.status, 404, p);
  }
  assert.equal((await fetch(sim.url, { method: "POST", body: "x" })).status, 405);
  const page = await fetch(sim.url);
  assert.equal(page.status, 200);
  assert.match(page.headers.get("content-security-policy"), /default-src 'none'/);
  // Not reachable on this machine's other addresses.
  const others = Object.values(os.networkInterfaces()).flat().filter((a) => a.family === "IPv4" && !a.internal);
  for (const a of others) {
    const reached = await new Promise((resolve) => {
      const s = net.connect({ host: a.address, port: sim.port, timeout: 3000 });
      s.on("connect", () => { s.destroy(); resolve(true); });
      s.on("error", () => resolve(false));
      s.on("timeout", () => { s.destroy(); resolve(false); });
    });
    assert.equal(reached, false, `reached on ${a.address}`);
  }
  await stop(sim);
  // Another address is taken, with a warning.
  const open = await panelsim(scratch(), [], "0.0.0.0:0");
  assert.match(open.err, /warning: the live view listens on 0\.0\.0\.0/);
  await stop(open);
  // A bad address is a usage error.
  const bad = start(path.join(bin, "sim", "panelsim"), ["--http", "localhost:80x"], { cwd: dir, timeout: 10000 });
  assert.equal((await bad.ended).code, 2);
  assert.match(bad.err, /bad value for --http/);
});
