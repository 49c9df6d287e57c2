#!/usr/bin/python3
"""How long a panel takes to heal after a board reset, and what the refresh
costs the line, for each long-running consumer at its default settings
(a whole panel every 30 s, at most 5 % of the line).

    /usr/bin/python3 bench/heal.py [--build-dir build/linux]

For LCDd with the module, a brellshow stream and a Python Panel, each on a
virtual panel of its own at the real line rate: a picture is shown, the
line left quiet, then the board reset (panelsim's SIGUSR2: memory and PWM
value gone, the line open).  Printed per consumer: the seconds until the
panel equals the picture again, and the bytes the refresh put on the line
in that time as a share of what 1,000,000 baud carries.  The three run side
by side, each bounded to two minutes.
"""

import argparse
import os
import pwd
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "soak"))
from soak import LcdClient, Sim, free_port  # noqa: E402

from PIL import Image, ImageDraw  # noqa: E402

LIMIT = 120
LINE_BYTES_PER_S = 100000


class PacedSim(Sim):
    """panelsim at the real line rate, keeping every byte received."""

    def start(self):
        self.capture = os.path.join(self.directory, self.name + ".line")
        self.process = subprocess.Popen(
            [self.panelsim, "--port", self.name, "--png", self.name + ".png", "--quiet-ms", "100",
             "--baud", "1000000", "--capture", self.name + ".line"],
            cwd=self.directory, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while not os.path.islink(self.port):
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("panelsim made no link %s" % self.port)
            time.sleep(0.01)

    def line_bytes(self):
        return os.path.getsize(self.capture) if os.path.exists(self.capture) else 0


def test_picture():
    p = Image.new("1", (640, 480))
    d = ImageDraw.Draw(p)
    d.rectangle((0, 0, 639, 479), outline=1)
    for y in range(20, 460, 40):
        d.text((30, y), "a row of text to heal %d" % y, fill=1)
    return p


def heal(sim, wanted, results, name):
    """Resets the board once the line is quiet; times the way back."""
    deadline = time.monotonic() + LIMIT
    while sim.picture() != wanted:
        if time.monotonic() > deadline:
            results[name] = "the picture never arrived"
            return
        time.sleep(0.2)
    time.sleep(1)
    before = sim.line_bytes()
    t0 = time.monotonic()
    sim.process.send_signal(signal.SIGUSR2)
    time.sleep(0.3)
    while sim.picture() != wanted:
        if time.monotonic() - t0 > LIMIT:
            results[name] = "not healed within %d s" % LIMIT
            return
        time.sleep(0.25)
    seconds = time.monotonic() - t0
    sent = sim.line_bytes() - before
    results[name] = "healed in %.1f s; the refresh sent %d bytes meanwhile, %.1f %% of the line" % (
        seconds, sent, 100.0 * sent / (seconds * LINE_BYTES_PER_S))


def run_lcdd(build, directory, results):
    sim = PacedSim(os.path.join(build, "sim", "panelsim"), directory, "panel")
    sim.start()
    port = free_port()
    conf = os.path.join(directory, "LCDd.conf")
    with open(conf, "w") as f:
        f.write("[server]\nDriverPath=%s/lcdd/\nDriver=brell\nBind=127.0.0.1\nPort=%d\nForeground=yes\n"
                "ReportToSyslog=no\nServerScreen=no\nUser=%s\n\n[brell]\nDevice=%s\n"
                % (build, port, pwd.getpwuid(os.geteuid()).pw_name, sim.port))
    lcdd = subprocess.Popen(["/usr/sbin/LCDd", "-f", "-c", conf], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 30
        while True:
            try:
                client = LcdClient(port)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.1)
        # Two bars, near the top and on the last row, so that the refresh
        # goes round the whole panel whichever row it is at.
        for c in ("screen_add s", "screen_set s -heartbeat off", "widget_add s b hbar", "widget_set s b 3 3 38",
                  "widget_add s c hbar", "widget_set s c 1 30 80"):
            client.send(c)
        wanted = Image.new("1", (640, 480))
        ImageDraw.Draw(wanted).rectangle((16, 33, 53, 46), fill=1)
        ImageDraw.Draw(wanted).rectangle((0, 465, 79, 478), fill=1)
        heal(sim, wanted.tobytes(), results, "lcdd")
        client.close()
    finally:
        lcdd.terminate()
        lcdd.wait(timeout=30)
        sim.stop()


def run_stream(build, directory, results):
    sim = PacedSim(os.path.join(build, "sim", "panelsim"), directory, "panel")
    sim.start()
    picture = test_picture()
    show = subprocess.Popen([os.path.join(build, "show", "brellshow"), "--port", sim.port, "--stream", "-"],
                            stdin=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        show.stdin.write(b"P4\n640 480\n" + picture.tobytes())
        show.stdin.flush()
        heal(sim, picture.tobytes(), results, "brellshow --stream")
    finally:
        show.stdin.close()
        show.wait(timeout=30)
        sim.stop()


def run_python(build, directory, results):
    sys.path.insert(0, os.path.join(build, "python"))
    import brell
    sim = PacedSim(os.path.join(build, "sim", "panelsim"), directory, "panel")
    sim.start()
    picture = test_picture()
    try:
        with brell.Panel(sim.port) as panel:
            panel.show(picture)
            heal(sim, picture.tobytes(), results, "Python Panel")
    finally:
        sim.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", default="build/linux")
    args = parser.parse_args()
    build = os.path.abspath(args.build_dir)
    results = {}
    with tempfile.TemporaryDirectory(prefix="brell-heal.") as top:
        jobs = []
        for name, run in (("lcdd", run_lcdd), ("stream", run_stream), ("python", run_python)):
            d = os.path.join(top, name)
            os.mkdir(d)

            def guarded(run=run, d=d, name=name):
                try:
                    run(build, d, results)
                except Exception as failure:
                    results[name] = "failed: %s" % failure

            jobs.append(threading.Thread(target=guarded))
        for j in jobs:
            j.start()
        for j in jobs:
            j.join(timeout=3 * LIMIT)
    for name in sorted(results):
        print("%-20s %s" % (name, results[name]))
    return 0 if all(r.startswith("healed") for r in results.values()) and len(results) == 3 else 1


if __name__ == "__main__":
    sys.exit(main())
