#!/usr/bin/env bash
# Seed corpus for the fuzz targets, made afresh from real tools each run:
#   make_corpus.sh OUT      writes OUT/bmp_stream, OUT/decoder, OUT/plugin, OUT/lcdd, OUT/picture
# BMP seeds: two-colour pictures written by ImageMagick (its default BMP,
# with a 108/124-byte header, and BMP3), netpbm's ppmtobmp (Windows and
# OS/2 headers) and Python's PIL, plus a few files those tools write that
# brellview must reject (RLE, 16 and 256 colours, 24 bits).  Decoder and
# plug-in seeds are small streams and call sequences written by the Python
# below.  Needs imagemagick, netpbm and python3-pil (install-deps.sh --fuzz).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/report_errors.sh"
out=${1:?usage: make_corpus.sh OUT}
mkdir -p "$out/bmp_stream" "$out/decoder" "$out/plugin" "$out/lcdd"
bmp=$out/bmp_stream
# ImageMagick's own convert, not whatever else is first on PATH.
im=/usr/bin/convert
[ -x "$im" ] || im=$(command -v convert)

for size in 1x1 8x1 37x9 100x3 130x4 645x2 1030x2 16x481; do
  for pattern in checkerboard gray50 hs_diagcross vertical2; do
    "$im" -size "$size" "pattern:$pattern" -monochrome "$bmp/im-$pattern-$size.bmp"
    "$im" -size "$size" "pattern:$pattern" -monochrome "BMP3:$bmp/im3-$pattern-$size.bmp"
  done
done
"$im" -size 23x7 plasma:fractal -seed 7 -type palette -colors 16 "BMP3:$bmp/im3-16colours.bmp" 2>/dev/null ||
  "$im" -size 23x7 gradient: -type palette -colors 16 "BMP3:$bmp/im3-16colours.bmp"
"$im" -size 23x7 gradient: -type palette -compress RLE "BMP3:$bmp/im3-rle8.bmp"
"$im" -size 9x4 gradient: -type truecolor "BMP3:$bmp/im3-24bit.bmp"
"$im" -size 9x4 gradient: -type palette "$bmp/im-palette.bmp"

for size in "8 1" "20 6" "33 5" "640 3" "1100 1"; do
  set -- $size
  pbmmake -g "$1" "$2" | ppmtobmp -bpp 1 >"$bmp/netpbm-win-$1x$2.bmp" 2>/dev/null
  pbmmake -g "$1" "$2" | ppmtobmp -os2 >"$bmp/netpbm-os2-$1x$2.bmp" 2>/dev/null
done
pbmtext "Bitmap Test" 2>/dev/null | ppmtobmp -windows >"$bmp/netpbm-text.bmp" 2>/dev/null

/usr/bin/python3 - "$out" <<'PY'
import os, random, struct, sys
from PIL import Image

out = sys.argv[1]
rnd = random.Random(14)

# PIL: 1-bit pictures, some of them full of 0x0E bytes (the escape byte).
for w, h in [(1, 1), (8, 2), (21, 5), (112, 3), (321, 2), (1016, 1), (1024, 1)]:
    im = Image.new("1", (w, h))
    px = im.load()
    for y in range(h):
        for x in range(w):
            px[x, y] = rnd.random() < 0.5
    im.save(os.path.join(out, "bmp_stream", "pil-%dx%d.bmp" % (w, h)))
    stride = (w + 7) // 8
    im = Image.frombytes("1", (w, h), bytes([0x0E]) * (stride * h))
    im.save(os.path.join(out, "bmp_stream", "pil-esc-%dx%d.bmp" % (w, h)))
Image.new("P", (10, 3)).save(os.path.join(out, "bmp_stream", "pil-palette.bmp"))
Image.new("L", (10, 3)).save(os.path.join(out, "bmp_stream", "pil-grey.bmp"))

