// The virtual panel's picture as a PNG file: set pixels dark, clear pixels
// light, each pixel a scale x scale block.  The file is written under a
// temporary name beside the target and renamed into place, so a viewer that
// reloads it never sees half a picture.
#pragma once

#include <stdint.h>

#include "panelsim_decoder.h"

enum {
    PNG_DARK = 0x00,    // grey value of a set pixel
    PNG_LIGHT = 0xFF,   // grey value of a clear pixel
    PNG_MAX_SCALE = 16,
};

enum {
    PNG_OUT_OK = 0,
    PNG_OUT_CANNOT_CREATE = 1,  // the temporary file cannot be created
    PNG_OUT_WRITE_FAILED = 2,   // libpng or the disk failed; nothing renamed
    PNG_OUT_CANNOT_RENAME = 3,
    PNG_OUT_BAD_SCALE = 4,
};

// Whether a picture can be written to path: makes and removes the temporary
// file beside it.  PNG_OUT_OK, or PNG_OUT_CANNOT_CREATE with errno telling
// why (a missing or read-only folder, a path that is a folder).
int png_probe(const char* path);

// Writes memory (480 rows of 80 data bytes, bit 7 leftmost) to path.
int png_write_panel(const char* path, const uint8_t memory[BOARD_HEIGHT][BOARD_BYTE_COLUMNS],
                    int scale);
