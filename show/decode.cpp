// Picture files to grey: BMP and netpbm read here, every other format by
// the platform's picture library (decode_library.h: libvips on Linux, WIC
// on Windows), from memory or from the file as it goes.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "bmp.h"
#include "decode.h"
#include "decode_library.h"
#include "memory_file.h"
#include "netpbm.h"

// Turns picture input into grey frames by looking at its first two bytes. "BM" goes to the BMP
// reader, "P1" to "P6" to the netpbm reader, and the rest, with its opening bytes, last byte and
// size, to the library. Both entry points empty the pictures, delays and damage text first, then
// report by status, with a message in the error string. The file route hands a BMP over to the
// memory route once it has read it whole.
std::string size_text(uint64_t width, uint64_t height)
{
    return std::to_string(width) + "x" + std::to_string(height);
}

int read_whole(FILE* f, std::vector<uint8_t>* data, size_t limit)
{
    uint8_t block[65536];
    size_t n;
    while ((n = fread(block, 1, sizeof block, f)) > 0) {
        // Checked before the block is appended, so the data never grows past the limit by this
        // call: with a limit of 100, 100 bytes pass and 101 give EFBIG. What was appended earlier
        // stays in the vector.
        if (data->size() + n > limit)
            return EFBIG;
        data->insert(data->end(), block, block + n);
    }
    // A short read ends the loop at end of file and on error alike; ferror tells them apart. EIO
    // stands in for an errno of zero, so a failed read cannot return 0, which means success.
    return ferror(f) ? (errno != 0 ? errno : EIO) : 0;
}

namespace {

// A single picture read here, as the only frame.
int one_frame(int status, GreyPicture* image, Frames* frames)
{
    // Pictures and delays must stay the same length, here one each. The image's pixels are moved
    // out, so the caller must not use it afterwards.
    frames->loop = 1;
    frames->delays_ms.assign(1, 0);
    frames->pictures.resize(1);
    frames->pictures[0] = std::move(*image);
    return status;
}

}  // namespace

int decode_picture(const uint8_t* data, size_t size, const DecodeTarget& target, Frames* frames, std::string* error)
{
    frames->pictures.clear();
    frames->delays_ms.clear();
    frames->damage.clear();
    GreyPicture image;
    if (size >= 2 && data[0] == 'B' && data[1] == 'M') {
        const int status = decode_bmp(data, size, &image, error);
        return status == DECODE_OK ? one_frame(status, &image, frames) : status;
    }
    if (size >= 2 && data[0] == 'P' && data[1] >= '1' && data[1] <= '6') {
        FILE* f = memory_file(data, size);
        if (f == nullptr) {
            *error = "cannot read the netpbm image from memory";
            return DECODE_FAILED;
        }
        int status = netpbm_read(f, &image, error, &target);
        // End of input before any picture is a failure here, since a single picture was asked for.
        if (status == DECODE_END) {
            *error = "netpbm image empty";
            status = DECODE_FAILED;
        }
        fclose(f);
        return status == DECODE_OK ? one_frame(status, &image, frames) : status;
    }
    PictureBytes bytes;
    bytes.data = data;
    bytes.size = size;
    // At most 16 opening bytes are offered, fewer for shorter data, and the last byte is passed as
    // 0 when there is none to read.
    return decode_with_library(bytes, data, std::min<size_t>(size, 16), size > 0 ? data[size - 1] : 0, size, target,
                            frames, error);
}

int decode_picture_file(const char* path, FILE* f, uint64_t size, const DecodeTarget& target, Frames* frames,
                        std::string* error)
{
    frames->pictures.clear();
    frames->delays_ms.clear();
    frames->damage.clear();
    uint8_t first[16] = {}, last = 0;
    const size_t first_size = fread(first, 1, sizeof first, f);
    // An empty file fails at the first seek, as there is no byte before its end. The final seek
    // matters to every branch below: the readers take f from its first byte, and it also clears
    // the end-of-file mark a file under 16 bytes has just set.
    if (fseeko(f, -1, SEEK_END) != 0 || fread(&last, 1, 1, f) != 1 || fseeko(f, 0, SEEK_SET) != 0) {
        *error = std::string("cannot be read: ") + strerror(errno != 0 ? errno : EIO);
        return DECODE_FAILED;
    }
    GreyPicture image;
    if (first_size >= 2 && first[0] == 'P' && first[1] >= '1' && first[1] <= '6') {
        // Read as it comes, averaged down as it is read.
        int status = netpbm_read(f, &image, error, &target);
        if (status == DECODE_END) {
            *error = "netpbm image empty";
            status = DECODE_FAILED;
        }
        // f stays open on every return; closing it is the caller's job.
        return status == DECODE_OK ? one_frame(status, &image, frames) : status;
    }
    if (first_size >= 2 && first[0] == 'B' && first[1] == 'M') {
        // Read here, from the file held whole: a BMP is its samples.
        std::vector<uint8_t> data;
        const int failure = read_whole(f, &data);
        if (failure != 0) {
            *error = std::string("cannot be read: ") + strerror(failure);
            return DECODE_FAILED;
        }
        return decode_picture(data.data(), data.size(), target, frames, error);
    }
    PictureBytes bytes;
    bytes.path = path;
    return decode_with_library(bytes, first, first_size, last, size, target, frames, error);
}
