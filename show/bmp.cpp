// Uncompressed BMP, read here: a header and rows of samples, which
// libvips reads only through ImageMagick (kept off untrusted input).
#include <string.h>

#include <algorithm>

#include "bmp.h"
#include "picture_limits.h"
#include "tone.h"

namespace {

uint32_t le16(const uint8_t* p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8; }
uint32_t le32(const uint8_t* p) { return le16(p) | le16(p + 2) << 16; }

// One sample of a BMP pixel by its mask, brought to 8 bits.
struct Sample {
    int shift = 0;
    uint32_t max = 0;  // the mask's value at its lowest bit; 0: no such sample
    uint8_t of(uint32_t pixel) const
    {
        return max == 0 ? 0 : (uint8_t)((((pixel >> shift) & max) * 255u + max / 2) / max);
    }
};

Sample sample_of(uint32_t mask)
{
    Sample s;
    if (mask == 0)
        return s;
    while (((mask >> s.shift) & 1u) == 0)
        ++s.shift;
    s.max = mask >> s.shift;
    // Masks wider than 8 bits are read at their top 8.
    while (s.max > 0xFFFFu) {
        ++s.shift;
        s.max >>= 1;
    }
    return s;
}

// Uncompressed BMP: a 14-byte file header, an info header of at least 40
// bytes, a palette for 1, 4 and 8 bits per pixel, rows padded to four
// bytes, bottom row first unless the height is negative.
}  // namespace

int decode_bmp(const uint8_t* data, size_t size, GreyPicture* image, std::string* error)
{
    if (size < 54 || le32(data + 14) < 40) {
        *error = "BMP header cut short";
        return DECODE_FAILED;
    }
    const uint32_t offset = le32(data + 10), info_size = le32(data + 14);
    const int32_t width = (int32_t)le32(data + 18), signed_height = (int32_t)le32(data + 22);
    const uint32_t bits = le16(data + 28), compression = le32(data + 30);
    uint32_t colours = le32(data + 46);
    const bool top_down = signed_height < 0;
    const int64_t height = top_down ? -(int64_t)signed_height : signed_height;
    if (compression != 0 && !(compression == 3 && (bits == 16 || bits == 32))) {
        *error = "BMP compressed (method " + std::to_string(compression) + "): save it uncompressed";
        return DECODE_FAILED;
    }
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) {
        *error = "BMP of " + std::to_string(bits) + " bits per pixel (1, 4, 8, 24 or 32 are read)";
        return DECODE_FAILED;
    }
    if (width <= 0 || too_big((uint64_t)width, (uint64_t)height)) {
        *error = "BMP of " + std::to_string(width) + "x" + std::to_string(height) + " cannot be shown";
        return DECODE_FAILED;
    }
    uint8_t palette[256];
    if (bits <= 8) {
        if (colours == 0 || colours > (1u << bits))
            colours = 1u << bits;
        const uint64_t at = 14 + (uint64_t)info_size;
        if (at + 4ull * colours > size) {
            *error = "BMP palette cut short";
            return DECODE_FAILED;
        }
        memset(palette, 0, sizeof palette);
        for (uint32_t i = 0; i < colours; ++i) {
            const uint8_t* p = data + at + 4 * i;  // blue, green, red, unused
            palette[i] = grey_of(p[2], p[1], p[0]);
        }
    }
    const uint64_t row_bytes = ((uint64_t)width * bits + 31) / 32 * 4;
    if ((uint64_t)offset + row_bytes * (uint64_t)height > size) {
        *error = "BMP pixel rows cut short (" + std::to_string(size) + " bytes, " +
                 std::to_string((uint64_t)offset + row_bytes * (uint64_t)height) + " needed)";
        return DECODE_FAILED;
    }
    image->width = width;
    image->height = (int)height;
    image->pixels.resize((size_t)width * (size_t)height);
    // 32 bits a pixel: where each sample lies.  Blue, green, red and
    // unused, unless BI_BITFIELDS gives masks (after a 40-byte header, or
    // in a V2..V5 header); an alpha mask in a V3..V5 header makes the
    // picture transparent, laid on white.
    uint32_t masks[4] = {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0};
    if (bits == 32) {
        if (compression == 3 && 14 + (uint64_t)std::max<uint32_t>(info_size, 52) <= size)
            for (int m = 0; m < 3; ++m)
                masks[m] = le32(data + 54 + 4 * m);
        if (info_size >= 56 && size >= 70 && (compression == 3 || info_size >= 108))
            masks[3] = le32(data + 66);
    }
    const Sample red = sample_of(masks[0]), green = sample_of(masks[1]), blue = sample_of(masks[2]);
    const Sample alpha = sample_of(masks[3]);
    for (int64_t y = 0; y < height; ++y) {
        const uint8_t* row = data + offset + row_bytes * (uint64_t)(top_down ? y : height - 1 - y);
        uint8_t* o = image->pixels.data() + (size_t)y * (size_t)width;
        for (int32_t x = 0; x < width; ++x) {
            if (bits == 24) {
                const uint8_t* p = row + (size_t)x * 3;
                o[x] = grey_of(p[2], p[1], p[0]);
            } else if (bits == 32) {
                const uint32_t p = le32(row + (size_t)x * 4);
                const uint32_t light = luminance(srgb_light(red.of(p)), srgb_light(green.of(p)), srgb_light(blue.of(p)));
                const uint32_t cover = masks[3] != 0 ? alpha.of(p) : 255;
                o[x] = grey_of_light((light * cover + LIGHT_WHITE * (255 - cover) + 127) / 255, TONE_LIGHT);
            } else {
                const uint32_t per_byte = 8 / bits;
                const uint32_t shift = 8 - bits - (uint32_t)(x % per_byte) * bits;
                o[x] = palette[(row[x / per_byte] >> shift) & ((1u << bits) - 1)];
            }
        }
    }
    return DECODE_OK;
}
