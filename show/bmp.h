// Uncompressed BMP to grey (bmp.cpp).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "picture.h"

// Uncompressed BMP (and 16/32 bits with BI_BITFIELDS masks): a 14-byte file
// header, an info header of at least 40 bytes, a palette for 1, 4 and 8
// bits per pixel, rows padded to four bytes.  DECODE_OK or DECODE_FAILED
// with *error naming the fault.
int decode_bmp(const uint8_t* data, size_t size, GreyPicture* image, std::string* error);
