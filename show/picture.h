// brellshow's pictures: files and stream frames decoded to grey, scaled to
// the panel's 640x480 and brought to one bit per pixel, packed as the
// panel's memory (480 rows of 80 bytes, bit 7 the leftmost pixel, a set
// bit a dark pixel) for the change-only display.
//
//   decode.cpp   PNG (libpng), JPEG (libjpeg-turbo), BMP, and the netpbm
//                formats through netpbm.cpp; picked by the file's first bytes
//   netpbm.cpp   P1..P6, one image or one frame of a stream after another
//   convert.cpp  scaling (fit, fill, stretch) and the dithers
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "brell_picture.h"

// Grey pixels, 0 black .. 255 white, row by row.
struct GreyPicture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
};

// Largest picture accepted, so a header cannot ask for gigabytes.
enum { PICTURE_MAX_SIDE = 16384, PICTURE_MAX_PIXELS = 64 * 1024 * 1024 };

enum {
    DECODE_OK = 0,
    DECODE_END = 1,     // a stream ended cleanly before another frame began
    DECODE_FAILED = 2,  // *error says why
};

// Decodes a whole picture file held in memory (PNG, JPEG, BMP, PBM, PGM,
// PPM, told by its first bytes).  On DECODE_FAILED *error is one line
// naming the format and the fault, without the file's name.
int decode_picture(const uint8_t* data, size_t size, GreyPicture* image, std::string* error);

// Reads the next netpbm image of a stream (white space between images
// allowed).  DECODE_END at the end of the stream before a frame's first
// byte; an image cut short or malformed is DECODE_FAILED.
int netpbm_read(FILE* f, GreyPicture* image, std::string* error);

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
};

// The image scaled to 640x480 grey (area average; a picture of exactly
// 640x480 is copied).
void scale_to_panel(const GreyPicture& image, ScaleMode mode, uint8_t* grey /* 640 * 480 */);

// 640x480 grey to the panel's picture.
void dither_to_panel(const uint8_t* grey, Dither dither, brell_picture* packed);

// Names as the command line takes them; false for an unknown name.
bool dither_by_name(const char* name, Dither* dither);