def put(name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(bytes(data))

# Decoder: first byte picks the font (0 none, 1 8 rows, 2 16 rows).
def addr(row, col):
    b = [0x0E, 0x01]
    for v in (row, col):
        b += [0x0E, v] if v == 0x0E else [v]
    return b
put("decoder/start", [1] + [0x0E, 0x02, 0x96] + addr(0, 0) + [0x00, 0xFF] * 40)
put("decoder/caption", [1] + addr(8, 37) + sum(([0x0E, 0xC0, c] for c in b"Bitmap Test"), []))
put("decoder/lower-half", [2] + addr(230, 0x80 | 79) + [1, 2, 3] + [0x0E, 0xC0, 0x41])
put("decoder/doubled", [0] + addr(14, 14) + [0x0E, 0x0E] * 6 + [0x0E, 0x02, 0x0E, 0x0E])
put("decoder/bad-row", [0] + addr(250, 5) + [9, 9] + [0x0E, 0xC0, 0x42])
put("decoder/broken", [1] + [0x0E, 0x01, 0x05, 0x0E, 0x03, 0x00] + [0x0E, 0x0B, 0x0E, 0x77, 0x55])
put("decoder/start-stop", [0] + [0x0E, 0x02, 0x4B, 0x0E, 0x03, 0x00, 0x0E, 0x0B] +
    addr(0, 40) + [0x0E, 0x0E] * 40 + [0x0E, 0x02, 0x0A, 0x0E, 0x03, 0x00, 0x0E, 0x0B])

# Plug-in: call sequences in the target's encoding (op byte mod 15; slots
# are a kind byte and 1..4 value bytes).
def slot(v):
    return [0, v & 0xFF]
def set_io(port, open_choice, pwm_on, pwm):
    return [11, len(port)] + list(port) + [open_choice] + slot(pwm_on) + slot(pwm) + slot(0) * 11
def frame(mode, tile, markers=()):
    return [8, mode, len(tile) - 1] + list(tile) + list(markers) + slot(0) * 5
session = ([5, 0] + set_io(b"COM5", 0, 1, 150) + [12] + slot(0) + slot(0) +
           frame(0, [0xAA, 0x55]) + frame(3, [0x0E, 1, 0], [1, 0, 1, 1]) + [6, 1])
put("plugin/session", session)
put("plugin/open-fails", set_io(b"COM9", 255, 1, 150) + set_io(b"COM5", 0, 1, 14) + [1])
put("plugin/closed", set_io(b"COM5", 0, 0, 0) + [1] + set_io(b"COM6", 0, 1, 1) + frame(0, [1]) + [1, 14] +
    set_io(b"COM7", 0, 1, 2) + [1])
put("plugin/faults", [13, 0x02, 0, 0] + set_io(b"COM5", 0, 1, 150) + [13, 0x81] + [12] + slot(16) + slot(1) +
    [13, 0xC0] + frame(1, [0, 0, 0, 0, 1, 1, 1, 0]) + [1])
put("plugin/noise", [4, 3, 0x41, 1, 0, 3] + [0] * 4 + [7, 1, 2, 9, 1, 2, 10] + [1, 2] * 17 + [2, 0, 0])

# LCDd module: font, Reverse, Brightness (flag, value), open; then steps of
# x and y slots, an op byte mod 16 and its arguments (13..15 flush after
# the clock moved by 10 ms times the next byte).
def big(v):
    v &= 0xFFFFFFFF
    return [3, v & 0xFF, v >> 8 & 0xFF, v >> 16 & 0xFF, v >> 24]
def step(x, y, op, *args):
    return list(x) + list(y) + [op] + [b for a in args for b in a]
flush = step(slot(0), slot(0), 13, [100])
put("lcdd/screen", [0, 0, 1, 150, 1] +
    step(slot(1), slot(1), 0, [6], b"Hello") + flush +
    step(slot(3), slot(3), 2, slot(40), slot(500)) + step(slot(5), slot(30), 3, slot(30), slot(250)) +
    step(slot(5), slot(5), 4, [14]) + step(slot(2), slot(0), 5, [0, 7]) + step(slot(1), slot(1), 6, [4]) +
    flush + step(slot(0), slot(0), 7) + flush)
put("lcdd/faults", [2, 1, 0, 1] + step(slot(1), slot(2), 1, [0x41]) + step(slot(0), slot(0), 10, [0, 3]) +
    flush + flush + step(slot(0), slot(0), 11, [1, 0]) + step(slot(0), slot(0), 13, [100]) +
    step(slot(0), slot(0), 10, [240]) + flush + step(slot(0), slot(0), 13, [250]) + flush)
put("lcdd/edges", [1, 0, 0, 1] + step(big(536870913), slot(1), 4, [0]) + step(slot(1), big(268435457), 4, [12]) +
    step(big(0x7FFFFFFF), big(0x7FFFFFFF), 5, [0, 8]) + step(big(0x80000000), slot(1), 2, big(0x7FFFFFFF), slot(1000)) +
    step(slot(1), big(268435466), 3, slot(30), slot(1000)) + flush)
PY
# brellshow's decoders: a way-in byte (even: one file, odd: a frame stream)
# and the pictures ImageMagick writes in every format brellshow reads.
pic=$out/picture
mkdir -p "$pic"
seed() {  # name way-in-byte files...
  local name=$1 way=$2
  shift 2
  { printf "\\x$way"; cat "$@"; } >"$pic/$name"
}
tmp=$(mktemp -d)
"$im" -size 40x30 gradient: "$tmp/g.png"
"$im" -size 40x30 gradient: -quality 80 "$tmp/g.jpg"
"$im" -size 24x10 pattern:checkerboard -monochrome "$tmp/c.png"
"$im" -size 24x10 gradient: -type palette "BMP3:$tmp/p.bmp"
"$im" -size 13x7 gradient: -type truecolor "BMP3:$tmp/t.bmp"
"$im" -size 13x7 pattern:checkerboard -monochrome "$tmp/c.pbm"
"$im" -size 13x7 gradient: -depth 8 "$tmp/g8.pgm"
"$im" -size 13x7 gradient: -depth 16 "$tmp/g16.pgm"
"$im" -size 5x3 gradient: -compress none "$tmp/plain.pgm"
# Real files of each format libvips reads here, in the forms cameras and
# tools write: interlaced, 16-bit, palette with transparency and text
# chunks; progressive JPEG; GIF still and animated; WebP lossy, lossless
# and animated; TIFF plain, LZW and with two pages.
"$im" -size 20x12 gradient: -interlace PNG "$tmp/interlaced.png"
"$im" -size 20x12 gradient: -depth 16 "$tmp/g16.png"
"$im" -size 20x12 gradient: -type palette -transparent white -set comment "seed" "$tmp/palette.png"
"$im" -size 20x12 gradient: -interlace JPEG -quality 70 "$tmp/progressive.jpg"
"$im" -size 20x12 gradient: "$tmp/g.gif"
"$im" -delay 10 -size 16x8 gradient: pattern:checkerboard -loop 0 "$tmp/anim.gif"
"$im" -size 20x12 gradient: -quality 60 "$tmp/lossy.webp"
"$im" -size 20x12 pattern:checkerboard -define webp:lossless=true "$tmp/lossless.webp"
"$im" -delay 10 -size 16x8 gradient: pattern:checkerboard "$tmp/anim.webp" 2>/dev/null ||
  cp "$tmp/lossy.webp" "$tmp/anim.webp"
"$im" -size 20x12 gradient: "$tmp/g.tif"
"$im" -size 20x12 gradient: -compress LZW "$tmp/lzw.tif"
"$im" -size 16x8 gradient: pattern:checkerboard "$tmp/pages.tif"
for f in g.png g.jpg c.png p.bmp t.bmp c.pbm g8.pgm g16.pgm plain.pgm interlaced.png g16.png palette.png \
         progressive.jpg g.gif anim.gif lossy.webp lossless.webp anim.webp g.tif lzw.tif pages.tif; do
  seed "file-$f" 00 "$tmp/$f"
  seed "file-fill-fs-$f" 0a "$tmp/$f"
done
seed stream-pbm-pgm 01 "$tmp/c.pbm" "$tmp/g8.pgm" "$tmp/c.pbm"
seed stream-16bit 03 "$tmp/g16.pgm" "$tmp/g8.pgm"
rm -rf "$tmp"

echo "make_corpus.sh: $(ls "$out/bmp_stream" | wc -l) BMP, $(ls "$out/decoder" | wc -l) decoder, $(ls "$out/plugin" | wc -l) plug-in, $(ls "$out/lcdd" | wc -l) LCDd module, $(ls "$pic" | wc -l) picture seeds"
