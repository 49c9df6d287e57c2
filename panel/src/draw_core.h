// The drawing algorithm, written once for every kind of canvas: the
// module-level frame store of brellview (draw.cpp, one byte a pixel) and a
// brell_picture (brell_draw.cpp, one bit a pixel).  A canvas has
// set(x, y) for a pixel on the panel; the bounds are tested here, once per
// pixel.  Internal to the panel library.
//
// Internally every coordinate is 64-bit: differences of int32_t ends, and
// the projected ends of a 3-D line, do not fit 32 bits.
#pragma once

#include <stdint.h>

#include <brell/brell_protocol.h>

// Entry k (0..63): 128 * sin(k/64 turn); entry 64 + k: 128 * cos(k/64 turn).
// Truncated toward zero and limited to -127..127: the peaks hold +-127.
// Literal data (scripts/sine_table.py writes and re-checks it).
extern "C" const int8_t brell_sine_table[128];

namespace draw {
// Internal linkage: the installed archive defines no name but brell_*.
namespace {

enum { ANGLE_STEPS = 64, FIXED_ONE = 256 };

template <class Canvas>
inline void pixel(Canvas& c, int64_t x, int64_t y)
{
    // Both bounds per axis: an x of 640 would otherwise land on (0, y + 1).
    if (x >= 0 && x < BRELL_WIDTH && y >= 0 && y < BRELL_HEIGHT)
        c.set(x, y);
}

inline int64_t max64(int64_t a, int64_t b) { return a > b ? a : b; }
inline int64_t min64(int64_t a, int64_t b) { return a < b ? a : b; }

// Runs are cut to the panel before the loop, so an end at INT32_MAX ends.
template <class Canvas>
void hline(Canvas& c, int64_t x_from, int64_t x_to, int64_t y)
{
    if (y < 0 || y >= BRELL_HEIGHT)
        return;
    for (int64_t x = max64(x_from, 0); x <= min64(x_to, BRELL_WIDTH - 1); ++x)
        pixel(c, x, y);
}

template <class Canvas>
void vline(Canvas& c, int64_t x, int64_t y_from, int64_t y_to)
{
    if (x < 0 || x >= BRELL_WIDTH)
        return;
    for (int64_t y = max64(y_from, 0); y <= min64(y_to, BRELL_HEIGHT - 1); ++y)
        pixel(c, x, y);
}

// q = floor((k * minor - 1) / major) and r the remainder (0 <= r < major),
// for 1 <= k < major, 1 <= minor <= major < 2^35, without a product beyond
// 63 bits: minor is split at bit 17.
inline void minor_offset(int64_t k, int64_t minor, int64_t major, int64_t* q, int64_t* r)
{
    const int64_t high = k * (minor >> 17);
    int64_t rest = (high % major << 17) + k * (minor & 0x1FFFF) - 1;  // >= -1
    *q = (high / major << 17) + rest / major;
    rest %= major;
    if (rest < 0) {
        rest += major;
        --*q;
    }
    *r = rest;
}

// The incremental rule (start value 2 * (minor - major), d == 0 taking the
// straight step) puts pixel k (1 .. major - 1) along the major axis at the
// largest whole number strictly below k * minor / major along the minor
// axis.  That closed form lets the loop start and stop where the major
// coordinate is on the panel: at most 640 steps whatever the ends.
template <class Canvas>
void line_general(Canvas& c, int64_t x1, int64_t y1, int64_t x2, int64_t y2)
{
    if (y1 > y2) {
        int64_t t = x1;
        x1 = x2;
        x2 = t;
        t = y1;
        y1 = y2;
        y2 = t;
    }
    const int64_t dy = y2 - y1;
    const int64_t dx = x1 > x2 ? x1 - x2 : x2 - x1;
    const int64_t step = x1 > x2 ? -1 : 1;
    const bool y_major = dy > dx;  // the tie dy == dx goes to x
    const int64_t major = y_major ? dy : dx, minor = y_major ? dx : dy;
    pixel(c, x1, y1);
    // Steps k whose major coordinate lies on the panel.
    int64_t first, last;
    if (y_major) {
        first = -y1;
        last = BRELL_HEIGHT - 1 - y1;
    } else if (step > 0) {
        first = -x1;
        last = BRELL_WIDTH - 1 - x1;
    } else {
        first = x1 - (BRELL_WIDTH - 1);
        last = x1;
    }
    first = max64(first, 1);
    last = min64(last, major - 1);
    if (first > last)
        return;
    // From the first step on the panel, the offset grows as the rule's
    // decision value does: by minor / major a step, carried in rem.
    int64_t off, rem;
    minor_offset(first, minor, major, &off, &rem);
    for (int64_t k = first; k <= last; ++k) {
        if (y_major)
            pixel(c, x1 + step * off, y1 + k);
        else
            pixel(c, x1 + step * k, y1 + off);
        rem += minor;
        if (rem >= major) {
            rem -= major;
            ++off;
        }
    }
}

template <class Canvas>
void line(Canvas& c, int64_t x1, int64_t y1, int64_t x2, int64_t y2)
{
    if (y1 == y2)
        hline(c, min64(x1, x2), max64(x1, x2), y1);
    else if (x1 == x2)
        vline(c, x1, min64(y1, y2), max64(y1, y2));
    else
        line_general(c, x1, y1, x2, y2);
}

// m[i][j]: input axis i (x, y, z) to output axis j (horizontal, vertical,
// depth), 256 = 1.0.
inline void rotation(int32_t m[3][3], uint8_t angle_x, uint8_t angle_y, uint8_t angle_z)
{
    // Whole turns dropped, so the cosine entry 64 + index stays in the table.
    const int32_t ax = angle_x % ANGLE_STEPS;
    const int32_t ay = angle_y % ANGLE_STEPS;
    const int32_t az = angle_z % ANGLE_STEPS;
    const int32_t sx = brell_sine_table[ax], cx = brell_sine_table[ANGLE_STEPS + ax];
    const int32_t sy = brell_sine_table[ay], cy = brell_sine_table[ANGLE_STEPS + ay];
    const int32_t sz = brell_sine_table[az], cz = brell_sine_table[ANGLE_STEPS + az];

    // Table amplitude 128: a product of two is 128*128 = 64 * 256, so /64
    // yields 256 = 1.0; a product of three is brought down by /256 then /32.
    // Each term truncates on its own (C++ division truncates toward zero).
    m[0][0] = (cy * cz) / 64;
    m[0][1] = (cx * sz) / 64 + (((sx * sy) / 256) * cz) / 32;
    m[0][2] = (sx * sz) / 64 - (((cx * sy) / 256) * cz) / 32;
    m[1][0] = ((-cy) * sz) / 64;
    m[1][1] = (cx * cz) / 64 - (((sx * sy) / 256) * sz) / 32;
    m[1][2] = (sx * cz) / 64 + (((cx * sy) / 256) * sz) / 32;
    m[2][0] = 2 * sy;
    m[2][1] = ((-sx) * cy) / 64;
    m[2][2] = (cx * cy) / 64;
}

// Both end points rotated by m, projected in parallel along z with the
// 3-D origin at the panel's centre, and the line between them drawn; the
// edge is dropped whole if either end lands on column <= 0 or row <= 0.
template <class Canvas>
void line3d(Canvas& c, const int32_t m[3][3], int32_t x1, int32_t y1, int32_t z1, int32_t x2, int32_t y2,
            int32_t z2)
{
    // Parallel projection along z: the depth column of the matrix is unused.
    // The three products are summed before the one division, in 64 bits:
    // with int32_t coordinates the sums reach 2^40 and the ends 2^33.
    const int64_t column1 = ((int64_t)x1 * m[0][0] + (int64_t)y1 * m[1][0] + (int64_t)z1 * m[2][0]) / FIXED_ONE + BRELL_WIDTH / 2;
    const int64_t row1 = ((int64_t)x1 * m[0][1] + (int64_t)y1 * m[1][1] + (int64_t)z1 * m[2][1]) / FIXED_ONE + BRELL_HEIGHT / 2;
    const int64_t column2 = ((int64_t)x2 * m[0][0] + (int64_t)y2 * m[1][0] + (int64_t)z2 * m[2][0]) / FIXED_ONE + BRELL_WIDTH / 2;
    const int64_t row2 = ((int64_t)x2 * m[0][1] + (int64_t)y2 * m[1][1] + (int64_t)z2 * m[2][1]) / FIXED_ONE + BRELL_HEIGHT / 2;

    // Strict tests against the left and top borders only; an end point on
    // column 0 or row 0 drops the edge too.
    if (column1 > 0 && column2 > 0 && row1 > 0 && row2 > 0)
        line(c, column1, row1, column2, row2);
}

}  // namespace
}  // namespace draw
