// The sRGB curve (IEC 61966-2-1) as tables, made once.
#include "tone.h"

#include <string.h>

#include <cmath>

namespace {

struct Tables {
    uint16_t light[2][256];  // by tone
    // The grey of each light: grey v+1 from the light of the code value
    // v + 1/2 on, so a light is coded as the curve rounds it.  A table, as
    // the mirror and the scaling code every pixel of every frame.
    uint8_t grey[2][LIGHT_WHITE + 1];

    static double linear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

    Tables()
    {
        for (int v = 0; v < 256; ++v) {
            light[TONE_LIGHT][v] = (uint16_t)std::lround(linear(v / 255.0) * LIGHT_WHITE);
            light[TONE_SRGB][v] = (uint16_t)(v * 257);
        }
        for (int t = 0; t < 2; ++t) {
            uint32_t l = 0;
            for (int v = 0; v < 256; ++v) {
                const uint32_t above = v == 255         ? (uint32_t)LIGHT_WHITE + 1
                                       : t == TONE_SRGB ? (uint32_t)(v * 257 + 129)
                                                        : (uint32_t)std::lround(linear((v + 0.5) / 255.0) * LIGHT_WHITE);
                for (; l < above; ++l)
                    grey[t][l] = (uint8_t)v;
            }
        }
    }
};

const Tables& tables()
{
    static const Tables made;
    return made;
}

}  // namespace

const uint16_t* light_of_grey(Tone tone) { return tables().light[tone]; }

uint8_t grey_of_light(uint32_t light, Tone tone)
{
    return tables().grey[tone][light < (uint32_t)LIGHT_WHITE ? light : (uint32_t)LIGHT_WHITE];
}

bool tone_by_name(const char* name, Tone* tone)
{
    if (strcmp(name, "light") == 0)
        *tone = TONE_LIGHT;
    else if (strcmp(name, "srgb") == 0)
        *tone = TONE_SRGB;
    else
        return false;
    return true;
}

void sample_curve(double file_gamma, uint16_t curve[256])
{
    const bool own_curve = file_gamma > 0 && std::fabs(file_gamma * 2.2 - 1) > 0.01;
    for (int v = 0; v < 256; ++v)
        curve[v] = own_curve ? (uint16_t)std::lround(std::pow(v / 255.0, 1 / file_gamma) * LIGHT_WHITE)
                             : srgb_light((uint8_t)v);
}

void grey_of_samples(const uint8_t* samples, size_t pixels, int bands, const uint16_t curve[256], uint8_t* grey)
{
    const bool colour = bands >= 3, alpha = bands == 2 || bands == 4;
    for (size_t i = 0; i < pixels; ++i, samples += bands) {
        uint32_t light = colour ? luminance(curve[samples[0]], curve[samples[1]], curve[samples[2]]) : curve[samples[0]];
        if (alpha) {
            const uint32_t cover = samples[bands - 1];
            light = (light * cover + LIGHT_WHITE * (255 - cover) + 127) / 255;
        }
        grey[i] = grey_of_light(light, TONE_LIGHT);
    }
}
