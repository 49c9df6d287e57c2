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
 *   brell_draw_box     the frame of a box, both corners included; brell_fill_box
 *                      every pixel of it
 *   brell_fill_disc    the pixels (x, y) with dx^2 + dy^2 <= r^2 + r around the
 *                      centre (those nearer than r + 1/2); brell_draw_circle
 *                      those of them with a 4-neighbour outside
 *   brell_draw_text    a console font's glyphs (PSF 1 or 2, as Debian's
 *                      console-setup ships them once gunzipped), their set
 *                      pixels set and the rest left as they are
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
BRELL_API void brell_picture_clear(brell_picture* picture);

/* Pixel (x, y) becomes set if it lies on the panel. */
BRELL_API void brell_set_pixel(brell_picture* picture, int32_t x, int32_t y);

/* Pixel (x, y) becomes clear if it lies on the panel. */
BRELL_API void brell_clear_pixel(brell_picture* picture, int32_t x, int32_t y);

/* 1 if pixel (x, y) is set, 0 if clear or off the panel. */
BRELL_API int brell_get_pixel(const brell_picture* picture, int32_t x, int32_t y);

/* The line between (x1, y1) and (x2, y2), as described above. */
BRELL_API void brell_draw_line(brell_picture* picture, int32_t x1, int32_t y1, int32_t x2, int32_t y2);

/* The box with corners (x1, y1) and (x2, y2), either way round: its frame
 * one pixel wide, or (fill) every pixel of it. */
BRELL_API void brell_draw_box(brell_picture* picture, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
BRELL_API void brell_fill_box(brell_picture* picture, int32_t x1, int32_t y1, int32_t x2, int32_t y2);

/* The disc of radius r (0 or more) around (cx, cy), as above, or its
 * circle; a negative r draws nothing. */
BRELL_API void brell_fill_disc(brell_picture* picture, int32_t cx, int32_t cy, int32_t r);
BRELL_API void brell_draw_circle(brell_picture* picture, int32_t cx, int32_t cy, int32_t r);

/* A console font over the caller's bytes of a PSF file, uncompressed: the
 * font reads them while it is used, and copies nothing. */
typedef struct brell_font {
    const uint8_t* data;
    uint32_t size;
    uint32_t glyphs;       /* count of glyphs */
    uint32_t width;        /* pixels, 8 for the console fonts */
    uint32_t height;       /* pixels */
    uint32_t glyph_bytes;  /* rows of (width + 7) / 8 bytes */
    uint32_t first_glyph;  /* offset of glyph 0 */
    uint32_t table;        /* offset of the Unicode table, 0: none */
    uint32_t psf2;         /* 1: PSF 2 (UTF-8 table), 0: PSF 1 (16-bit table) */
} brell_font;

/* Reads a PSF 1 or PSF 2 font's header over data (size bytes).  Returns
 * BRELL_OK, or BRELL_FONT_DAMAGED for bytes that are no such font or are
 * cut short. */
BRELL_API brell_status brell_font_from_psf(brell_font* font, const uint8_t* data, uint32_t size);

/* Draws text (UTF-8) in font with the top-left corner of its first glyph
 * at (x, y), glyph after glyph along the row: the glyph of each character
 * by the font's Unicode table (without one: the glyph of its number); a
 * character the font has not, as '?'.  Returns the x after the last
 * glyph. */
BRELL_API int32_t brell_draw_text(brell_picture* picture, const brell_font* font, int32_t x, int32_t y, const char* text);

/* The rotation of the three angle indices. */
BRELL_API void brell_set_rotation(brell_rotation* rotation, uint8_t angle_x, uint8_t angle_y, uint8_t angle_z);

/* The edge (x1, y1, z1)-(x2, y2, z2) rotated and projected, as above. */
BRELL_API void brell_draw_line3d(brell_picture* picture, int32_t x1, int32_t y1, int32_t z1, int32_t x2, int32_t y2,
                       int32_t z2, uint8_t angle_x, uint8_t angle_y, uint8_t angle_z);

#ifdef __cplusplus
}
#endif
