"""The examples in examples/python start and draw their first screen on the
virtual panel."""

import os
import subprocess
import sys

from luma.core.device import dummy
from luma.core.virtual import terminal

from conftest import SOURCE_DIR, assert_same_picture

EXAMPLES = os.path.join(SOURCE_DIR, "examples", "python")
RUN_SECONDS = 60


def run_example(name, *args):
    done = subprocess.run([sys.executable, os.path.join(EXAMPLES, name)] + list(args),
                          capture_output=True, text=True, timeout=RUN_SECONDS)
    assert done.returncode == 0, "%s ended with %d: %s" % (name, done.returncode, done.stderr)
    return done


def drawn_area(picture):
    """Bounding box and share of set pixels."""
    histogram = picture.convert("L").histogram()
    return picture.getbbox(), histogram[255] / (640 * 480)


def test_clock_draws_the_time(virtual_panel):
    run_example("clock.py", "--port", virtual_panel.port, "--frames", "2")
    virtual_panel.finish()
    box, share = drawn_area(virtual_panel.picture())
    # Digits and frame in the middle of the panel, most of it clear.
    assert box is not None and 40 < box[0] < 200 and box[2] < 600 and 100 < box[1] < 240
    assert 0.01 < share < 0.3
    assert virtual_panel.line().startswith(bytes([0x0E, 0x02, 150]))   # PWM, then pictures


def test_status_page_draws(virtual_panel):
    run_example("status.py", "--port", virtual_panel.port, "--frames", "1", "--interval", "0.1")
    virtual_panel.finish()
    box, share = drawn_area(virtual_panel.picture())
    # The title bar fills the top from edge to edge; text below it.
    assert box is not None and box[0] == 0 and box[1] == 0 and box[2] == 640 and box[3] > 200
    assert 0.03 < share < 0.5


def test_terminal_shows_command_output(virtual_panel):
    lines = ["first line", "second\tline", "third"]
    run_example("terminal.py", "--port", virtual_panel.port, "--",
                "printf", "%s\\n" % "\\n".join(lines))
    virtual_panel.finish()

    # The same screen, drawn by luma.core's own terminal on its dummy device.
    oracle = dummy(width=640, height=480, mode="1")
    screen = terminal(oracle, animate=False)
    screen.println("$ printf '%s\\n'" % "\\n".join(lines))
    for line in lines:
        screen.println(line.expandtabs(8))
    assert_same_picture(virtual_panel.picture(), oracle.image)


def test_terminal_passes_the_exit_status(virtual_panel):
    done = subprocess.run([sys.executable, os.path.join(EXAMPLES, "terminal.py"),
                           "--port", virtual_panel.port, "--", "sh", "-c", "echo oops; exit 7"],
                          capture_output=True, text=True, timeout=RUN_SECONDS)
    assert done.returncode == 7, done.stderr
    virtual_panel.finish()
    assert virtual_panel.picture().getbbox() is not None


def test_a_missing_port_is_one_line_and_status_2(tmp_path):
    # Each example defaults to COM5 in the working directory, as the other
    # programs do; where there is none, the link's reason alone, no traceback.
    for name, args in (("clock.py", ["--frames", "1"]), ("status.py", ["--frames", "1"]),
                       ("terminal.py", ["--", "true"])):
        done = subprocess.run([sys.executable, os.path.join(EXAMPLES, name)] + args, cwd=str(tmp_path),
                              capture_output=True, text=True, timeout=RUN_SECONDS)
        assert done.returncode == 2, (name, done.stderr)
        assert done.stderr.startswith(name + ": ") and done.stderr.count("\n") == 1, (name, done.stderr)
        assert "COM5" in done.stderr and "Traceback" not in done.stderr, (name, done.stderr)


def test_a_python_without_luma_gets_one_line():
    # Without the site packages (-S), as a python of its own first on PATH
    # would be: one line naming what is missing and /usr/bin/python3, no
    # traceback.
    for name in ("clock.py", "status.py", "terminal.py"):
        done = subprocess.run([sys.executable, "-S", os.path.join(EXAMPLES, name), "--port", "nowhere"],
                              capture_output=True, text=True, timeout=60)
        assert done.returncode == 1, (name, done.stderr)
        lines = done.stderr.strip().splitlines()
        assert len(lines) == 1, (name, done.stderr)
        assert "No module named" in lines[0] and "/usr/bin/python3" in lines[0], (name, lines[0])
