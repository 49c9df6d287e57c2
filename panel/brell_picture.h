/* brell_picture: the panel's picture as the board stores it, and drawing
 * on it.
 *
 * 480 rows of 80 bytes; each byte is eight horizontal pixels, bit 7 the
 * leftmost, 1 a set (dark) pixel: the bytes go to the board as they are.
 * A picture is a plain struct the caller owns; a zeroed one is clear.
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

#ifdef __cplusplus
}
#endif
