// The tests' one BMP writer: a fixture of every header field a reader
// looks at, so that brellview's rejections, plughost's picture frames and
// the round trips through the virtual panel are all written the same way.
#pragma once

#include <stdint.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "le_bytes.h"

// Byte k of stored row j (file order), padding included, so that a row
// read from the wrong place or a leaked padding byte shows.  Runs through
// 0x0E regularly.
inline uint8_t pattern_byte(uint32_t j, uint32_t k) { return (uint8_t)(j * 7 + k * 3 + 1); }

struct BmpFixture {
    uint8_t signature[2] = {'B', 'M'};
    int32_t width = 640;
    int32_t height = 480;           // negative: rows stored top-down
    uint16_t bit_count = 1;
    uint32_t compression = 0;
    uint32_t colours_used = 0;
    uint32_t info_size = 40;        // 40, 108 (V4) or 124 (V5)
    int64_t data_offset = -1;       // field at offset 10; -1: right after the palette
    uint32_t palette[2] = {0x00FFFFFF, 0x00000000};
    int64_t length = -1;            // cut the file to this many bytes; -1: whole
    std::function<uint8_t(uint32_t, uint32_t)> byte = pattern_byte;
};

inline uint32_t stored_row_length(int32_t width) { return 4 * (((uint32_t)width + 31) / 32); }
inline uint32_t stored_rows(int32_t height)
{
    return height < 0 ? 0u - (uint32_t)height : (uint32_t)height;
}
inline uint32_t palette_end(const BmpFixture& f) { return 14 + f.info_size + 8; }
// Where the rows really are: at the offset field, but never inside the palette.
inline uint32_t rows_at(const BmpFixture& f)
{
    const int64_t field = f.data_offset < 0 ? palette_end(f) : f.data_offset;
    return (uint32_t)std::max<int64_t>(field, palette_end(f));
}

// The file's bytes.  Extra header bytes of V4/V5 headers, and any gap before
// the rows, are filled with values that would garble the picture if taken
// for rows.
inline std::vector<uint8_t> bmp_bytes(const BmpFixture& f)
{
    const uint32_t row_len = stored_row_length(f.width);
    const uint32_t n_rows = stored_rows(f.height);
    const uint32_t start = rows_at(f);
    const size_t full = start + (size_t)row_len * n_rows;
    // A cut file is made only as long as it is, whatever its header claims.
    const size_t made = f.length >= 0 ? std::min<size_t>(full, (size_t)f.length) : full;
    std::vector<uint8_t> out(std::max<size_t>(made, start), 0);
    out[0] = f.signature[0];
    out[1] = f.signature[1];
    put_le(out, 10, f.data_offset < 0 ? palette_end(f) : (uint64_t)f.data_offset, 4);
    put_le(out, 14, f.info_size, 4);
    put_le(out, 18, (uint32_t)f.width, 4);
    put_le(out, 22, (uint32_t)f.height, 4);
    put_le(out, 26, 1, 2);
    put_le(out, 28, f.bit_count, 2);
    put_le(out, 30, f.compression, 4);
    put_le(out, 34, (size_t)row_len * n_rows, 4);
    put_le(out, 38, 2835, 4);
    put_le(out, 42, 2835, 4);
    put_le(out, 46, f.colours_used, 4);
    for (uint32_t i = 54; i < 14 + f.info_size; ++i)
        out[i] = 0x5A;
    if (f.info_size > 40)
        put_le(out, 14 + 56, 0x73524742, 4);  // colour space "sRGB"
    put_le(out, 14 + f.info_size, f.palette[0], 4);
    put_le(out, 14 + f.info_size + 4, f.palette[1], 4);
    for (uint32_t i = palette_end(f); i < start; ++i)
        out[i] = 0xA5;
    put_le(out, 2, full, 4);
    for (size_t at = start; at < made; ++at)
        out[at] = f.byte((uint32_t)((at - start) / row_len), (uint32_t)((at - start) % row_len));
    out.resize(made);
    return out;
}

