// What is held whole: the largest picture accepted, so that a header
// cannot ask for gigabytes, and the box shrink that reads a larger one
// down as it is read (picture_limits.cpp).
#pragma once

#include <stdint.h>

#include "picture.h"

// Largest picture accepted, so a header cannot ask for gigabytes.
enum {
    PICTURE_MAX_SIDE = 16384,
    PICTURE_MAX_PIXELS = 64 * 1024 * 1024,
    GIF_MAX_CANVAS_PIXELS = 32 * 1024 * 1024,  // the GIF decoder paints 4 bytes a pixel
    PICTURE_MAX_BANDS = 8,                      // CMYK, alpha and three extra samples
};

// Whether a picture of width x height (x frames) is beyond what is held whole.
bool too_big(uint64_t width, uint64_t height, uint64_t frames = 1);

// The whole shrink (box average) that keeps both sides of a picture too
// large to hold at least the target's longer side; 1 for a picture the
// panel's scaling takes as it is.
int box_shrink(int width, int height, const DecodeTarget& target);

