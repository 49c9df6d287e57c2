#!/usr/bin/python3
"""CPU time of brell.luma's display() and peak memory of the clock example.

    bench/python_display.py [BUILD_DIR]      (default build/linux)

Runs against panelsim without pacing, so the writes return as fast as the
pty takes them; the figure is the CPU time of the calling thread (user and
system, time.thread_time), set against the line time of the bytes the call
sent (10 bits a byte at 1,000,000 baud).  Figures are printed, never
checked.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build", "linux"))
sys.path.insert(0, os.path.join(build, "python"))

from luma.core.device import dummy as luma_dummy  # noqa: E402
from luma.core.render import canvas  # noqa: E402
from PIL import Image, ImageDraw  # noqa: E402

import brell  # noqa: E402
from brell.luma import panel  # noqa: E402

ROUNDS = 200
LINE_SECONDS_PER_BYTE = 10 / 1_000_000


def start_panelsim(directory):
    port = os.path.join(directory, "panel")
    sim = subprocess.Popen([os.path.join(build, "sim", "panelsim"), "--port", port,
                            "--png", os.path.join(directory, "panel.png")],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while not os.path.islink(port):
        if sim.poll() is not None or time.monotonic() > deadline:
            raise SystemExit("panelsim did not start")
        time.sleep(0.01)
    return sim, port


def stop(sim):
    sim.terminate()
    sim.wait(timeout=30)


def measure(device, frames):
    """Mean CPU seconds and bytes of one display(), the frames shown in turn."""
    device.display(frames[-1])
    sent, cpu = device.bytes_sent, time.thread_time()
    for i in range(ROUNDS):
        device.display(frames[i % len(frames)])
    cpu = time.thread_time() - cpu
    return cpu / ROUNDS, (device.bytes_sent - sent) / ROUNDS


def measure_dummy(dummy, frames):
    """Mean CPU seconds of luma's dummy display(), the frames shown in turn."""
    dummy.display(frames[-1])
    cpu = time.thread_time()
    for i in range(ROUNDS):
        dummy.display(frames[i % len(frames)])
    return (time.thread_time() - cpu) / ROUNDS


def report(what, cpu, sent):
    line = sent * LINE_SECONDS_PER_BYTE
    share = "CPU/line %6.2f %%" % (100 * cpu / line) if line else "nothing sent"
    print("%-46s %9.1f us CPU  %7.0f bytes  line %8.3f ms  %s" % (what, cpu * 1e6, sent, line * 1e3, share))


def clock_face(text):
    picture = Image.new("1", (640, 480))
    ImageDraw.Draw(picture).text((300, 230), text, fill=1)
    return picture


def main():
    with tempfile.TemporaryDirectory() as directory:
        sim, port = start_panelsim(directory)
        try:
            device = panel(port=port, refresh_s=0)   # only the bytes each call sends
            device.persist = True
            # Every byte of every row changes: a checkerboard and its inverse.
            board = Image.new("1", (640, 480))
            draw = ImageDraw.Draw(board)
            for y in range(0, 480, 8):
                for x in range((y // 8) % 2 * 8, 640, 16):
                    draw.rectangle((x, y, x + 7, y + 7), fill=1)
            inverse = board.point(lambda v: 255 - v)
            report("display(), full changed frame", *measure(device, [board, inverse]))
            # One digit of a clock: "12:34:56" <-> "12:34:57", and the same
            # picture again, against luma's own dummy device on the same
            # images: what display() costs where nothing is sent.  The two
            # take turns over five rounds, so that a busy moment of the
            # machine falls on both; the medians are set side by side.
            clock = [clock_face("12:34:56"), clock_face("12:34:57")]
            dummy = luma_dummy(width=640, height=480, mode="1")
            cases = (("one changed character", clock), ("unchanged frame", clock[:1]))
            figures = {what: ([], [], []) for what, _ in cases}
            for _ in range(5):
                for what, frames in cases:
                    cpu, sent = measure(device, frames)
                    figures[what][0].append(cpu)
                    figures[what][1].append(sent)
                    figures[what][2].append(measure_dummy(dummy, frames))
            for what, _ in cases:
                mine, sent, theirs = (statistics.median(f) for f in figures[what])
                report("display(), " + what, mine, sent)
                print("%-46s %9.1f us CPU  brell/dummy %.2f (medians of 5 rounds)"
                      % ("luma dummy display(), " + what, theirs * 1e6, mine / theirs))
            rgb = [f.convert("RGB") for f in clock]
            report("display(), unchanged frame, an RGB image", *measure(device, rgb[:1]))
            # The same through luma's canvas, as a program draws it.
            sent, cpu = device.bytes_sent, time.thread_time()
            for i in range(ROUNDS):
                with canvas(device) as d:
                    d.text((300, 230), "12:34:5%d" % (6 + i % 2), fill="white")
            report("canvas + display(), one changed character",
                   (time.thread_time() - cpu) / ROUNDS, (device.bytes_sent - sent) / ROUNDS)
            # brell.Panel with packed bytes, Pillow left out.
            packed = [clock_face("12:34:56").tobytes(), clock_face("12:34:57").tobytes()]
            p = device._panel
            sent, cpu = p.bytes_sent, time.thread_time()
            for i in range(ROUNDS):
                p.show(packed[i % 2])
            report("Panel.show(bytes), one changed character",
                   (time.thread_time() - cpu) / ROUNDS, (p.bytes_sent - sent) / ROUNDS)
            device.cleanup()
        finally:
            stop(sim)

        # The clock example for five pictures, a second apart.
        sim, port = start_panelsim(directory)
        try:
            env = dict(os.environ, PYTHONPATH=os.path.join(build, "python"))
            peak = peak_memory([sys.executable, os.path.join(root, "examples", "python", "clock.py"),
                                "--port", port, "--frames", "5"], env)
            bare = peak_memory([sys.executable, "-c", "import PIL.Image, luma.core.render, brell.luma"],
                               env)
        finally:
            stop(sim)
        print("clock example, 5 pictures: peak memory %d KiB (maximum resident set size; "
              "the interpreter with Pillow, luma.core and brell imported: %d KiB)" % (peak, bare))


def peak_memory(command, env):
    """Maximum resident set size of a child, in KiB (wait4's own figure for it)."""
    child = subprocess.Popen(command, env=env)
    timer = threading.Timer(60, child.kill)
    timer.start()
    try:
        _, status, usage = os.wait4(child.pid, 0)
    finally:
        timer.cancel()
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        raise SystemExit("%s ended with %d" % (command[1], child.returncode))
    return usage.ru_maxrss

if __name__ == "__main__":
    main()
