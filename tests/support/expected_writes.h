// A second, independent encoder of the panel protocol for the tests: what
// each write on the line must hold, built from the byte rules alone rather
// than from the library's own functions.
#pragma once

#include <stdint.h>

#include <vector>

namespace expected {

using Bytes = std::vector<uint8_t>;
using Writes = std::vector<Bytes>;  // one entry per link write

// A data or argument byte: 0x0E goes out twice.
inline void push_data(Bytes& out, uint8_t b)
{
    if (b == 0x0E)
        out.push_back(0x0E);
    out.push_back(b);
}

// 0E 01 row col: row y mod 240, col (y div 240) * 128 + x div 8, cut to 8 bits.
inline Bytes address(uint32_t x, uint32_t y)
{
    Bytes out = {0x0E, 0x01};
    push_data(out, (uint8_t)(y % 240));
    push_data(out, (uint8_t)((y / 240) * 128 + x / 8));
    return out;
}

inline Bytes pwm(int32_t value)
{
    Bytes out = {0x0E, 0x02};
    push_data(out, (uint8_t)value);
    return out;
}

// The writes one after the other, as the line carries them.
inline Bytes concat(const Writes& w)
{
    Bytes out;
    for (const Bytes& b : w)
        out.insert(out.end(), b.begin(), b.end());
    return out;
}

inline Writes operator+(Writes a, const Writes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace expected
