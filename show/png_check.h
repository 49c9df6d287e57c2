// A PNG's structure checked before libvips believes it (png_check.cpp).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

// Checks a PNG's chunks, checksums, header and picture data before it is
// decoded (png_check.cpp); false with *error naming the fault.  file_gamma:
// its gAMA value (0.45455 for the usual 1/2.2), 0 where it has none or an
// sRGB or iCCP chunk says how to show it instead.
bool png_check(const uint8_t* data, size_t size, std::string* error, double* file_gamma = nullptr);
