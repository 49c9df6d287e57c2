// TIFFs of 64 bits a sample, read through libtiff (tiff_samples.cpp):
// valid files (numpy's float64 arrays saved by tifffile, among others)
// that libvips 8.14 refuses as "samples out of range".
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// One page's samples brought to 8 bits, interleaved: grey, grey and
// alpha, RGB or RGBA, as the file's photometric and sample count say.
struct TiffSamples {
    int width = 0, height = 0, bands = 0;
    int pages = 1;  // the file's
    bool colour = false;  // RGB, else grey
    std::vector<uint8_t> samples;
};

// Reads page `page` (from 0; page 0 where the file has fewer) of the
// TIFF in memory (path nullptr) or in the file at path; false with
// *error naming what is wrong, or what is not read here.
bool read_tiff_samples(const uint8_t* data, size_t size, const char* path, int page, TiffSamples* out,
                       std::string* error);
