// A TIFF of 64-bit samples, read a row at a time by libtiff (which undoes
// the compression, the byte order and the predictor), each sample brought
// to 8 bits.  Floating-point samples are coded 0..1, as tifffile and
// ImageMagick write and read them; integers span their whole range.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <tiffio.h>

#include <algorithm>
#include <cmath>

#include "picture_limits.h"
#include "tiff_samples.h"

namespace {

// A TIFF held in memory, as libtiff's client procedures see it.
struct MemoryFile {
    const uint8_t* data;
    uint64_t size;
    // The read position. memory_seek may leave it past size, so memory_read has to cope with that.
    uint64_t at = 0;
};

// Gives what is left when fewer than count bytes remain: at 90 of 100 bytes, a request for 16
// copies 10. A position at or past the end gives 0, since the comparison comes before the unsigned
// subtraction, which would otherwise wrap to a huge count.
tmsize_t memory_read(thandle_t h, void* to, tmsize_t count)
{
    MemoryFile* m = (MemoryFile*)h;
    const uint64_t left = m->at < m->size ? m->size - m->at : 0;
    const uint64_t n = (uint64_t)count < left ? (uint64_t)count : left;
    memcpy(to, m->data + m->at, (size_t)n);
    m->at += n;
    return (tmsize_t)n;
}
tmsize_t memory_write(thandle_t, void*, tmsize_t) { return -1; }
// A backward offset arrives as a huge unsigned number, and the sum wraps round to the right place:
// from 100, an offset of -20 gives 80. The result is not held to the file's size.
toff_t memory_seek(thandle_t h, toff_t offset, int whence)
{
    MemoryFile* m = (MemoryFile*)h;
    const uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->at : m->size;
    m->at = base + offset;
    return m->at;
}
// The bytes stay the caller's, so closing frees nothing.
int memory_close(thandle_t) { return 0; }
toff_t memory_size(thandle_t h) { return ((MemoryFile*)h)->size; }
// 0 says no mapping is to be had, and libtiff goes through memory_read and memory_seek instead.
int no_map(thandle_t, void**, toff_t*) { return 0; }
void no_unmap(thandle_t, void*, toff_t) {}

// libtiff's first error is kept as the reason, and nothing is printed.
int keep_error(TIFF*, void* user, const char* module, const char* format, va_list args)
{
    std::string* reason = (std::string*)user;
    if (reason->empty()) {
        char text[256];
        vsnprintf(text, sizeof text, format, args);
        *reason = std::string(module != nullptr ? module : "libtiff") + ": " + text;
    }
    // Nonzero tells libtiff the error is dealt with, so its global handler does not run as well.
    return 1;
}
int drop_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// One 64-bit sample of a row, at 8 bits.
uint8_t sample_8(const uint8_t* p, int format)
{
    double value;
    if (format == SAMPLEFORMAT_IEEEFP) {
        memcpy(&value, p, 8);
        if (!std::isfinite(value))
            value = value > 0 ? 1 : 0;  // NaN as black, infinities at the ends
    } else {
        uint64_t u;
        memcpy(&u, p, 8);
        // Signed samples are shifted up by 2^63 first: the lowest becomes 0, zero becomes 0.5 and
        // so grey 128, the highest 255. Any format that is neither signed nor floating point is
        // taken as unsigned.
        value = format == SAMPLEFORMAT_INT ? ((double)(int64_t)u + 9223372036854775808.0) / 18446744073709551615.0
                                           : (double)u / 18446744073709551615.0;
    }
    // Clamped before the cast, as floating-point samples may lie outside 0..1: 1.7 gives 255, not
    // a wrapped value.
    return (uint8_t)std::lround(std::min(1.0, std::max(0.0, value)) * 255);
}

struct TiffHandle {
    TIFF* tif = nullptr;
    ~TiffHandle()
    {
        if (tif != nullptr)
            TIFFClose(tif);
    }
};

}  // namespace

