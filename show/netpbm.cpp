// Netpbm images: magic P1..P6, then width, height and (but for bitmaps) the
// largest sample value as decimal text with white space and # comments
// between; one white space byte; then the samples.  Raw formats (P4, P5,
// P6) carry exactly width x height samples, so images follow each other in
// a pipe with no framing of their own (ffmpeg's image2pipe, pnmcat).
#include <string.h>

#include "picture_limits.h"
#include "netpbm.h"
#include "tone.h"

namespace {

bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Skips white space and comments; returns the first other byte (or EOF).
int skip_space(FILE* f)
{
    int c = getc(f);
    for (;;) {
        if (c == '#') {
            while (c != EOF && c != '\n' && c != '\r')
                c = getc(f);
        } else if (is_space(c)) {
            c = getc(f);
        } else {
            return c;
        }
    }
}

// A decimal header number; the byte after it is consumed (for the last
// one that is the single white space byte before the samples).
bool read_number(FILE* f, uint32_t* value, uint32_t limit)
{
    int c = skip_space(f);
    if (c < '0' || c > '9')
        return false;
    uint64_t v = 0;
    while (c >= '0' && c <= '9') {
        v = v * 10 + (uint64_t)(c - '0');
        if (v > limit)
            return false;
        c = getc(f);
    }
    if (c != EOF && !is_space(c) && c != '#')
        return false;
    if (c == '#')  // a comment right after the number: skip to its end
        while (c != EOF && c != '\n' && c != '\r')
            c = getc(f);
    *value = (uint32_t)v;
    return true;
}

uint8_t to_grey(uint32_t v, uint32_t maxval)
{
    if (v > maxval)
        v = maxval;
    return (uint8_t)((v * 255u + maxval / 2) / maxval);
}

uint8_t luma(uint32_t r, uint32_t g, uint32_t b, uint32_t maxval)
{
    return grey_of(to_grey(r, maxval), to_grey(g, maxval), to_grey(b, maxval));
}

std::string cut_short(const char* magic, size_t got, size_t want)
{
    return std::string(magic) + " image ends after " + std::to_string(got) + " of " + std::to_string(want) +
           " sample bytes";
}

}  // namespace

