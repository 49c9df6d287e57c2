// Little-endian fields of the file formats the tests write (BMP, PSF).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

// The low n bytes of v at out[at..at+n), lowest first.
inline void put_le(std::vector<uint8_t>& out, size_t at, uint64_t v, int n)
{
    for (int i = 0; i < n; ++i)
        out[at + i] = (uint8_t)(v >> (8 * i));
}

// v as four bytes at the end of out, lowest first.
inline void append_le32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back((uint8_t)(v >> (8 * i)));
}