bool read_tiff_samples(const uint8_t* data, size_t size, const char* path, int page, TiffSamples* out,
                       std::string* error)
{
    std::string reason;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, keep_error, &reason);
    TIFFOpenOptionsSetWarningHandlerExtR(options, drop_warning, nullptr);
    MemoryFile memory{data, size};
    // Declared after reason and memory, so it is destroyed before them: TIFFClose can still call
    // the procedures and the error handler that point at those two.
    TiffHandle t;
    t.tif = path != nullptr ? TIFFOpenExt(path, "r", options)
                            : TIFFClientOpenExt("memory", "r", (thandle_t)&memory, memory_read, memory_write,
                                                memory_seek, memory_close, memory_size, no_map, no_unmap, options);
    TIFFOpenOptionsFree(options);
    auto fail = [&](const std::string& why) {
        *error = "TIFF " + why + (reason.empty() ? "" : " (libtiff: " + reason + ")");
        return false;
    };
    if (t.tif == nullptr)
        return fail("damaged");
    out->pages = TIFFNumberOfDirectories(t.tif);
    // Page 0 needs no move, as opening already reads the first directory. A page past the end
    // stays there too: of 3 pages, page 2 is the last and page 3 gives the first.
    if (page > 0 && page < out->pages && !TIFFSetDirectory(t.tif, (tdir_t)page))
        return fail("damaged: page " + std::to_string(page + 1) + " cannot be read");
    uint32_t width = 0, height = 0;
    uint16_t bits = 0, spp = 1, format = SAMPLEFORMAT_UINT, photometric = PHOTOMETRIC_MINISBLACK,
             planar = PLANARCONFIG_CONTIG;
    TIFFGetField(t.tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(t.tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(t.tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t.tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(t.tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(t.tif, TIFFTAG_PLANARCONFIG, &planar);
    // This tag has no default in libtiff; where it is missing, the min-is-black set above stands.
    TIFFGetField(t.tif, TIFFTAG_PHOTOMETRIC, &photometric);
    if (bits != 64)
        return fail("of " + std::to_string(bits) + " bits a sample is not read here");
    // Checked before the buffers below are sized from width and height.
    if (too_big(width, height))
        return fail("of " + std::to_string(width) + "x" + std::to_string(height) + " in 64-bit samples is too large: "
                    "at most " + std::to_string((int)PICTURE_MAX_SIDE) + " pixels a side");
    const bool colour = photometric == PHOTOMETRIC_RGB;
    if ((!colour && photometric != PHOTOMETRIC_MINISBLACK && photometric != PHOTOMETRIC_MINISWHITE) ||
        spp < (colour ? 3 : 1) || spp > (colour ? 4 : 2))
        return fail("of 64-bit samples: grey or RGB, with or without alpha, is read (photometric " +
                    std::to_string(photometric) + ", " + std::to_string(spp) + " samples a pixel)");
    if (TIFFIsTiled(t.tif))
        return fail("of 64-bit samples in tiles is not read here: save it in strips");
    const int bands = spp;
    out->width = (int)width;
    out->height = (int)height;
    out->bands = bands;
    out->colour = colour;
    out->samples.assign((size_t)width * height * (size_t)bands, 0);
    std::vector<uint8_t> row((size_t)TIFFScanlineSize64(t.tif));
    // Separate planes: each sample's rows after the other's; else every
    // sample of a pixel side by side.
    const int planes = planar == PLANARCONFIG_SEPARATE ? bands : 1;
    const size_t per_pixel = planes == 1 ? (size_t)bands : 1;
    // sample_8 reads 8 bytes at each step, so the row must hold them all: 100 RGB pixels need 2400
    // bytes side by side, 800 in separate planes.
    if (row.size() < (size_t)width * per_pixel * 8)
        return fail("damaged: its rows are shorter than its width");
    // Rows are asked for in rising order within each plane, which suits compressed strips, as they
    // decode only forwards.
    for (int plane = 0; plane < planes; ++plane)
        for (uint32_t y = 0; y < height; ++y) {
            if (TIFFReadScanline(t.tif, row.data(), y, (uint16_t)plane) < 0)
                return fail("damaged or cut short at row " + std::to_string(y));
            uint8_t* to = out->samples.data() + (size_t)y * width * bands;
            for (uint32_t x = 0; x < width; ++x)
                for (size_t s = 0; s < per_pixel; ++s) {
                    const size_t band = planes == 1 ? s : (size_t)plane;
                    // For RGBA side by side, sample 1 of pixel 2 is read at byte (2 * 4 + 1) * 8 =
                    // 72 and stored at 9 in the output row. In separate planes s stays 0, and the
                    // plane picks the band.
                    uint8_t v = sample_8(row.data() + ((size_t)x * per_pixel + s) * 8, format);
                    // Only the grey is turned over, so that 0 is black in the output; an alpha in
                    // band 1 keeps its meaning.
                    if (photometric == PHOTOMETRIC_MINISWHITE && band == 0)
                        v = (uint8_t)(255 - v);
                    to[(size_t)x * bands + band] = v;
                }
        }
    return true;
}