int netpbm_read(FILE* f, GreyPicture* image, std::string* error, const DecodeTarget* target)
{
    int c = skip_space(f);
    if (c == EOF)
        return DECODE_END;
    const int kind = getc(f);
    if (c != 'P' || kind < '1' || kind > '6') {
        *error = "not a netpbm image (no P1..P6 at its start)";
        return DECODE_FAILED;
    }
    const char magic[3] = {'P', (char)kind, '\0'};
    const bool bitmap = kind == '1' || kind == '4';
    const bool colour = kind == '3' || kind == '6';
    const bool raw = kind >= '4';
    uint32_t width = 0, height = 0, maxval = 1;
    const uint32_t side_limit = target != nullptr ? (uint32_t)INT32_MAX : (uint32_t)PICTURE_MAX_SIDE;
    if (!read_number(f, &width, side_limit) || !read_number(f, &height, side_limit) ||
        (!bitmap && !read_number(f, &maxval, 65535))) {
        *error = std::string(magic) + " header broken: width, height" + (bitmap ? "" : ", maximum value") +
                 " must be decimal numbers (sides up to " + std::to_string((int)PICTURE_MAX_SIDE) + ")";
        return DECODE_FAILED;
    }
    const bool large = width > PICTURE_MAX_SIDE || height > PICTURE_MAX_SIDE ||
                       (uint64_t)width * height > PICTURE_MAX_PIXELS;
    // A file too large to hold is averaged over boxes of shrink x shrink as
    // its rows come, so only the shrunk picture is held.
    const int shrink = large && target != nullptr && raw ? box_shrink((int)width, (int)height, *target) : 1;
    const uint32_t out_width = width / (uint32_t)shrink, out_height = height / (uint32_t)shrink;
    if (width == 0 || height == 0 || maxval == 0 || too_big(out_width, out_height)) {
        *error = std::string(magic) + " image of " + std::to_string(width) + "x" + std::to_string(height) +
                 (maxval == 0 ? " with maximum value 0" : "") + " cannot be shown" +
                 (large ? ": at most " + std::to_string((int)PICTURE_MAX_SIDE) + " pixels a side" +
                              (raw ? ", or one the panel's size can shrink" : " in plain (text) netpbm; save it raw") +
                              "; crop it first"
                        : "");
        return DECODE_FAILED;
    }
    const size_t sample_bytes = maxval > 255 ? 2 : 1;
    const size_t row_bytes = bitmap ? (width + 7) / 8 : (size_t)width * (colour ? 3 : 1) * sample_bytes;
    // A file's samples must be there before the picture or a row of them
    // is set aside: a header of a few bytes may not ask for gigabytes.
    const long at = raw && target != nullptr ? ftell(f) : -1;
    if (at >= 0 && fseek(f, 0, SEEK_END) == 0) {
        const long end = ftell(f);
        fseek(f, at, SEEK_SET);
        const uint64_t there = end > at ? (uint64_t)(end - at) : 0;
        if (there < (uint64_t)height * row_bytes) {
            *error = cut_short(magic, there, (uint64_t)height * row_bytes);
            return DECODE_FAILED;
        }
    }
    image->width = (int)out_width;
    image->height = (int)out_height;
    image->pixels.resize((size_t)out_width * out_height);
    uint8_t* out = image->pixels.data();

    if (raw) {
        std::vector<uint8_t> row(row_bytes);
        std::vector<uint8_t> grey(shrink > 1 ? width : 0);
        std::vector<uint32_t> sums(shrink > 1 ? out_width : 0);
        for (uint32_t y = 0; y < height; ++y) {
            const size_t got = fread(row.data(), 1, row_bytes, f);
            if (got != row_bytes) {
                *error = cut_short(magic, (uint64_t)y * row_bytes + got, (uint64_t)height * row_bytes);
                return DECODE_FAILED;
            }
            if (shrink > 1 && y / shrink >= out_height)
                break;  // the rows past the last whole box
            uint8_t* o = shrink > 1 ? grey.data() : out + (size_t)y * width;
            if (bitmap) {
                for (uint32_t x = 0; x < width; ++x)
                    o[x] = (row[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;  // 1 is black
            } else if (sample_bytes == 1 && maxval == 255 && !colour) {
                memcpy(o, row.data(), width);
            } else {
                const size_t per_pixel = colour ? 3 : 1;
                for (uint32_t x = 0; x < width; ++x) {
                    uint32_t s[3];
                    for (size_t k = 0; k < per_pixel; ++k) {
                        const uint8_t* p = row.data() + (x * per_pixel + k) * sample_bytes;
                        s[k] = sample_bytes == 2 ? (uint32_t)(p[0] << 8 | p[1]) : p[0];
                    }
                    o[x] = colour ? luma(s[0], s[1], s[2], maxval) : to_grey(s[0], maxval);
                }
            }
            if (shrink > 1) {
                for (uint32_t x = 0; x < out_width * (uint32_t)shrink; ++x)
                    sums[x / shrink] += o[x];
                if (y % shrink == (uint32_t)shrink - 1) {
                    const uint32_t area = (uint32_t)shrink * (uint32_t)shrink;
                    uint8_t* line = out + (size_t)(y / shrink) * out_width;
                    for (uint32_t x = 0; x < out_width; ++x) {
                        line[x] = (uint8_t)((sums[x] + area / 2) / area);
                        sums[x] = 0;
                    }
                }
            }
        }
        return DECODE_OK;
    }

    // Plain (text) samples.  P1 digits need no space between them.
    const size_t samples = (size_t)width * height * (colour ? 3 : 1);
    uint32_t rgb[3];
    for (size_t i = 0; i < samples; ++i) {
        uint32_t v = 0;
        bool ok;
        if (bitmap) {
            c = skip_space(f);
            ok = c == '0' || c == '1';
            v = (uint32_t)(c - '0');
        } else {
            ok = read_number(f, &v, 65535);
        }
        if (!ok) {
            *error = std::string(magic) + " image ends or breaks after " + std::to_string(i) + " of " +
                     std::to_string(samples) + " samples";
            return DECODE_FAILED;
        }
        if (bitmap)
            out[i] = v ? 0 : 255;
        else if (!colour)
            out[i] = to_grey(v, maxval);
        else if ((rgb[i % 3] = v), i % 3 == 2)
            out[i / 3] = luma(rgb[0], rgb[1], rgb[2], maxval);
    }
    return DECODE_OK;
}
