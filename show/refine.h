// Direct binary search (Analoui and Allebach, 1992): a dithered picture
// made nearer to its grey as the eye sees both.  The eye is taken as a
// Gaussian low-pass of sigma 1.5 pixels in light (the panel's 0.25 mm
// pixels at about 40 cm); the search toggles pixels, and swaps them with
// a neighbour, wherever that lowers the squared difference of the two
// low-passed pictures, pass after pass over the panel.
#pragma once

#include <stdint.h>

#include <brell/brell_picture.h>

#include "tone.h"

// The eye's low-pass, as the search and the benches take it.
#define REFINE_SIGMA 1.5

struct RefineReport {
    int passes;        // passes begun
    uint64_t changes;  // toggles and swaps made
    bool converged;    // the last pass changed nothing
};

// Refines picture (640x480, a dither of grey under tone) in place, for at
// most max_passes passes and, where max_seconds > 0, no longer than that
// (looked at after each row).  Pure black and white pixels never change.
// Where free is given, only pixels whose
// free[y * BRELL_WIDTH + x] is set change (the rest of what moves stands still).
// In whole numbers: the same bits on every platform.  The low-passed
// error never rises.
RefineReport refine_in_light(const uint8_t* grey, Tone tone, int max_passes, double max_seconds,
                             brell_picture* picture, const uint8_t* free = nullptr);
