// brellshow's pictures: files and stream frames decoded to grey, scaled to
// the panel's 640x480 and brought to one bit per pixel, packed as the
// panel's memory (480 rows of 80 bytes, bit 7 the leftmost pixel, a set
// bit a dark pixel) for the change-only display.
//
//   decode.cpp   every common format through libvips (EXIF orientation,
//                CMYK and ICC colour, animation frames), BMP, and the netpbm
//                formats through netpbm.cpp
//   netpbm.cpp   P1..P6, one image or one frame of a stream after another
//   text.cpp     text laid out by Pango through libvips
//   convert.cpp  turns and mirrors, scaling (fit, fill, stretch), the dithers
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include <brell/brell_picture.h>

#include "tone.h"

// Grey pixels, 0 black .. 255 white, row by row: sRGB-coded luminance
// (tone.h), whatever the file's colours were.
struct GreyPicture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
};

// Largest picture accepted, so a header cannot ask for gigabytes.
enum {
    PICTURE_MAX_SIDE = 16384,
    PICTURE_MAX_PIXELS = 64 * 1024 * 1024,
    GIF_MAX_CANVAS_PIXELS = 32 * 1024 * 1024,  // the GIF decoder paints 4 bytes a pixel
    PICTURE_MAX_BANDS = 8,                      // CMYK, alpha and three extra samples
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

// A decoded file: one picture, or the frames of an animation.
struct Frames {
    std::vector<GreyPicture> pictures;
    std::vector<int> delays_ms;  // each frame's time on the panel; 0 for a still picture
    int loop = 1;                // times the file asks to be played, 0 for ever
    int pages = 1;               // a still file's pages (a TIFF's), of which
    int page = 0;                // this one, from 0
};

// Decodes a whole picture file held in memory, told by its first bytes.
// On DECODE_FAILED *error is one line naming the format and the fault,
// without the file's name.
int decode_picture(const uint8_t* data, size_t size, const DecodeTarget& target, Frames* frames,
                   std::string* error);

// Reads the next netpbm image of a stream (white space between images
// allowed).  DECODE_END at the end of the stream before a frame's first
// byte; an image cut short or malformed is DECODE_FAILED.  With a target
// (a file, not a stream's frame), a raw image larger than PICTURE_MAX_* is
// averaged down as it is read (box_shrink).
int netpbm_read(FILE* f, GreyPicture* image, std::string* error, const DecodeTarget* target = nullptr);

// Whether a picture of width x height (x frames) is beyond what is held whole.
bool too_big(uint64_t width, uint64_t height, uint64_t frames = 1);

// The whole shrink (box average) that keeps both sides of a picture too
// large to hold at least the target's longer side; 1 for a picture the
// panel's scaling takes as it is.
int box_shrink(int width, int height, const DecodeTarget& target);

enum TextAlign { ALIGN_LEFT, ALIGN_CENTRE, ALIGN_RIGHT };

struct TextStyle {
    std::string font = "sans";  // a fontconfig family ("DejaVu Serif", "monospace", "sans bold")
    int size_px = 0;            // the em's height; 0: the largest size that fits
    TextAlign align = ALIGN_CENTRE;
};

// Text (lines broken at '\n', long lines wrapped at word boundaries) drawn
// dark on a light width x height picture, the block centred down it.
int render_text(const std::string& text, const TextStyle& style, int width, int height, GreyPicture* image,
                std::string* error);

// The text as Pango markup that says just it: valid UTF-8, < > & ' "
// escaped.
std::string text_markup(const std::string& text);

// What a user should hear before text is drawn in font (a Pango font
// description): a family no installed font has, and the one used instead;
// characters no installed font has.  Empty when all is well.
std::vector<std::string> text_font_warnings(const std::string& font, const std::string& text);

// "left", "centre" (or "center"), "right"; false for another name.
bool align_by_name(const char* name, TextAlign* align);

// libvips, started on first use, with the loaders it flags as untrusted
// kept off, SVG's (from memory it fetches nothing) excepted.
void start_vips();

// Checks a PNG's chunks, checksums, header and picture data before it is
// decoded (png_check.cpp); false with *error naming the fault.  file_gamma:
// its gAMA value (0.45455 for the usual 1/2.2), 0 where it has none or an
// sRGB or iCCP chunk says how to show it instead.
bool png_check(const uint8_t* data, size_t size, std::string* error, double* file_gamma = nullptr);
// The first line of libvips's error buffer, which it empties.
std::string vips_reason();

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
