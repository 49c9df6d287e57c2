// Host frames for plughost: 320x240 pixel bytes (0 clear, 1 set), row-major,
// the shape the display host hands to LCD_SendToGfxMemory.  Bytes 1..4 of
// row 0 are the quadrant markers: the first zero one picks the quadrant.
//
// Frames come from frame sources.  Each --frames argument names one source and
// its argument ("test:tl,br", "file:pic.pbm@tr", or a bare file path); the
// source then hands out its frames one at a time, so a source may generate
// any number of them (an animation, say) without holding them all.  To add
// a source: write its begin/next pair and list it in frame_sources[].
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "brellplug.h"  // HOST_FRAME_*, the quadrants QUAD_* and frame_set_markers

enum {
    QUAD_UNKNOWN = -1,  // a quadrant name that is none of QUAD_*
};

// Results of reading a picture and of starting a frame source.
enum {
    FRAMES_OK = 0,
    FRAMES_BAD = -1,  // the message is in the caller's error buffer
};

// Results of FrameSource::next.
enum {
    FRAME_DONE = 0,
    FRAME_READY = 1,
};

// Which quadrant the driver will pick for this frame (QUAD_NONE: none).
int frame_quadrant(const uint8_t* frame);
// "tl", "tr", "bl", "br", "none" -> QUAD_*; QUAD_UNKNOWN for anything else.
int quadrant_from_name(const char* name);
const char* quadrant_name(int q);

// The built-in test frame for quadrant q: a border, a pattern of its own
// (TL bars across, TR bars down, BL 8x8 checkerboard, BR diagonals with
// 0x0E bytes in them) and its markers.  For QUAD_NONE, the TL picture with
// all markers set.
void test_frame(int q, uint8_t* frame);

// Reads a two-colour picture into frame, top-left aligned, cut at 320x240,
// clear where the picture does not reach.  PBM (P1 and P4): 1 is a set
// pixel.  BMP (1 bit per pixel, bottom-up or top-down): a 1 bit is a set
// pixel, whatever the palette says, as brellview sends it.  Returns
// FRAMES_OK, or FRAMES_BAD with a message in error.
int load_picture(const char* path, uint8_t* frame, char* error, size_t error_size);

struct FrameSource {
    const char* name;   // the word before ':' in a --frames argument
    const char* usage;  // one line for --help
    // Starts a run for the text after ':'.  FRAMES_OK, or FRAMES_BAD with a
    // message.
    int (*begin)(const char* arg, char* error, size_t error_size);
    // Next frame of the run into frame (HOST_FRAME_BYTES): FRAME_READY, or
    // FRAME_DONE when the run is over.
    int (*next)(uint8_t* frame);
};

// Null-terminated.
extern const FrameSource* const frame_sources[];

// The source a --frames argument names and the text to give it; an argument
// with no known source name is a picture file.
const FrameSource* frame_source_for(const char* frames_arg, const char** arg);
