// The benches' measure of a picture on the panel: how far it is from its
// grey as the eye sees both.  The eye adds up light and blurs what is
// finer than it resolves, so both the panel's pixels (lit: white's light,
// dark: none) and the grey (its light by the sRGB curve) are low-passed
// by the same Gaussian of sigma 1.5 pixels (the panel's 0.25 mm pixels at
// about 40 cm, the filter brellshow's search takes), in linear light;
// then both are coded back by the sRGB curve and compared as grey levels,
// the mean absolute difference.  Edges are clamped.
#pragma once

#include <math.h>
#include <stdint.h>

#include <algorithm>
#include <vector>

#include <brell/brell_picture.h>

#include "convert.h"
#include "decode.h"
#include "picture.h"
#include "refine.h"
#include "tone.h"

namespace light_metric {

enum { W = 640, H = 480, REACH = 5 };

inline std::vector<float> low_pass(const std::vector<float>& light)
{
    float k[2 * REACH + 1], sum = 0;
    for (int i = -REACH; i <= REACH; ++i)
        sum += k[i + REACH] = expf(-(float)(i * i) / (float)(2 * REFINE_SIGMA * REFINE_SIGMA));
    for (float& v : k)
        v /= sum;
    std::vector<float> across((size_t)W * H), out((size_t)W * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            float v = 0;
            for (int i = -REACH; i <= REACH; ++i)
                v += k[i + REACH] * light[(size_t)y * W + std::min(W - 1, std::max(0, x + i))];
            across[(size_t)y * W + x] = v;
        }
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            float v = 0;
            for (int i = -REACH; i <= REACH; ++i)
                v += k[i + REACH] * across[(size_t)std::min(H - 1, std::max(0, y + i)) * W + x];
            out[(size_t)y * W + x] = v;
        }
    return out;
}

inline float coded(float light)
{
    const float l = std::min(1.0f, std::max(0.0f, light));
    return 255.0f * (l <= 0.0031308f ? 12.92f * l : 1.055f * powf(l, 1 / 2.4f) - 0.055f);
}

// The grey seen: its light low-passed (computed once per grey picture).
inline std::vector<float> seen_grey(const uint8_t* grey)
{
    std::vector<float> light((size_t)W * H);
    for (size_t i = 0; i < light.size(); ++i)
        light[i] = (float)srgb_light(grey[i]) / LIGHT_WHITE;
    return low_pass(light);
}

inline double error_against(const brell_picture& panel, const std::vector<float>& seen)
{
    std::vector<float> light((size_t)W * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            light[(size_t)y * W + x] = (panel.rows[y][x >> 3] >> (7 - (x & 7)) & 1) ? 0.0f : 1.0f;
    const std::vector<float> panel_seen = low_pass(light);
    double total = 0;
    for (size_t i = 0; i < panel_seen.size(); ++i)
        total += fabsf(coded(panel_seen[i]) - coded(seen[i]));
    return total / (double)panel_seen.size();
}

// The error in light of the panel showing grey, in grey levels.
inline double error_in_light(const brell_picture& panel, const uint8_t* grey)
{
    return error_against(panel, seen_grey(grey));
}

// The floor: the binary picture the search reaches from Floyd-Steinberg
// when it runs until a pass changes nothing.  A local optimum, so the
// true floor lies at or below it.
inline brell_picture floor_picture(const uint8_t* grey)
{
    brell_picture p;
    dither_to_panel(grey, DITHER_FLOYD_STEINBERG, TONE_LIGHT, &p);
    refine_in_light(grey, TONE_LIGHT, 1000, 0, &p);
    return p;
}

}  // namespace light_metric
