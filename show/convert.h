// Grey pictures to the panel's bits (convert.cpp): turns and mirrors,
// scaling to the panel in light, and the dithers, still and held.
#pragma once

#include <stdint.h>

#include <brell/brell_picture.h>

#include "picture.h"
#include "tone.h"

enum Flip { FLIP_NONE, FLIP_H, FLIP_V };

// Turned clockwise by quarter_turns quarters, then mirrored left to right
// (FLIP_H) or top to bottom (FLIP_V), as the panel is mounted.
void orient_picture(GreyPicture* image, int quarter_turns, Flip flip);

// Whether every pixel is black or white (a two-colour picture).
bool is_two_colour(const GreyPicture& image);

enum ScaleMode {
    SCALE_FIT,      // whole picture, aspect kept, light margins
    SCALE_FILL,     // panel filled, aspect kept, the overhang cut off evenly
    SCALE_STRETCH,  // panel filled, aspect given up
};

enum Dither {
    DITHER_THRESHOLD,        // below half grey: dark
    DITHER_FLOYD_STEINBERG,  // error diffusion to four neighbours
    DITHER_ATKINSON,         // three quarters of the error to six neighbours
    DITHER_ORDERED,          // 8x8 Bayer matrix
    DITHER_BLUE_NOISE,       // a 64x64 blue-noise threshold matrix fixed to the panel: still where the picture is
};

// The image scaled to 640x480 grey (area average in the tone's light; a
// picture of exactly 640x480 is copied).
void scale_to_panel(const GreyPicture& image, ScaleMode mode, Tone tone, uint8_t* grey /* BRELL_WIDTH * BRELL_HEIGHT */);

// A picture no larger than the panel placed at its own size, centred on
// light margins (--no-upscale).
void centre_on_panel(const GreyPicture& image, uint8_t* grey /* BRELL_WIDTH * BRELL_HEIGHT */);

// 640x480 grey to the panel's picture, deciding in the tone's light: a
// grey's share of lit pixels is its light.  Pure black (0) and pure white
// (255) come out solid in every dither.
void dither_to_panel(const uint8_t* grey, Dither dither, Tone tone, brell_picture* packed);

// Blue noise for the next frame of what moves, held: a pixel whose grey
// stays within `hold` levels of the grey its bit was decided from keeps
// its bit, so noise in the source, and a grey that wanders about a
// threshold, flips nothing; one that moved on (an object gone by) is
// decided again, and leaves no trail.  `picture` holds the last frame's
// picture and is changed in place; the state is the caller's and starts
// zeroed (invalid: the first frame is decided whole).
struct HeldNoise {
    uint8_t made_from[BRELL_WIDTH * BRELL_HEIGHT];
    uint8_t decided[BRELL_WIDTH * BRELL_HEIGHT];  // 1 where this frame decided the pixel anew
    bool valid;
};
void dither_held(const uint8_t* grey, Tone tone, HeldNoise* state, int hold, brell_picture* picture);

// Floyd-Steinberg for what moves, held where the picture stands still: a
// pixel whose grey is within `hold` levels of the grey it was last
// decided from keeps its bit and spreads the error it spread then, so a
// change moves no pixel outside itself.  A frame that changes more than a
// tenth of the panel is diffused whole.  `picture` holds the last frame's
// picture and is changed in place; the state is the caller's and starts
// zeroed (invalid: the first frame is diffused whole).
struct HeldDiffusion {
    uint8_t made_from[BRELL_WIDTH * BRELL_HEIGHT];
    int32_t spread[BRELL_WIDTH * BRELL_HEIGHT];  // in light (tone.h)
    bool valid;
};
void diffuse_held(const uint8_t* grey, Tone tone, HeldDiffusion* state, int hold, brell_picture* picture);

// Names as the command line takes them; false for an unknown name.
bool dither_by_name(const char* name, Dither* dither);
