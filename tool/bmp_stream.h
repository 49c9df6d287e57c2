// Streams a two-colour BMP file to the panel, straight from the file.
//
// The file is read strictly in order from its first byte, never with a
// seek, and never held whole: one stored row at a time goes into a fixed
// row buffer and out with one link_write, after one set_address for the
// panel row it belongs to.
//
// Accepted: "BM", compression 0, a colour count of exactly 2 (the colours-
// used field, or 2^bit count when that is 0).  Rows are read as 1-bit rows
// whatever the bit count says; the palette is ignored and a 1 bit is a set
// pixel.  Pixel data starts at the offset the file header gives, at the
// earliest right after the two palette entries (offset 62).  Any byte past
// the end of the file reads as 0xFF, in the headers as in the rows.  Once
// the file has ended, at most 480 further rows are sent: the panel addresses
// rows modulo 480, so they leave the picture all the remaining 0xFF rows
// would leave (a 62-byte file claiming 2^31 rows ends at once).
#pragma once

#include <stdint.h>

enum {
    BMP_STREAMED = 0,     // the picture went out
    BMP_CANNOT_OPEN = 1,  // the file could not be opened; nothing read
    BMP_REJECTED = 2,     // a header check failed; nothing sent
    BMP_LINE_LOST = 3,    // streamed, but writes of its rows failed
};

// Sends the picture with its top-left corner at panel column x0, row y0.
// Needs an open link.  Shows the picture's size (or why it was rejected)
// and ends with wait_for_key in every case.  Returns one of BMP_*.
// Beside the console texts, a note on standard error tells when the file
// ended before its last row (the rows go out all the same, 0xFF for each
// missing byte) and when row writes failed, from which row on.
int stream_bitmap(const char* path, int32_t x0, int32_t y0);
