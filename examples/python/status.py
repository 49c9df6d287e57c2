#!/usr/bin/python3
"""A system status page on the panel: CPU, memory, load, network, from /proc.

    PYTHONPATH=build/linux/python /usr/bin/python3 examples/python/status.py --port COM5

Redrawn every --interval seconds (default 2); only the numbers and bars
that changed go out.  --frames N stops after N pages; the last one stays.
"""
import argparse
import os
import socket
import sys
import time

# luma.core and Pillow are Debian's (python3-luma.core, python3-pil), for
# /usr/bin/python3: another python first on PATH may lack them.
try:
    from luma.core.render import canvas
    import brell
    from brell.luma import panel
except ImportError as missing:
    sys.exit("%s: %s, in %s; run it with /usr/bin/python3, which has luma.core and Pillow "
             "(python3-luma.core, python3-pil), and PYTHONPATH=build/linux/python for brell"
             % (sys.argv[0], missing, sys.executable))


def cpu_times():
    """(busy, total) jiffies of all CPUs since boot, from /proc/stat."""
    with open("/proc/stat") as f:
        fields = [int(v) for v in f.readline().split()[1:]]
    idle = fields[3] + (fields[4] if len(fields) > 4 else 0)   # idle + iowait
    return sum(fields) - idle, sum(fields)


def memory():
    """(used, total) kB, from /proc/meminfo."""
    info = {}
    with open("/proc/meminfo") as f:
        for line in f:
            key, value = line.split(":", 1)
            info[key] = int(value.split()[0])
    return info["MemTotal"] - info.get("MemAvailable", info["MemFree"]), info["MemTotal"]


def network():
    """{interface: (received, sent)} bytes since boot, from /proc/net/dev."""
    out = {}
    with open("/proc/net/dev") as f:
        for line in f.readlines()[2:]:
            name, values = line.split(":", 1)
            values = values.split()
            out[name.strip()] = (int(values[0]), int(values[8]))
    return out


def bar(draw, x, y, share, width=300, height=16):
    draw.rectangle((x, y, x + width, y + height), outline="white")
    filled = int(round(max(0.0, min(1.0, share)) * (width - 4)))
    if filled:
        draw.rectangle((x + 2, y + 2, x + 2 + filled - 1, y + height - 2), fill="white")


def draw_page(draw, device, cpu_share, mem, rates, uptime):
    draw.rectangle((0, 0, device.width - 1, 30), fill="white")
    draw.text((10, 10), "%s   %s" % (socket.gethostname(), time.strftime("%Y-%m-%d %H:%M:%S")),
              fill="black")
    y = 60
    draw.text((10, y + 3), "CPU     %5.1f %%" % (100 * cpu_share), fill="white")
    bar(draw, 200, y, cpu_share)
    y += 40
    used, total = mem
    draw.text((10, y + 3), "Memory  %5.1f %%" % (100.0 * used / total), fill="white")
    bar(draw, 200, y, used / total)
    draw.text((520, y + 3), "%d / %d MiB" % (used // 1024, total // 1024), fill="white")
    y += 40
    with open("/proc/loadavg") as f:
        load = f.read().split()[:3]
    draw.text((10, y), "Load    %s  (%d CPUs)" % ("  ".join(load), os.cpu_count() or 1), fill="white")
    y += 30
    draw.text((10, y), "Up      %d days %02d:%02d" % (uptime // 86400, uptime % 86400 // 3600,
                                                     uptime % 3600 // 60), fill="white")
    y += 50
    draw.text((10, y), "Network            received/s        sent/s", fill="white")
    draw.line((10, y + 14, 630, y + 14), fill="white")
    y += 24
    for name, (rx, tx) in sorted(rates.items())[:12]:
        draw.text((10, y), "%-16s %12.1f kB %12.1f kB" % (name, rx / 1000, tx / 1000), fill="white")
        y += 16


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--port", default="COM5",
                        help="the panel's serial port (default COM5, as the other programs: "
                             "the file COM5 in the working directory, e.g. a link to /dev/ttyUSB0)")
    parser.add_argument("--interval", type=float, default=2.0, help="seconds between pages")
    parser.add_argument("--frames", type=int, default=0, help="stop after N pages (0: never)")
    args = parser.parse_args()

    try:
        device = panel(port=args.port)
    except brell.PortError as failure:
        print("%s: %s" % (parser.prog, failure), file=sys.stderr)
        return 2
    device.persist = True
    # The first page's rates come from a short first sample.
    cpu, net, then = cpu_times(), network(), time.monotonic()
    time.sleep(min(args.interval, 0.25))
    shown = 0
    try:
        while True:
            cpu2, net2, now = cpu_times(), network(), time.monotonic()
            seconds = max(now - then, 1e-3)
            cpu_share = (cpu2[0] - cpu[0]) / max(cpu2[1] - cpu[1], 1)
            rates = {n: ((v[0] - net[n][0]) / seconds, (v[1] - net[n][1]) / seconds)
                     for n, v in net2.items() if n in net}
            with open("/proc/uptime") as f:
                uptime = int(float(f.read().split()[0]))
            with canvas(device) as draw:
                draw_page(draw, device, cpu_share, memory(), rates, uptime)
            shown += 1
            if args.frames and shown >= args.frames:
                break
            cpu, net, then = cpu2, net2, now
            time.sleep(args.interval)
    except KeyboardInterrupt:
        pass
    device.cleanup()


if __name__ == "__main__":
    sys.exit(main())
