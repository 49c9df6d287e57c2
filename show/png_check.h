// A PNG's structure checked before libvips believes it (png_check.cpp).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <thread>

enum PngCheckDepth {
    // Every chunk's length, every CRC but the picture data's, the header,
    // and the picture data's size against the header's (as far as its
    // compressed size tells): a few bytes a chunk, before the decode.
    PNG_CHECK_STRUCTURE,
    // All of that, the picture data's CRCs too, and the data inflated (into
    // nothing) for its Adler-32 and its size.
    PNG_CHECK_WHOLE,
};

// Checks a PNG's chunks, checksums, header and picture data before it is
// decoded; false with *error naming the fault.  file_gamma: its gAMA value
// (0.45455 for the usual 1/2.2), 0 where it has none or an sRGB or iCCP
// chunk says how to show it instead.  f is read from where it stands (the
// file's start), size is the file's.
bool png_check_file(FILE* f, uint64_t size, PngCheckDepth depth, std::string* error, double* file_gamma = nullptr);

// The whole check of a PNG held in memory.
bool png_check(const uint8_t* data, size_t size, std::string* error, double* file_gamma = nullptr);

// A PNG file's whole check (its picture data inflated for the Adler-32), on
// a thread of its own beside the library's decode, each reading the file:
// the decode does not wait for a second inflate of the whole file.  The
// walk before (PNG_CHECK_STRUCTURE) has already held every length against
// the file and the header against what the data can inflate to.
class PngWholeCheck {
public:
    // The check before a library decodes a PNG: held in memory (path
    // nullptr), the whole check now; in a file, its structure now and the
    // whole check started beside the decode.  False with *error naming
    // the fault found now.
    bool check_before_decode(const uint8_t* data, size_t size, const char* path, uint64_t file_size,
                             std::string* error, double* file_gamma);
    void start(const char* path);
    // Waited for whether the decode succeeded or not: a fault it names says
    // more than the library's reason, and the message is the same however
    // the two threads ran.
    bool finish();
    const std::string& error() const { return error_; }
    ~PngWholeCheck() { finish(); }

private:
    std::thread thread_;
    bool ok_ = true;
    std::string error_;
};
