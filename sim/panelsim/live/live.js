// The virtual panel's live view.  panelsim pushes Server-Sent Events on
// /events: each names the bands of rows that changed (first row, count,
// the rows' bytes in base64: 80 bytes a row, bit 7 the leftmost pixel, a
// 1 bit a set, dark pixel), the areas written since the last event and the
// line's figures.  The first event after (re)connecting carries every row.
"use strict";

const WIDTH = 640, HEIGHT = 480, ROW_BYTES = 80;
const DARK = [0x20, 0x24, 0x1c], LIGHT = [0xc9, 0xd1, 0xb8];
const MARK_MS = 400, FIGURES_MS = 250;

const canvas = document.getElementById("panel");
const context = canvas.getContext("2d");
const picture = context.createImageData(WIDTH, HEIGHT);
const marks = document.getElementById("touched").getContext("2d");
const state = document.getElementById("state");

function paintRows(first, bytes) {
  const p = picture.data;
  for (let i = 0; i < bytes.length; i++) {
    const y = first + Math.floor(i / ROW_BYTES), x0 = (i % ROW_BYTES) * 8, b = bytes.charCodeAt(i);
    let o = (y * WIDTH + x0) * 4;
    for (let bit = 7; bit >= 0; bit--, o += 4) {
      const c = (b >> bit) & 1 ? DARK : LIGHT;
      p[o] = c[0]; p[o + 1] = c[1]; p[o + 2] = c[2]; p[o + 3] = 255;
    }
  }
}

// The areas written are drawn over the picture and cleared MARK_MS after
// the last: no animation loop, so a busy line costs the page one small
// drawing per event.
let marksClear = 0;
function mark(rects) {
  marks.fillStyle = "rgba(255, 120, 0, 0.3)";
  for (const [x, y, w, h] of rects) marks.fillRect(x, y, w, h);
  clearTimeout(marksClear);
  marksClear = setTimeout(() => marks.clearRect(0, 0, WIDTH, HEIGHT), MARK_MS);
}

function number(n) { return n.toLocaleString("en"); }

function showFigures(f) {
  const set = (id, text) => { document.getElementById(id).textContent = text; };
  set("rate", f.rate >= 1000 ? `${(f.rate / 1000).toFixed(1)} KB/s` : `${f.rate} B/s`);
  set("share", `${f.share.toFixed(1)} % of ${number(f.baud)} baud`);
  set("bytes", number(f.bytes));
  set("commands", number(f.commands));
  set("pwm", f.pwm < 0 ? "not sent yet" : String(f.pwm));
  set("dropped", number(f.dropped));
  set("broken", number(f.broken));
  set("unknown", number(f.unknown));
}

let latestFigures = null, figuresDue = false, figuresShown = false;

function take(event) {
  const f = JSON.parse(event.data);
  // Only the bands' rows are put on the canvas: a stream's events carry a
  // few rows each, and the whole canvas every time would cost the browser
  // more than panelsim spends on the event.
  for (const [first, count, rows] of f.bands) {
    const bytes = atob(rows);
    if (bytes.length !== count * ROW_BYTES) continue;
    paintRows(first, bytes);
    context.putImageData(picture, 0, 0, 0, first, WIDTH, count);
  }
  if (f.touched.length && document.getElementById("mark").checked) mark(f.touched);
  // The figures' text a few times a second at most: each change lays the
  // page out again.  The first event's at once, with the first paint.
  latestFigures = f;
  if (!figuresShown) {
    figuresShown = true;
    showFigures(f);
  } else if (!figuresDue) {
    figuresDue = true;
    setTimeout(() => { figuresDue = false; showFigures(latestFigures); }, FIGURES_MS);
  }
  document.body.dataset.frames = String(Number(document.body.dataset.frames || 0) + 1);
}

function setState(kind, text) {
  state.className = `state ${kind}`;
  state.textContent = text;
  document.body.dataset.state = kind;
}

for (const radio of document.querySelectorAll("input[name=scale]")) {
  radio.addEventListener("change", () => {
    document.getElementById("frame").className = `frame scale-${radio.value}`;
  });
}

function connect() {
  const events = new EventSource("/events");
  events.addEventListener("frame", take);
  events.addEventListener("open", () => setState("live", "live"));
  events.addEventListener("error", () => {
    setState("gone", "panelsim has gone; waiting for it to come back…");
    // EventSource tries again by itself after a lost stream; one that
    // gave up (an answer that was no event stream) is made anew.
    if (events.readyState === EventSource.CLOSED) setTimeout(connect, 1000);
  });
}
connect();
