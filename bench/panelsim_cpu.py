#!/usr/bin/python3
"""The virtual panel's own cost and accuracy at the real line rate.

For each panelsim named (say this build's and an older one, side by side in
one run), paced at 1,000,000 baud:
  - its CPU while nothing is connected;
  - its CPU while a sender trickles: one 84-byte row every 60 ms, as a
    background refresh or a clock sends;
  - its CPU while a sender saturates the line with whole panels;
  - a whole panel (40,320 bytes): the writer's time against its line time.

    /usr/bin/python3 bench/panelsim_cpu.py PANELSIM [PANELSIM ...] [--seconds S] [--runs N]

Figures are reported, never checked.  CPU is panelsim's user + system time
(every thread) over the wall time of the phase, in percent of one core.
"""
import argparse
import os
import signal
import statistics
import subprocess
import tempfile
import time

BAUD = 1_000_000
BYTE_S = 10 / BAUD          # start, 8 data, stop
ROW = 4 + 80                 # address command and 80 data bytes
PANEL = 480 * ROW


def row_bytes(y, fill):
    half, r = divmod(y, 240)
    address = bytes([0x0E, 0x01, r, 0x80 if half else 0x00])
    return address + bytes([fill]) * 80


PANEL_BYTES = {fill: b"".join(row_bytes(y, fill) for y in range(480)) for fill in (0x00, 0xFF)}


def cpu_s(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def write_all(fd, data):
    view = memoryview(data)
    while view:
        view = view[os.write(fd, view):]


class Sim:
    def __init__(self, binary, folder):
        self.folder = folder
        self.proc = subprocess.Popen([os.path.abspath(binary), "--baud", str(BAUD), "--png", "bench.png"], cwd=folder,
                                     stderr=subprocess.PIPE, text=True)
        port = os.path.join(folder, "COM5")
        deadline = time.monotonic() + 10
        while not os.path.islink(port):
            if time.monotonic() > deadline or self.proc.poll() is not None:
                raise SystemExit(f"{binary} made no COM5")
            time.sleep(0.01)
        self.port = port

    def open(self):
        return os.open(self.port, os.O_WRONLY | os.O_NOCTTY)

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        _, err = self.proc.communicate(timeout=30)
        return [line for line in err.splitlines() if "pacing" in line]


def phase_cpu(sim, seconds, act):
    """panelsim's CPU over `seconds` while act(deadline) runs."""
    start_wall, start_cpu = time.monotonic(), cpu_s(sim.proc.pid)
    act(start_wall + seconds)
    wall = time.monotonic() - start_wall
    return 100 * (cpu_s(sim.proc.pid) - start_cpu) / wall


def idle(deadline):
    time.sleep(max(0, deadline - time.monotonic()))


def trickle(sim):
    def act(deadline):
        fd = sim.open()
        y = 0
        next_at = time.monotonic()
        while time.monotonic() < deadline:
            write_all(fd, row_bytes(y, 0xAA))
            y = (y + 1) % 480
            next_at += 0.060
            time.sleep(max(0, next_at - time.monotonic()))
        os.close(fd)
    return act


def saturate(sim):
    def act(deadline):
        fd = sim.open()
        fill = 0
        while time.monotonic() < deadline:
            write_all(fd, PANEL_BYTES[fill])
            fill ^= 0xFF
        os.close(fd)
    return act


def full_panel_ratio(sim, by_rows):
    """The writer's time for one whole panel against its line time, after
    the line has been quiet (nothing of an earlier write still held): a
    write a row, as brellview and the display write, or the whole panel in
    one write."""
    fd = sim.open()
    time.sleep(0.5)
    panel = PANEL_BYTES[0xFF]
    start = time.monotonic()
    if by_rows:
        for at in range(0, PANEL, ROW):
            write_all(fd, panel[at:at + ROW])
    else:
        write_all(fd, panel)
    took = time.monotonic() - start
    os.close(fd)
    time.sleep(0.5)
    return took / (PANEL * BYTE_S)


def measure(binary, seconds, runs):
    figures = {"idle": [], "trickle": [], "saturate": [], "rows": [], "one write": []}
    pacing = []
    for _ in range(runs):
        with tempfile.TemporaryDirectory(prefix="panelsim-cpu.") as folder:
            sim = Sim(binary, folder)
            time.sleep(0.5)
            figures["idle"].append(phase_cpu(sim, seconds, idle))
            figures["trickle"].append(phase_cpu(sim, seconds, trickle(sim)))
            figures["saturate"].append(phase_cpu(sim, seconds, saturate(sim)))
            time.sleep(0.5)
            figures["rows"] += [full_panel_ratio(sim, True) for _ in range(3)]
            figures["one write"] += [full_panel_ratio(sim, False) for _ in range(3)]
            pacing += sim.stop()
    return figures, pacing


def spread(values, unit, digits=1):
    values = sorted(values)
    return (f"{statistics.median(values):.{digits}f}{unit} "
            f"({values[0]:.{digits}f}..{values[-1]:.{digits}f})")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("panelsim", nargs="+")
    parser.add_argument("--seconds", type=float, default=3.0)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    print(f"panelsim at {BAUD} baud; each phase {args.seconds:g} s, {args.runs} runs; "
          f"median (min..max); load average {os.getloadavg()[0]:.1f}")
    print("| panelsim | CPU: nothing sent | trickle (84 B / 60 ms) | saturated | "
          "a whole panel, writer's time / line time: a write a row | in one write |")
    print("|---|---|---|---|---|---|")
    notes = []
    for binary in args.panelsim:
        figures, pacing = measure(binary, args.seconds, args.runs)
        print(f"| {binary} | {spread(figures['idle'], ' %')} | {spread(figures['trickle'], ' %')} | "
              f"{spread(figures['saturate'], ' %')} | {spread(figures['rows'], '', 3)} | "
              f"{spread(figures['one write'], '', 3)} |", flush=True)
        notes += [f"{binary}: {line}" for line in pacing[-1:]]
    for note in notes:
        print(note)


if __name__ == "__main__":
    main()
