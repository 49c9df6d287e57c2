/* brell_picture: the panel's picture as the board stores it, and drawing
 * on it.
 *
 * 480 rows of 80 bytes; each byte is eight horizontal pixels, bit 7 the
 * leftmost, 1 a set (dark) pixel: the bytes go to the board as they are.
 * A picture is a plain struct the caller owns; a zeroed one is clear.
 *
 * Drawing only sets pixels; nothing is sent (brell_display_show does).
 * Coordinates are any int32_t: x grows to the right (0..639 on the panel),
 * y downward (0..479); pixels off the panel are dropped, and lines are cut
 * to the panel before their loops, so far-off ends are safe and quick.
 * Integer arithmetic only.
 *
 *   brell_draw_line    rows and columns set both ends in either order;
 *                      other lines go from the end with the smaller y and
 *                      leave the far end clear, their first step straight:
 *                      pixel k along the major axis lies off the start
 *                      along the minor axis by the largest whole number
 *                      strictly below k * minor / major
 *   brell_draw_line3d  rotates both ends by three angles (indices of 1/64
 *                      turn, 5.625 degrees; 64 or more taken modulo 64) in
 *                      256ths, every division truncating toward zero term
 *                      by term, projects them in parallel along z with the
 *                      3-D origin at (320, 240), and drops the edge whole
 *                      if either end lands on column <= 0 or row <= 0
 *
 * Usable from C and C++. */
#pragma once

#include <stdint.h>

#include "brell_protocol.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct brell_picture {
    uint8_t rows[BRELL_HEIGHT][BRELL_ROW_BYTES];
} brell_picture;

enum { BRELL_PICTURE_BYTES = BRELL_HEIGHT * BRELL_ROW_BYTES };

/* m[i][j]: input axis i (x, y, z) to output axis j (horizontal,
 * vertical, depth), 256 = 1.0. */
typedef struct brell_rotation {
    int32_t m[3][3];
} brell_rotation;

/* Every pixel clear. */
void brell_picture_clear(brell_picture* picture);

/* Pixel (x, y) becomes set if it lies on the panel. */
void brell_set_pixel(brell_picture* picture, int32_t x, int32_t y);

/* 1 if pixel (x, y) is set, 0 if clear or off the panel. */
int brell_get_pixel(const brell_picture* picture, int32_t x, int32_t y);

/* The line between (x1, y1) and (x2, y2), as described above. */
void brell_draw_line(brell_picture* picture, int32_t x1, int32_t y1, int32_t x2, int32_t y2);

/* The rotation of the three angle indices. */
void brell_set_rotation(brell_rotation* rotation, uint8_t angle_x, uint8_t angle_y, uint8_t angle_z);

/* The edge (x1, y1, z1)-(x2, y2, z2) rotated and projected, as above. */
void brell_draw_line3d(brell_picture* picture, int32_t x1, int32_t y1, int32_t z1, int32_t x2, int32_t y2,
                       int32_t z2, uint8_t angle_x, uint8_t angle_y, uint8_t angle_z);

#ifdef __cplusplus
}
#endif
