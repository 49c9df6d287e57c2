#!/usr/bin/python3
"""The soak: the long-running programs for a long time, while their virtual
panels misbehave, and what they hold checked at the end.

    /usr/bin/python3 tests/soak/soak.py --minutes 30 --asan-dir build/asan --build-dir build/linux

Three workloads, each on panels of its own:

  lcdd       LCDd with the module, and clients speaking LCDproc's protocol
             at random: they connect, add screens and widgets of every kind,
             change them, disconnect (some without a word).
  brellshow  a stream of frames into brellshow --stream.
  python     one Python process with two Panels, a drawing thread and a
             PWM thread for each.

Each runs twice side by side: from the build under AddressSanitizer and
UBSan (their runtimes preloaded into LCDd and python3), and from the plain
build.  Meanwhile each virtual panel, at random moments, holds the line
(stopped, so that writes stall), loses it (panelsim ends and comes back on
the same name a moment later) or resets its board (SIGUSR2: memory and PWM
value gone, the line open).

At the end the chaos stops and each program brings its panels to a last
picture.  Checked, and printed with the figures: no sanitizer finding; open
descriptors and threads end where they were after start; every panel
equals the last picture exactly; and in the plain build, whose resident
size is the program's own, memory after the warm-up (the first fifth)
grows by less than 5 %.  Exit status 0 when all holds.
"""

import argparse
import os
import pwd
import random
import select
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

from PIL import Image, ImageDraw

SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                   "SUMMARY: UndefinedBehaviorSanitizer")
# Each freed block waits in ASan's quarantine before it is used again; a
# small one (against the default 256 MB, more than these programs hold)
# fills within the warm-up, so that what grows after it is the program's own.
ASAN_OPTIONS = "quarantine_size_mb=1:thread_local_quarantine_size_kb=64:malloc_context_size=10:abort_on_error=0"
STEP_TIMEOUT = 60          # any single wait: a start, a stop, a picture to arrive
MEMORY_GROWTH_LIMIT = 0.05


def log(*parts):
    print("soak:", *parts, flush=True)


def preload_libraries():
    """The sanitizer runtimes, for programs built without them (LCDd, python3)."""
    paths = []
    for name in ("libasan.so", "libubsan.so"):
        path = subprocess.run(["g++", "-print-file-name=" + name], capture_output=True, text=True,
                              timeout=STEP_TIMEOUT).stdout.strip()
        paths.append(path)
    return ":".join(paths)


def sanitizer_findings(text):
    return [line for line in text.splitlines() if any(mark in line for mark in SANITIZER_MARKS)]


