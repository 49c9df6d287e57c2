// Console fonts in the PC Screen Font format (PSF1 and PSF2, plain or
// gzipped), as Debian's console-setup-linux ships them under
// /usr/share/consolefonts.  The virtual panel draws command 0xC0 with them.
#pragma once

#include "panelsim_decoder.h"

enum {
    PSF_OK = 0,
    PSF_CANNOT_OPEN = 1,    // missing or unreadable (or not gzip/plain)
    PSF_BAD_FORMAT = 2,     // no PSF magic, or a header that makes no sense
    PSF_NOT_8_WIDE = 3,     // the board's cells are eight pixels wide
    PSF_TOO_TALL = 4,       // more than BOARD_GLYPH_MAX_HEIGHT rows
    PSF_TRUNCATED = 5,      // the file ends inside its glyphs
    PSF_TOO_LARGE = 6,      // bigger than the reader's fixed buffer
};

// Fills font->rows for every character byte 0..255.  A byte is taken as the
// Unicode code point of the same number (ISO 8859-1) and looked up in the
// font's Unicode table; a font without a table is indexed by the byte.  A
// byte the font has no glyph for gets U+FFFD, else '?', else a blank cell.
// Returns a PSF_* status; on failure font is left with height 0.
int psf_load(const char* path, BoardFont* font);
const char* psf_status_text(int status);
