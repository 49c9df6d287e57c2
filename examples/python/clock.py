#!/usr/bin/python3
"""A clock on the panel, redrawn every second.

    PYTHONPATH=build/linux/python /usr/bin/python3 examples/python/clock.py --port COM5

Each second the whole picture is drawn anew with luma.core's canvas; the
panel gets only what changed, a few digits' rows (some hundred bytes of the
line's 100,000 a second).  --frames N stops after N pictures; the last one
stays on the panel.
"""
import argparse
import sys
import time

# luma.core and Pillow are Debian's (python3-luma.core, python3-pil), for
# /usr/bin/python3: another python first on PATH may lack them.
try:
    from luma.core.render import canvas
    from PIL import Image, ImageDraw
    import brell
    from brell.luma import panel
except ImportError as missing:
    sys.exit("%s: %s, in %s; run it with /usr/bin/python3, which has luma.core and Pillow "
             "(python3-luma.core, python3-pil), and PYTHONPATH=build/linux/python for brell"
             % (sys.argv[0], missing, sys.executable))

SCALE = 8   # the digits: Pillow's built-in font, each pixel an 8x8 block


def big_text(text):
    """text in Pillow's built-in font, enlarged SCALE times, as a mode "1" image."""
    small = Image.new("1", (6 * len(text) + 2, 12))
    ImageDraw.Draw(small).text((1, 0), text, fill=1)
    return small.resize((small.width * SCALE, small.height * SCALE), Image.NEAREST)


def draw_clock(draw, device, now):
    digits = big_text(time.strftime("%H:%M:%S", now))
    left = (device.width - digits.width) // 2
    top = (device.height - digits.height) // 2 - 20
    draw.bitmap((left, top), digits, fill="white")
    date = time.strftime("%A, %d %B %Y", now)
    draw.text(((device.width - 6 * len(date)) // 2, top + digits.height + 24), date, fill="white")
    draw.rectangle((left - 16, top - 16, left + digits.width + 16, top + digits.height + 48),
                   outline="white", width=2)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--port", default="COM5",
                        help="the panel's serial port (default COM5, as the other programs: "
                             "the file COM5 in the working directory, e.g. a link to /dev/ttyUSB0)")
    parser.add_argument("--frames", type=int, default=0, help="stop after N pictures (0: never)")
    args = parser.parse_args()

    try:
        device = panel(port=args.port)
    except brell.PortError as failure:
        print("%s: %s" % (parser.prog, failure), file=sys.stderr)
        return 2
    device.persist = True
    shown = 0
    try:
        while args.frames == 0 or shown < args.frames:
            with canvas(device) as draw:
                draw_clock(draw, device, time.localtime())
            shown += 1
            if args.frames and shown == args.frames:
                break
            time.sleep(1 - time.time() % 1)   # to the start of the next second
    except KeyboardInterrupt:
        pass
    device.cleanup()


if __name__ == "__main__":
    sys.exit(main())
