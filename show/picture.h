// brellshow's pictures: the grey picture every decoder makes and every
// conversion takes, the box it is scaled into, and the decoders' results.
// Each module has its header: decode.h (files through libvips, BMP),
// netpbm.h, text.h, png_check.h, picture_limits.h (what is held whole),
// convert.h (turns, scaling, the dithers), tone.h (light), refine.h.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include <brell/brell_picture.h>

// Grey pixels, 0 black .. 255 white, row by row: sRGB-coded luminance
// (tone.h), whatever the file's colours were.
struct GreyPicture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
};

enum {
    DECODE_OK = 0,
    DECODE_END = 1,     // a stream ended cleanly before another frame began
    DECODE_FAILED = 2,  // *error says why
};

// The box a picture is scaled into, in the picture's own orientation (the
// panel's 640x480, or 480x640 for a picture turned a quarter): a JPEG is
// shrunk on load as far as the box allows, and SVG and PDF are drawn at
// its size.  cover: both sides must reach the box (fill, stretch); else
// one side (fit).
struct DecodeTarget {
    int width = BRELL_WIDTH;
    int height = BRELL_HEIGHT;
    bool cover = false;
    int page = 0;  // of a file of several pages (TIFF), from 0
};

