#!/usr/bin/python3
"""Pictures of any size: brellshow beside vipsthumbnail on the same files.

Makes a 10000x10000 grey picture (cells of 1000 pixels) as PNG, TIFF, WebP
(lossless) and PGM, and colour noise (nothing to compress) as a 294 MB PNG
of 9800x10000 and, at 5000x5000, PNG (plain and interlaced), JPEG
(baseline and progressive), TIFF and WebP, then for each file runs

  - brellshow FILE --port /dev/null: read, decode and shrink to the panel,
    then the port is refused (exit 1), so the line's time is left out;
  - vipsthumbnail FILE -s 640x480: libvips' own shrink-on-load to the same box;

and reports wall time and peak resident memory (the child's ru_maxrss),
the median of N runs.  Figures are reported, never checked.

    /usr/bin/python3 bench/any_size.py BRELLSHOW [--before OLD_BRELLSHOW] [--runs N]

With --before, an older brellshow runs on the same files too.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import time

MAKE = """
from PIL import Image, ImageDraw
im = Image.new('L', (10000, 10000), 255)
d = ImageDraw.Draw(im)
for y in range(10):
    for x in range(10):
        if (x + y) % 3 == 0:
            d.rectangle((x * 1000, y * 1000, x * 1000 + 999, y * 1000 + 999), fill=0)
for name, options in (('big.png', {}), ('big.tif', {}), ('big.pgm', {}),
                      ('big.webp', {'lossless': True, 'method': 0})):
    im.save(name, **options)
import numpy
rng = numpy.random.default_rng(1)
Image.fromarray(rng.integers(0, 256, (10000, 9800, 3), dtype=numpy.uint8)).save('noise294.png', compress_level=1)
noise = Image.fromarray(rng.integers(0, 256, (5000, 5000, 3), dtype=numpy.uint8))
noise.save('noise.png', compress_level=1)
noise.save('noise-interlaced.png')  # made interlaced by vips below
noise.save('noise.jpg', quality=90)
noise.save('noise-progressive.jpg', quality=90, progressive=True)
noise.save('noise.tif')
noise.save('noise.webp', quality=90)
"""


def measure(argv, cwd):
    """(seconds, peak MB, exit code) of one run."""
    start = time.monotonic()
    child = subprocess.Popen(argv, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(child.pid, 0)
    child.returncode = os.waitstatus_to_exitcode(status)
    child.stderr.close()
    return time.monotonic() - start, usage.ru_maxrss / 1024, child.returncode


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("brellshow")
    parser.add_argument("--before")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    thumbnail = shutil.which("vipsthumbnail")
    with tempfile.TemporaryDirectory() as work:
        subprocess.run(["/usr/bin/python3", "-c", MAKE], cwd=work, check=True, timeout=600)
        subprocess.run(["vips", "copy", "noise-interlaced.png", "noise-interlaced.png.tmp.png[interlace]"],
                       cwd=work, check=True, timeout=600)
        os.replace(os.path.join(work, "noise-interlaced.png.tmp.png"), os.path.join(work, "noise-interlaced.png"))
        programs = ([["before", args.before]] if args.before else []) + [["brellshow", args.brellshow]]
        head = ["file", "size"]
        for label, _ in programs + ([["vipsthumbnail", ""]] if thumbnail else []):
            head += [label + " s", label + " MB"]
        print("| " + " | ".join(head) + " |")
        print("|" + "---|" * len(head))
        for name in ("big.png", "big.tif", "big.webp", "big.pgm", "noise294.png", "noise.png",
                     "noise-interlaced.png", "noise.jpg", "noise-progressive.jpg", "noise.tif", "noise.webp"):
            row = [name, "%.1f MB" % (os.path.getsize(os.path.join(work, name)) / 1e6)]
            commands = [[os.path.abspath(p), name, "--port", "/dev/null"] for _, p in programs]
            if thumbnail:
                commands.append([thumbnail, name, "-s", "640x480", "-o", "thumb.png"])
            for argv in commands:
                runs = [measure(argv, work) for _ in range(args.runs)]
                codes = {code for _, _, code in runs}
                row.append("%.2f" % statistics.median(t for t, _, _ in runs) + ("" if codes <= {0, 1} else " (exit %s)" % codes))
                row.append("%.0f" % statistics.median(m for _, m, _ in runs))
            print("| " + " | ".join(row) + " |")


if __name__ == "__main__":
    main()
