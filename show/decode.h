// Picture files to grey (decode.cpp): BMP and netpbm read here, every
// common format by the platform's picture library (decode_library.h).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "picture.h"

// A decoded file: one picture, or the frames of an animation.
struct Frames {
    std::vector<GreyPicture> pictures;
    std::vector<int> delays_ms;  // each frame's time on the panel; 0 for a still picture
    int loop = 1;                // times the file asks to be played, 0 for ever
    std::string damage;          // a fault found after the frames there are: they are shown, then it is told
    int pages = 1;               // a still file's pages (a TIFF's), of which
    int page = 0;                // this one, from 0
};

// Decodes a whole picture file held in memory, told by its first bytes.
// On DECODE_FAILED *error is one line naming the format and the fault,
// without the file's name.
int decode_picture(const uint8_t* data, size_t size, const DecodeTarget& target, Frames* frames,
                   std::string* error);

// The rest of a file, from where it stands: 0, the errno of a read
// error, or EFBIG past limit bytes.
int read_whole(FILE* f, std::vector<uint8_t>* data, size_t limit = SIZE_MAX);

// Decodes a picture file: f is open on path at its start, size its bytes.
// The library reads it as it goes (a PNG's whole check on a thread beside),
// so a file of hundreds of megabytes costs what its decode costs.
int decode_picture_file(const char* path, FILE* f, uint64_t size, const DecodeTarget& target, Frames* frames,
                        std::string* error);
