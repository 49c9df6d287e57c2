"""Fixtures of the Python package's tests: the virtual panel and what it saw.

ctest runs these with PYTHONPATH at the built package and BRELL_BIN_DIR at
the build tree (tests/python.cmake); by hand:

    PYTHONPATH=build/linux/python BRELL_BIN_DIR=build/linux /usr/bin/python3 -m pytest tests/python
"""

import os
import signal
import subprocess
import time

import pytest
from PIL import Image

BIN_DIR = os.environ.get("BRELL_BIN_DIR", "build/linux")
SOURCE_DIR = os.environ.get("BRELL_SOURCE_DIR",
                            os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
PANELSIM = os.path.join(BIN_DIR, "sim", "panelsim")
START_SECONDS = 10
STOP_SECONDS = 20


class VirtualPanel:
    """panelsim on a pty linked at <dir>/panel, keeping the raw line and the picture.

    finish() stops it (the picture is written at exit); then line() is every
    byte that arrived and picture() the panel as 640x480 pixels, True set.
    """

    def __init__(self, directory, baud=None, port=None):
        directory.mkdir(exist_ok=True)
        self.port = port or str(directory / "panel")
        self.png = str(directory / "panel.png")
        self.capture = str(directory / "line.bin")
        self.log = open(directory / "panelsim.log", "w+")
        command = [PANELSIM, "--port", self.port, "--png", self.png, "--capture", self.capture]
        if baud:
            command += ["--baud", str(baud)]
        self.process = subprocess.Popen(command, stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + START_SECONDS
        while not os.path.islink(self.port):
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("panelsim made no link %s: %s" % (self.port, self.report()))
            time.sleep(0.01)

    def report(self):
        self.log.seek(0)
        return self.log.read()

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=STOP_SECONDS)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=STOP_SECONDS)

    def finish(self):
        self.stop()
        assert self.process.returncode == 0, "panelsim ended with %s: %s" % (
            self.process.returncode, self.report())

    def line(self):
        with open(self.capture, "rb") as f:
            return f.read()

    def picture_now(self):
        """The panel as it is now: SIGUSR1 makes panelsim write its PNG, which
        it renames into place; waits (bounded) for that new file."""
        def written():
            try:
                st = os.stat(self.png)
                return (st.st_ino, st.st_mtime_ns)
            except FileNotFoundError:
                return None
        before = written()
        self.process.send_signal(signal.SIGUSR1)
        deadline = time.monotonic() + STOP_SECONDS
        while written() == before:
            if time.monotonic() > deadline:
                raise AssertionError("panelsim wrote no picture on SIGUSR1: " + self.report())
            time.sleep(0.01)
        return self.picture()

    def board_reset(self):
        """SIGUSR2: the board loses its memory on a line that stays open.
        Waits (bounded) for panelsim's report of it: a SIGUSR1 sent while
        both are pending would be taken first, the lower signal."""
        self.process.send_signal(signal.SIGUSR2)
        deadline = time.monotonic() + STOP_SECONDS
        while "board reset" not in self.report():
            if time.monotonic() > deadline:
                raise AssertionError("panelsim took no board reset: " + self.report())
            time.sleep(0.01)

    def picture(self):
        """The decoded panel as a mode "1" image, a 1 bit for a set (dark) pixel:
        the same sense as luma's "on" pixel, so it compares with a dummy device."""
        shown = Image.open(self.png).convert("L")
        assert shown.size == (640, 480)
        return shown.point(lambda v: 255 if v < 128 else 0).convert("1")


@pytest.fixture
def virtual_panel(tmp_path):
    sim = VirtualPanel(tmp_path)
    yield sim
    sim.stop()
    sim.log.close()


@pytest.fixture
def paced_panel(tmp_path):
    """A virtual panel that takes bytes at the real line rate, 1,000,000 baud."""
    sim = VirtualPanel(tmp_path, baud=1000000)
    yield sim
    sim.stop()
    sim.log.close()


def differing_pixels(a, b):
    """Pixels where two mode "1" images of one size differ, at most 10 of them."""
    assert a.size == b.size
    pa, pb = a.load(), b.load()
    out = []
    for y in range(a.height):
        for x in range(a.width):
            if bool(pa[x, y]) != bool(pb[x, y]):
                out.append((x, y))
                if len(out) == 10:
                    return out
    return out


def assert_same_picture(shown, expected):
    if shown.tobytes() != expected.convert("1").tobytes():
        raise AssertionError("the panel differs from the expected picture at (x, y) %s"
                             % differing_pixels(shown, expected.convert("1")))
