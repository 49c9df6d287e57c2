// Drawing layer: sets pixels (value 1) in the frame store of protocol.h.
//
// Call tree:
//   draw_line3d -> set_rotation, then the line between the projected end
//                  points, as draw_line (they may lie beyond int32_t)
//   draw_line   -> draw_hline (y1 == y2, also a single point)
//               -> draw_vline (x1 == x2)
//               -> draw_line_general (otherwise)
//   all of them -> one bounds test per pixel, as set_pixel
//
// Nothing here sends to the panel; transfer the frame store (or the region
// drawn in) with send_region.  Nothing returns a status: pixels off the panel
// are dropped.  Any int32_t arguments are safe and quick: runs and lines are
// cut to the panel before their loops (the pixels set are exactly the
// on-panel ones of the uncut line), and coordinates are 64-bit inside, so
// nothing overflows.  Integer arithmetic only; every division truncates
// toward zero, term by term, so -100 * 252 / 256 is -98 (a shift gives -99).
//
// Angles are indices of 1/64 turn (5.625 degrees).  An index of 64 or more
// is taken modulo 64, i.e. whole turns are dropped: 64 is 0, 255 is 63.
// The table is never read outside its 128 entries.
#pragma once

#include <stdint.h>

enum {
    ANGLE_STEPS = 64,  // angle indices in one full turn
    SINE_TABLE_SIZE = 128,
    FIXED_ONE = 256,  // 1.0 in rotation_matrix
};

// The projection's sine and cosine entries: the library's one table
// (draw_core.h says what each entry holds), under this module's name.
extern const int8_t (&SINE_TABLE)[SINE_TABLE_SIZE];

// rotation_matrix[i][j]: input axis i (x, y, z) to output axis j
// (horizontal, vertical, depth), 256 = 1.0.  All zero until the first
// set_rotation, then its latest result.
extern int32_t rotation_matrix[3][3];

// Pixel (x, y) becomes 1 if 0 <= x <= 639 and 0 <= y <= 479.  A column of
// 640 or more is dropped, not carried into the next row.
void set_pixel(int32_t x, int32_t y);

// Line between (x1, y1) and (x2, y2).  Runs (same row or same column) set
// both ends in either argument order; other lines go to draw_line_general.
void draw_line(int32_t x1, int32_t y1, int32_t x2, int32_t y2);

// Pixels x_from..x_to of row y, both included; nothing if x_from > x_to.
void draw_hline(int32_t x_from, int32_t x_to, int32_t y);

// Pixels y_from..y_to of column x, both included; nothing if y_from > y_to.
void draw_vline(int32_t x, int32_t y_from, int32_t y_to);

// Incremental line for x1 != x2 and y1 != y2, traced from the end point with
// the smaller y.  Sets exactly max(|dx|, |dy|) pixels: the far end point
// (the one with the larger y) stays clear, and the first step is straight.
// Pixel k along the major axis is offset along the minor axis by the largest
// whole number strictly below k * minor / major.
void draw_line_general(int32_t x1, int32_t y1, int32_t x2, int32_t y2);

// Fills rotation_matrix from SINE_TABLE for the three angle indices.
void set_rotation(uint8_t angle_x, uint8_t angle_y, uint8_t angle_z);

// Rotates both end points (set_rotation first, on every call), projects them
// in parallel along z onto the panel with the 3-D origin at (320, 240), and
// draws the line.  The edge is dropped whole if either end lands on column
// <= 0 or row <= 0; the right and bottom borders clip pixel by pixel.
void draw_line3d(int32_t x1, int32_t y1, int32_t z1, int32_t x2, int32_t y2, int32_t z2,
                 uint8_t angle_x, uint8_t angle_y, uint8_t angle_z);
