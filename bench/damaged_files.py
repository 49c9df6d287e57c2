#!/usr/bin/python3
"""Damaged files: brellshow's time, peak memory and exit status on inputs
made here, each with one fault: six 49-byte PNGs that declare a chunk of
0x3fffffff bytes (iTXt, tEXt, zTXt, sPLT, pCAL, sCAL, as libpng's test
files do), a PNG with a wrong zlib checksum (Adler-32), and PNGs with a
wrong CRC in IHDR, in an ancillary tEXt and in IDAT.  Each file is shown
with --port /dev/null: exit 3 is the input refused (1 would be: read and
the port refused).  Two builds side by side, in one run, where a second
is given.  Figures are reported, never checked.

    /usr/bin/python3 bench/damaged_files.py BRELLSHOW [BRELLSHOW_BEFORE]
"""
import os
import struct
import subprocess
import sys
import tempfile
import time
import zlib


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def broken(c):
    c = bytearray(c)
    c[-1] ^= 255
    return bytes(c)


SIG = b"\x89PNG\r\n\x1a\n"
HEADER = chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 0, 0, 0, 0))
DATA = zlib.compress(b"\x00\x80")
END = chunk(b"IDAT", DATA) + chunk(b"IEND", b"")


def inputs():
    files = {}
    for kind in (b"iTXt", b"tEXt", b"zTXt", b"sPLT", b"pCAL", b"sCAL"):
        files["huge_%s.png" % kind.decode()] = SIG + HEADER + struct.pack(">I", 0x3FFFFFFF) + kind + b"abcdefgh"
    files["badadler.png"] = SIG + HEADER + chunk(b"IDAT", DATA[:-1] + bytes([DATA[-1] ^ 255])) + chunk(b"IEND", b"")
    bad = bytearray(SIG + HEADER + END)
    bad[29] ^= 255
    files["badcrc_IHDR.png"] = bytes(bad)
    files["badcrc_tEXt.png"] = SIG + HEADER + broken(chunk(b"tEXt", b"Comment\x00hello")) + END
    files["badcrc_IDAT.png"] = SIG + HEADER + broken(chunk(b"IDAT", DATA)) + chunk(b"IEND", b"")
    return files


def run(brellshow, path):
    start = time.monotonic()
    child = subprocess.Popen([brellshow, "--port", "/dev/null", path], stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)  # this child's own peak
    took = time.monotonic() - start
    return "%.2f s, %d MB, exit %d" % (took, usage.ru_maxrss // 1024, os.waitstatus_to_exitcode(status))


def main():
    builds = sys.argv[1:3]
    if not builds:
        sys.exit(__doc__)
    with tempfile.TemporaryDirectory() as work:
        names = sorted(inputs().items())
        for name, data in names:
            with open(os.path.join(work, name), "wb") as f:
                f.write(data)
        print("| file | " + " | ".join(builds) + " |")
        print("|---|" + "---|" * len(builds))
        for name, _ in names:
            print("| %s | %s |" % (name, " | ".join(run(b, os.path.join(work, name)) for b in builds)))


if __name__ == "__main__":
    main()
