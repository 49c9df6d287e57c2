// The sRGB curve (IEC 61966-2-1) as tables, made once.
#include "tone.h"

#include <string.h>

#include <cmath>

namespace {

struct Tables {
    uint16_t light[2][256];  // by tone
    // The light of the code value v + 1/2: grey v+1 from above[v] on, so
    // a light is coded as the curve rounds it.  A search of eight steps,
    // with no table of 65536.
    uint32_t above[2][255];

    static double linear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

    Tables()
    {
        for (int v = 0; v < 256; ++v) {
            light[TONE_LIGHT][v] = (uint16_t)std::lround(linear(v / 255.0) * LIGHT_WHITE);
            light[TONE_SRGB][v] = (uint16_t)(v * 257);
        }
        for (int v = 0; v < 255; ++v) {
            above[TONE_LIGHT][v] = (uint32_t)std::lround(linear((v + 0.5) / 255.0) * LIGHT_WHITE);
            above[TONE_SRGB][v] = (uint32_t)(v * 257 + 129);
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
    const uint32_t* above = tables().above[tone];
    // The number of midpoints at or below light.
    int lo = 0, hi = 255;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (above[mid] <= light)
            lo = mid + 1;
        else
            hi = mid;
    }
    return (uint8_t)lo;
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
