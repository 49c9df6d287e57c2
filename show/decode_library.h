// What decode.cpp hands the platform's picture library: decode_vips.cpp
// (libvips, Linux) or decode_wic.cpp (WIC, Windows), one of them built.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "decode.h"

// Where a picture's bytes are: in memory (standard input, a fuzz input),
// or in a file, which the library reads as it goes, never held whole.
struct PictureBytes {
    const uint8_t* data = nullptr;
    size_t size = 0;
    const char* path = nullptr;  // a file's, or nullptr for memory
};

// Decodes what BMP and netpbm are not.  first: the file's first bytes (as
// many as there are, up to 16), last its last byte, size its bytes.
int decode_with_library(const PictureBytes& bytes, const uint8_t* first, size_t first_size, uint8_t last,
                        uint64_t size, const DecodeTarget& target, Frames* frames, std::string* error);

// "640x480", as messages give a size.
std::string size_text(uint64_t width, uint64_t height);
