// Direct binary search with the error's correlation kept up to date:
// with e the panel's light less the grey's and h the eye's filter, the
// error is |h * e|^2, and a change of a at pixel m changes it by
// 2 a c(m) + a^2 C(0), where c = C * e and C = h (x) h, the filter's
// autocorrelation (a Gaussian of sigma * sqrt 2, taken as the product of
// one table along each axis).  So a change is judged in a few steps, and
// an accepted one updates c over C's reach.
#include "refine.h"

#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <cmath>
#include <vector>

namespace {

enum { W = BRELL_WIDTH, H = BRELL_HEIGHT, REACH = 7 };
// Light in 1/4095 of white's: with C's tables in 1/256, c fits 64 bits
// with room to spare.
enum { LIT = 4095 };

struct Correlation {
    int64_t q[2 * REACH + 1];  // one axis of C, in 1/256
    Correlation()
    {
        const double s = REFINE_SIGMA * std::sqrt(2.0);
        for (int d = -REACH; d <= REACH; ++d)
            q[d + REACH] = std::lround(256.0 * std::exp(-(double)(d * d) / (2 * s * s)));
    }
    int64_t at(int dx, int dy) const { return q[dx + REACH] * q[dy + REACH]; }
};

inline bool dark_at(const brell_picture* p, int x, int y) { return (p->rows[y][x >> 3] >> (7 - (x & 7))) & 1; }
inline void flip_at(brell_picture* p, int x, int y) { p->rows[y][x >> 3] ^= (uint8_t)(0x80 >> (x & 7)); }

}  // namespace

RefineReport refine_in_light(const uint8_t* grey, Tone tone, int max_passes, double max_seconds,
                             brell_picture* picture, const uint8_t* free)
{
    static const Correlation C;
    const auto started = std::chrono::steady_clock::now();
    const uint16_t* light = light_of_grey(tone);
    RefineReport report = {0, 0, false};
    // e, then c = C * e by rows and columns (exact: whole numbers).
    std::vector<int64_t> across((size_t)W * H), c((size_t)W * H);
    {
        std::vector<int32_t> e((size_t)W * H);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                e[(size_t)y * W + x] = (dark_at(picture, x, y) ? 0 : LIT) - (int32_t)(light[grey[y * W + x]] >> 4);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                int64_t sum = 0;
                for (int d = -REACH; d <= REACH; ++d)
                    if (x + d >= 0 && x + d < W)
                        sum += C.q[d + REACH] * e[(size_t)y * W + x + d];
                across[(size_t)y * W + x] = sum;
            }
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                int64_t sum = 0;
                for (int d = -REACH; d <= REACH; ++d)
                    if (y + d >= 0 && y + d < H)
                        sum += C.q[d + REACH] * across[(size_t)(y + d) * W + x];
                c[(size_t)y * W + x] = sum;
            }
    }
    // A change of a at (x, y): c moves by a C over its reach.
    const auto change = [&](int x, int y, int64_t a) {
        flip_at(picture, x, y);
        for (int dy = -REACH; dy <= REACH; ++dy) {
            if (y + dy < 0 || y + dy >= H)
                continue;
            int64_t* row = &c[(size_t)(y + dy) * W];
            const int64_t along = a * C.q[dy + REACH];
            for (int dx = -REACH; dx <= REACH; ++dx)
                if (x + dx >= 0 && x + dx < W)
                    row[x + dx] += along * C.q[dx + REACH];
        }
    };
    const int64_t c0 = C.at(0, 0);
    while (report.passes < max_passes) {
        ++report.passes;
        uint64_t changes = 0;
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                // Pure black and white are exact, and stay so.
                if ((free != nullptr && !free[(size_t)y * W + x]) || grey[y * W + x] == 0 || grey[y * W + x] == 255)
                    continue;
                // a: the change of this pixel's light if it flips.
                const int64_t a = dark_at(picture, x, y) ? LIT : -LIT;
                const int64_t cm = c[(size_t)y * W + x];
                int64_t best = 2 * a * cm + a * a * c0;
                int best_dx = 0, best_dy = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = x + dx, ny = y + dy;
                        if ((dx == 0 && dy == 0) || nx < 0 || nx >= W || ny < 0 || ny >= H ||
                            (free != nullptr && !free[(size_t)ny * W + nx]) || grey[ny * W + nx] == 0 ||
                            grey[ny * W + nx] == 255 ||
                            dark_at(picture, nx, ny) == dark_at(picture, x, y))
                            continue;
                        // A swap: the neighbour changes by -a.
                        const int64_t gain =
                            2 * a * (cm - c[(size_t)ny * W + nx]) + 2 * a * a * (c0 - C.at(dx, dy));
                        if (gain < best) {
                            best = gain;
                            best_dx = dx;
                            best_dy = dy;
                        }
                    }
                if (best >= 0)
                    continue;
                change(x, y, a);
                if (best_dx != 0 || best_dy != 0)
                    change(x + best_dx, y + best_dy, -a);
                ++changes;
            }
            if (max_seconds > 0 &&
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() >= max_seconds) {
                report.changes += changes;
                return report;
            }
        }
        report.changes += changes;
        if (changes == 0) {
            report.converged = true;
            break;
        }
    }
    return report;
}