class Sim:
    """panelsim on <dir>/<name>, which chaos() stops, restarts and resets."""

    def __init__(self, panelsim, directory, name):
        self.panelsim = panelsim
        self.directory = directory
        self.name = name
        self.port = os.path.join(directory, name)
        self.png = os.path.join(directory, name + ".png")
        self.process = None
        self.lock = threading.Lock()
        self.events = {"hold": 0, "loss": 0, "reset": 0}
        self.starts = 0

    def start(self):
        self.starts += 1
        err = open(os.path.join(self.directory, "%s.%d.err" % (self.name, self.starts)), "w")
        self.process = subprocess.Popen(
            [self.panelsim, "--port", self.name, "--png", self.name + ".png", "--quiet-ms", "100"],
            cwd=self.directory, stdout=subprocess.DEVNULL, stderr=err)
        err.close()
        deadline = time.monotonic() + STEP_TIMEOUT
        while not os.path.islink(self.port):
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("panelsim made no link %s" % self.port)
            time.sleep(0.01)

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGCONT)
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=STEP_TIMEOUT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=STEP_TIMEOUT)

    def chaos(self, rng, stop_event):
        while not stop_event.wait(rng.uniform(3, 12)):
            with self.lock:
                what = rng.choice(("hold", "loss", "reset"))
                self.events[what] += 1
                if what == "hold":
                    self.process.send_signal(signal.SIGSTOP)
                    time.sleep(rng.uniform(0.3, 4))
                    self.process.send_signal(signal.SIGCONT)
                elif what == "loss":
                    self.stop()
                    time.sleep(rng.uniform(0.3, 2.5))
                    self.start()
                else:
                    self.process.send_signal(signal.SIGUSR2)

    def picture(self):
        """The panel now, as mode "1" bytes with 1 for a set (dark) pixel."""
        before = os.stat(self.png).st_mtime_ns if os.path.exists(self.png) else 0
        self.process.send_signal(signal.SIGUSR1)
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            if os.path.exists(self.png) and os.stat(self.png).st_mtime_ns != before:
                break
            time.sleep(0.05)
        shown = Image.open(self.png).convert("L")
        return shown.point(lambda v: 255 if v < 128 else 0).convert("1").tobytes()

    def wait_for(self, wanted, timeout):
        """True once the panel shows wanted (mode "1" bytes), within timeout s."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.picture() == wanted:
                return True
            time.sleep(0.5)
        return False


class Sampler:
    """Resident memory, descriptors and threads of a process over time."""

    def __init__(self, name, pid):
        self.name = name
        self.pid = pid
        self.points = []    # (seconds, rss kB, fds, threads)
        self.t0 = time.monotonic()

    def sample(self):
        try:
            with open("/proc/%d/status" % self.pid) as f:
                rss = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
            fds = len(os.listdir("/proc/%d/fd" % self.pid))
            threads = len(os.listdir("/proc/%d/task" % self.pid))
        except (OSError, StopIteration):
            return None
        point = (time.monotonic() - self.t0, rss, fds, threads)
        self.points.append(point)
        return point


class Build:
    """The programs of one build tree; sanitized: built with ASan and UBSan,
    whose runtimes go into LCDd and python3 by LD_PRELOAD."""

    def __init__(self, directory, sanitized, panelsim):
        self.dir = os.path.abspath(directory)
        self.sanitized = sanitized
        self.suffix = " (asan)" if sanitized else ""
        self.panelsim = panelsim
        self.brellshow = os.path.join(self.dir, "show", "brellshow")
        self.lcdd_module_dir = os.path.join(self.dir, "lcdd")
        self.python_dir = os.path.join(self.dir, "python")
        self.preload = preload_libraries() if sanitized else ""


class Workload:
    kind = "?"

    def __init__(self, build, directory, rng):
        self.build = build
        self.args = build
        self.name = self.kind + build.suffix
        self.directory = directory
        self.rng = rng
        self.failures = []
        self.sims = []
        self.sampler = None
        self.start_point = None
        self.end_point = None
        self.warm_point = None

    def fail(self, what):
        self.failures.append(what)
        log("%s: FAILED: %s" % (self.name, what))

    def end_process(self, process, stop_signal=None):
        """Ends process (with stop_signal first, if given), killing it if it stays."""
        if process.poll() is not None:
            return
        if stop_signal is not None:
            process.send_signal(stop_signal)
            try:
                process.wait(timeout=STEP_TIMEOUT)
                return
            except subprocess.TimeoutExpired:
                pass
        process.kill()
        process.wait(timeout=STEP_TIMEOUT)

    def expect_exit(self, process, what):
        code = process.wait(timeout=STEP_TIMEOUT)
        if code != 0:
            self.fail("%s ended with %d" % (what, code))

    def error_output(self):
        """The program's standard error; a sanitizer finding in it fails the workload."""
        with open(self.err_path) as f:
            text = f.read()
        findings = sanitizer_findings(text)
        if findings:
            self.fail("sanitizer: " + findings[0])
        return text

    def figures(self):
        lines = []
        s, e, w = self.start_point, self.end_point, self.warm_point
        if s and e and w:
            growth = (e[1] - w[1]) / w[1]
            lines.append("%s: memory %d kB after start, %d kB after warm-up, %d kB at the end (%+.1f %%)"
                         % (self.name, s[1], w[1], e[1], 100 * growth))
            lines.append("%s: descriptors %d -> %d, threads %d -> %d" % (self.name, s[2], e[2], s[3], e[3]))
            # Under ASan the resident size also holds the sanitizer's own
            # bookkeeping (every allocation's stack, kept for good), which
            # grows with each new path taken: the plain build's run judges
            # the programs' memory.
            if growth >= MEMORY_GROWTH_LIMIT and not self.build.sanitized:
                self.fail("memory grew %.1f %% after the warm-up" % (100 * growth))
            if e[2] != s[2]:
                self.fail("descriptors %d at start, %d at the end" % (s[2], e[2]))
            if e[3] != s[3]:
                self.fail("threads %d at start, %d at the end" % (s[3], e[3]))
        if self.sampler and self.sampler.points:
            pts = self.sampler.points
            picks = [pts[int(i * (len(pts) - 1) / 5)] for i in range(6)]
            lines.append("%s: curve (s, kB, fds, threads): %s" % (
                self.name, " ".join("(%d, %d, %d, %d)" % p for p in picks)))
        for sim in self.sims:
            lines.append("%s: %s: %d holds, %d losses, %d resets" % (
                self.name, sim.name, sim.events["hold"], sim.events["loss"], sim.events["reset"]))
        return lines

    def soak(self, seconds):
        """Samples every few seconds while the chaos runs; the warm-up is the first fifth."""
        stop = threading.Event()
        chaos = [threading.Thread(target=sim.chaos, args=(random.Random(self.rng.random()), stop))
                 for sim in self.sims]
        for t in chaos:
            t.start()
        t_end = time.monotonic() + seconds
        warm_at = time.monotonic() + max(seconds / 5, 10)
        interval = max(2.0, seconds / 40)
        while time.monotonic() < t_end and not self.failures:
            time.sleep(min(interval, max(0, t_end - time.monotonic())))
            point = self.sampler.sample()
            if point is None:
                self.fail("the process is gone")
                break
            if self.warm_point is None and time.monotonic() >= warm_at:
                self.warm_point = point
            self.during()
        stop.set()
        for t in chaos:
            t.join(timeout=STEP_TIMEOUT)
        for sim in self.sims:
            with sim.lock:
                if sim.process.poll() is not None:
                    sim.start()
                sim.process.send_signal(signal.SIGCONT)

    def during(self):
        pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class LcdClient:
    """One connection to LCDd; replies are read and dropped as they come."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=STEP_TIMEOUT)
        self.sock.sendall(b"hello\n")
        self.hello = self.sock.recv(4096).decode(errors="replace")

    def send(self, line):
        self.sock.sendall(line.encode() + b"\n")
        self.drain()

    def drain(self):
        while select.select([self.sock], [], [], 0)[0]:
            if not self.sock.recv(65536):
                raise ConnectionError("LCDd closed the connection")

    def close(self):
        self.sock.close()


ICONS = ("BLOCK_FILLED", "HEART_OPEN", "HEART_FILLED", "ARROW_UP", "ARROW_DOWN", "ARROW_LEFT",
         "ARROW_RIGHT", "CHECKBOX_OFF", "CHECKBOX_ON", "CHECKBOX_GRAY", "SELECTOR_AT_LEFT",
         "SELECTOR_AT_RIGHT", "ELLIPSIS", "STOP", "PAUSE", "PLAY", "PLAYR", "FF", "FR", "NEXT",
         "PREV", "REC", "NOSUCHICON")


def random_widget_set(rng, screen, widget, kind):
    x, y = rng.randint(-2, 82), rng.randint(-2, 32)
    text = "".join(rng.choice("abcXYZ 0123456789:-*#") for _ in range(rng.randint(0, 90)))
    if kind == "string":
        return 'widget_set %s %s %d %d "%s"' % (screen, widget, x, y, text)
    if kind == "title":
        return 'widget_set %s %s "%s"' % (screen, widget, text)
    if kind in ("hbar", "vbar"):
        return "widget_set %s %s %d %d %d" % (screen, widget, x, y, rng.randint(-10, 700))
    if kind == "icon":
        return "widget_set %s %s %d %d %s" % (screen, widget, x, y, rng.choice(ICONS))
    if kind == "scroller":
        # Speeds from 1: LCDd 0.5.9 itself divides by zero rendering some
        # scrollers of negative speed (SIGFPE in render_screen).
        return 'widget_set %s %s %d %d %d %d %s %d "%s"' % (
            screen, widget, x, y, x + rng.randint(-3, 40), y + rng.randint(-2, 5), rng.choice("hvm"),
            rng.randint(1, 8), text)
    if kind == "frame":
        return "widget_set %s %s %d %d %d %d %d %d %s %d" % (
            screen, widget, x, y, x + rng.randint(0, 40), y + rng.randint(0, 10), rng.randint(1, 60),
            rng.randint(1, 40), rng.choice("hv"), rng.randint(1, 8))
    return "widget_set %s %s %d %d" % (screen, widget, x, rng.randint(-1, 11))   # num


def random_client(port, rng, stop_event, counts):
    """Connects, builds screens of widgets of every kind, changes them, leaves."""
    while not stop_event.is_set():
        try:
            c = LcdClient(port)
            counts["clients"] += 1
            screens = ["s%d" % i for i in range(rng.randint(1, 3))]
            widgets = []
            for s in screens:
                c.send("screen_add %s" % s)
                c.send("screen_set %s -priority %s -duration %d -heartbeat %s -backlight %s" % (
                    s, rng.choice(("foreground", "info", "alert", "background")), rng.randint(1, 64),
                    rng.choice(("on", "off")), rng.choice(("on", "off", "toggle", "blink", "flash"))))
                for i in range(rng.randint(1, 8)):
                    kind = rng.choice(("string", "title", "hbar", "vbar", "icon", "scroller", "frame", "num"))
                    w = "w%d" % i
                    c.send("widget_add %s %s %s" % (s, w, kind))
                    widgets.append((s, w, kind))
            for _ in range(rng.randint(5, 60)):
                if stop_event.is_set():
                    break
                s, w, kind = rng.choice(widgets)
                c.send(random_widget_set(rng, s, w, kind))
                if rng.random() < 0.05:
                    c.send("backlight %s" % rng.choice(("on", "off", "toggle")))
                if rng.random() < 0.03:
                    c.send("screen_del %s" % rng.choice(screens))
                time.sleep(rng.uniform(0.01, 0.3))
            if rng.random() < 0.5:
                for s in screens:
                    c.send("screen_del %s" % s)
                c.send("bye")
            c.close()
        except (OSError, ConnectionError):
            time.sleep(0.2)
        time.sleep(rng.uniform(0, 1))


class LcddWorkload(Workload):
    kind = "lcdd"

    def run(self, seconds):
        args = self.args
        sim = Sim(args.panelsim, self.directory, "panel")
        self.sims = [sim]
        sim.start()
        port = free_port()
        conf = os.path.join(self.directory, "LCDd.conf")
        with open(conf, "w") as f:
            f.write("[server]\nDriverPath=%s/\nDriver=brell\nBind=127.0.0.1\nPort=%d\n"
                    "Foreground=yes\nReportToSyslog=no\nReportLevel=2\nServerScreen=no\nUser=%s\n"
                    "\n[brell]\nDevice=%s\nRefreshSeconds=10\n"
                    % (args.lcdd_module_dir, port, pwd.getpwuid(os.geteuid()).pw_name, sim.port))
        env = dict(os.environ, LD_PRELOAD=args.preload,
                   # LCDd keeps what it allocated until exit: no leak report of its own.
                   ASAN_OPTIONS=ASAN_OPTIONS + ":detect_leaks=0", UBSAN_OPTIONS="print_stacktrace=1")
        self.err_path = os.path.join(self.directory, "lcdd.err")
        with open(self.err_path, "w") as err:
            lcdd = subprocess.Popen(["/usr/sbin/LCDd", "-f", "-c", conf], cwd=self.directory,
                                    stdin=subprocess.DEVNULL, stdout=err, stderr=err, env=env)
        try:
            self.drive(lcdd, port, sim, seconds)
        finally:
            self.end_process(lcdd, signal.SIGTERM)
            sim.stop()
        self.error_output()

    def drive(self, lcdd, port, sim, seconds):
        deadline = time.monotonic() + STEP_TIMEOUT
        control = None
        while control is None:
            try:
                control = LcdClient(port)
            except OSError:
                if lcdd.poll() is not None or time.monotonic() > deadline:
                    self.fail("LCDd did not start")
                    return
                time.sleep(0.1)
        # The last picture: one bar, cell row 3 from cell column 3, 38 pixels
        # long; with the default 8x16 font a pixel clear above and below.
        for command in ("screen_add ctl", "screen_set ctl -priority info -heartbeat off",
                        "widget_add ctl bar hbar", "widget_set ctl bar 3 3 38"):
            control.send(command)
        last = Image.new("1", (640, 480))
        ImageDraw.Draw(last).rectangle((16, 33, 16 + 38 - 1, 46), fill=1)
        last = last.tobytes()
        if not sim.wait_for(last, STEP_TIMEOUT):
            self.fail("the control screen never reached the panel")
            return
        self.sampler = Sampler(self.name, lcdd.pid)
        self.start_point = self.sampler.sample()

        stop = threading.Event()
        counts = {"clients": 0}
        clients = [threading.Thread(target=random_client,
                                    args=(port, random.Random(self.rng.random()), stop, counts))
                   for _ in range(4)]
        for t in clients:
            t.start()
        self.soak(seconds)
        stop.set()
        for t in clients:
            t.join(timeout=STEP_TIMEOUT)
        self.client_count = counts["clients"]
        control.send("noop")
        # The random clients' screens are gone with them; the line heals by
        # the reopen or, after a reset, by the refresh (10 s a panel, or 8 s
        # at its share of the line).
        if not sim.wait_for(last, 3 * STEP_TIMEOUT):
            self.fail("the panel does not show the last screen")
        time.sleep(1)
        self.end_point = self.sampler.sample()
        control.close()

    def figures(self):
        return ["%s: %d client connections" % (self.name, getattr(self, "client_count", 0))] + Workload.figures(self)


def frame_bytes(picture):
    return b"P4\n640 480\n" + picture.tobytes()


def random_frame(rng):
    p = Image.new("1", (640, 480))
    d = ImageDraw.Draw(p)
    for _ in range(rng.randint(1, 30)):
        x, y = rng.randint(0, 620), rng.randint(0, 460)
        d.rectangle((x, y, x + rng.randint(1, 200), y + rng.randint(1, 150)), fill=rng.randint(0, 1))
    return p


class StreamWorkload(Workload):
    kind = "brellshow"

    def run(self, seconds):
        sim = Sim(self.args.panelsim, self.directory, "panel")
        self.sims = [sim]
        sim.start()
        frames = [frame_bytes(random_frame(self.rng)) for _ in range(12)]
        last = random_frame(self.rng)
        env = dict(os.environ, ASAN_OPTIONS=ASAN_OPTIONS + ":detect_leaks=1", UBSAN_OPTIONS="print_stacktrace=1")
        self.err_path = os.path.join(self.directory, "brellshow.err")
        with open(self.err_path, "w") as err:
            show = subprocess.Popen([self.args.brellshow, "--port", sim.port, "--refresh", "10",
                                     "--stream", "-"], stdin=subprocess.PIPE, stderr=err, env=env)
        try:
            show.stdin.write(frames[0])
            show.stdin.flush()
            if not sim.wait_for(Image.frombytes("1", (640, 480), frames[0][len(b"P4\n640 480\n"):]).tobytes(),
                                STEP_TIMEOUT):
                self.fail("the first frame never reached the panel")
                return
            self.sampler = Sampler(self.name, show.pid)
            self.start_point = self.sampler.sample()
            stop = threading.Event()

            def feed():
                n = 0
                while not stop.is_set():
                    show.stdin.write(frames[n % len(frames)])
                    show.stdin.flush()
                    n += 1
                    time.sleep(self.rng.uniform(0.02, 0.2))
                self.frames_sent = n

            feeder = threading.Thread(target=feed)
            feeder.start()
            self.soak(seconds)
            stop.set()
            feeder.join(timeout=STEP_TIMEOUT)
            show.stdin.write(frame_bytes(last))
            show.stdin.flush()
            if not sim.wait_for(last.tobytes(), 3 * STEP_TIMEOUT):
                self.fail("the panel does not show the last frame")
            time.sleep(1)
            self.end_point = self.sampler.sample()
            show.stdin.close()
            self.expect_exit(show, "brellshow")
        finally:
            self.end_process(show)
            sim.stop()
        self.summary = [line for line in self.error_output().splitlines() if "frames read" in line]

    def figures(self):
        return (["%s: %s" % (self.name, line) for line in getattr(self, "summary", [])] + Workload.figures(self))


# The Python workload's program: two panels, each with a drawing thread and
# a PWM thread; a lost line (LineError) is waited out.  "go" on standard
# input starts the threads, "last" ends them and brings both panels to
# their last pictures, "exit" closes them.
PYTHON_PROGRAM = r'''
import random, sys, threading, time
from PIL import Image, ImageDraw
import brell

ports = sys.argv[1:3]
panels = [brell.Panel(p, write_limit_ms=2000, refresh_s=10) for p in ports]
stop = threading.Event()

def picture(rng, label):
    p = Image.new("1", (640, 480))
    d = ImageDraw.Draw(p)
    for _ in range(rng.randint(1, 20)):
        x, y = rng.randint(0, 600), rng.randint(0, 440)
        d.rectangle((x, y, x + rng.randint(1, 120), y + rng.randint(1, 90)), fill=rng.randint(0, 1))
    d.text((10, 10), label, fill=1)
    return p

def draw(panel, seed):
    rng = random.Random(seed)
    n = 0
    while not stop.is_set():
        try:
            panel.show(picture(rng, "frame %d" % n))
        except brell.LineError:
            time.sleep(0.2)
        n += 1
        time.sleep(rng.uniform(0.01, 0.2))

def pwm(panel, seed):
    rng = random.Random(seed)
    while not stop.is_set():
        try:
            panel.pwm = rng.randint(0, 255)
        except brell.LineError:
            pass
        time.sleep(rng.uniform(0.2, 2))

# Both panels open and sending (their senders' threads started), and the
# last pictures read, before the count of threads, descriptors and memory
# is taken, as at the end.
lasts = [Image.open(path).convert("1") for path in sys.argv[3:5]]
for i, p in enumerate(panels):
    p.pwm = 100
    p.show(picture(random.Random(i), "start"))
print("started", flush=True)
assert sys.stdin.readline().strip() == "go"
threads = [threading.Thread(target=f, args=(p, i)) for i, p in enumerate(panels) for f in (draw, pwm)]
for t in threads:
    t.start()
assert sys.stdin.readline().strip() == "last"
stop.set()
for t in threads:
    t.join()
for p, last in zip(panels, lasts):
    while True:
        try:
            p.show(last)
            break
        except brell.LineError:
            time.sleep(0.2)
print("shown", flush=True)
assert sys.stdin.readline().strip() == "exit"
for p in panels:
    p.close()
'''


class PythonWorkload(Workload):
    kind = "python"

    def run(self, seconds):
        self.sims = [Sim(self.args.panelsim, self.directory, name) for name in ("a", "b")]
        for sim in self.sims:
            sim.start()
        lasts = [random_frame(self.rng) for _ in self.sims]
        paths = []
        for sim, last in zip(self.sims, lasts):
            path = os.path.join(self.directory, sim.name + "-last.png")
            last.save(path)
            paths.append(path)
        program = os.path.join(self.directory, "two_panels.py")
        with open(program, "w") as f:
            f.write(PYTHON_PROGRAM)
        env = dict(os.environ, PYTHONPATH=self.args.python_dir, LD_PRELOAD=self.args.preload,
                   # The interpreter keeps what it allocated until exit: no leak report.
                   ASAN_OPTIONS=ASAN_OPTIONS + ":detect_leaks=0", UBSAN_OPTIONS="print_stacktrace=1",
                   PYTHONDONTWRITEBYTECODE="1")
        self.err_path = os.path.join(self.directory, "python.err")
        with open(self.err_path, "w") as err:
            child = subprocess.Popen(["/usr/bin/python3", program] + [s.port for s in self.sims] + paths,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=err,
                                     env=env, text=True)
        try:
            if child.stdout.readline().strip() != "started":
                self.fail("the program did not start")
                return
            self.sampler = Sampler(self.name, child.pid)
            self.start_point = self.sampler.sample()
            child.stdin.write("go\n")
            child.stdin.flush()
            self.soak(seconds)
            child.stdin.write("last\n")
            child.stdin.flush()
            if child.stdout.readline().strip() != "shown":
                self.fail("the program did not show its last pictures")
                return
            for sim, last in zip(self.sims, lasts):
                if not sim.wait_for(last.tobytes(), 3 * STEP_TIMEOUT):
                    self.fail("panel %s does not show its last picture" % sim.name)
            time.sleep(1)
            self.end_point = self.sampler.sample()
            child.stdin.write("exit\n")
            child.stdin.flush()
            self.expect_exit(child, "the program")
        finally:
            self.end_process(child)
            for sim in self.sims:
                sim.stop()
        text = self.error_output()
        if "Traceback" in text:
            self.fail("the program raised: " + text.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--minutes", type=float, default=float(os.environ.get("SOAK_MINUTES", 30)))
    parser.add_argument("--asan-dir", default="build/asan", help="the build under the sanitizers")
    parser.add_argument("--build-dir", default="build/linux", help="the same without them")
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--only", choices=("lcdd", "brellshow", "python"), action="append")
    args = parser.parse_args()
    panelsim = os.path.join(os.path.abspath(args.build_dir), "sim", "panelsim")
    builds = [Build(args.asan_dir, True, panelsim), Build(args.build_dir, False, panelsim)]
    seed = args.seed if args.seed is not None else random.randrange(1 << 30)
    seconds = args.minutes * 60
    log("%.1f minutes, seed %d (--seed %d plays the same moves again)" % (args.minutes, seed, seed))
    rng = random.Random(seed)
    kinds = [k for k in (LcddWorkload, StreamWorkload, PythonWorkload) if not args.only or k.kind in args.only]
    with tempfile.TemporaryDirectory(prefix="brell-soak.") as top:
        workloads = []
        for build in builds:
            for kind in kinds:
                directory = os.path.join(top, kind.kind + ("-asan" if build.sanitized else ""))
                os.mkdir(directory)
                workloads.append(kind(build, directory, random.Random(rng.random())))
        if os.environ.get("SOAK_KEEP"):
            top = tempfile.mkdtemp(prefix="brell-soak.", dir=os.environ["SOAK_KEEP"])
            for w in workloads:
                w.directory = os.path.join(top, os.path.basename(w.directory))
                os.mkdir(w.directory)
            log("files kept in", top)

        def run(w):
            try:
                w.run(seconds)
            except Exception as failure:      # a broken step is a failed workload, not a hang
                w.fail("%s: %s" % (type(failure).__name__, failure))

        threads = [threading.Thread(target=run, args=(w,)) for w in workloads]
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout=seconds + 20 * STEP_TIMEOUT)
            if t.is_alive():
                log("a workload did not end in time")
                return 1
        failed = False
        for w in workloads:
            for line in w.figures():
                log(line)
            if w.failures:
                failed = True
                for failure in w.failures:
                    log("%s: FAILED: %s" % (w.name, failure))
                for path in [getattr(w, "err_path", None)]:
                    if path and os.path.exists(path):
                        with open(path) as f:
                            tail = f.read().splitlines()[-20:]
                        for line in tail:
                            log("%s: | %s" % (w.name, line))
            else:
                log("%s: passed" % w.name)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
