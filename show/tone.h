// Light.  A pixel of the panel is lit or dark, and a grey shows as the
// share of lit pixels in an area: the eye adds up the light of those
// pixels, not sRGB code values.  So the greys of brellshow's pictures are
// sRGB-coded luminance (the grey whose light is the colour's luminance),
// and scaling and dithering work on their light, in whole numbers (the
// same bits on every platform and compiler).
//
// TONE_SRGB treats code values as if they were light, for a panel whose
// pixels do not add up in light (its lit share then looks like the code
// value; docs/pictures.md tells how to see which a panel is).
#pragma once

#include <stddef.h>
#include <stdint.h>

enum Tone {
    TONE_LIGHT,  // grey v shows as the light of sRGB v
    TONE_SRGB,   // grey v shows as v / 255 of the pixels lit
};

// Light in 1/65535 of white's: the unit of every sum in light here.
enum { LIGHT_WHITE = 65535 };

// The light of grey 0..255 under a tone: a table of 256.
const uint16_t* light_of_grey(Tone tone);

// The grey 0..255 whose light is nearest to light (0..LIGHT_WHITE) under a
// tone: the inverse of light_of_grey, exact on its 256 values.
uint8_t grey_of_light(uint32_t light, Tone tone);

// The light (0..LIGHT_WHITE) of a sample v of 0..255 coded by the sRGB curve.
inline uint16_t srgb_light(uint8_t v) { return light_of_grey(TONE_LIGHT)[v]; }

// The luminance of linear sRGB (ITU-R BT.709 primaries: 0.2126, 0.7152,
// 0.0722) of three lights, in the same unit.  The weights in 1/65536 add
// up to 65536, so white stays white.
inline uint32_t luminance(uint32_t red, uint32_t green, uint32_t blue)
{
    return (13933u * red + 46871u * green + 4732u * blue + 32768u) >> 16;
}

// The grey of an 8-bit sRGB colour: its luminance, coded by the sRGB curve
// (pure red: 128; white 255, black 0, and any grey its own value).
inline uint8_t grey_of(uint32_t red, uint32_t green, uint32_t blue)
{
    return grey_of_light(luminance(srgb_light((uint8_t)red), srgb_light((uint8_t)green), srgb_light((uint8_t)blue)),
                         TONE_LIGHT);
}

// The light of each 8-bit sample of a file: the sRGB curve, or a PNG's
// gAMA other than the usual 1/2.2 (sample = light ^ gamma); file_gamma 0
// for none.  256 values.
void sample_curve(double file_gamma, uint16_t curve[256]);

// Decoded 8-bit samples to grey, the same bits on every platform: grey (1
// band), grey and alpha (2), RGB (3) or RGBA (4), interleaved.  Each
// colour sample to light by curve (sample_curve's), their luminance, any
// alpha laid on white in light (as the panel's pixels add up), and that
// light coded as grey.
void grey_of_samples(const uint8_t* samples, size_t pixels, int bands, const uint16_t curve[256], uint8_t* grey);

// "light" or "srgb"; false for another name.
bool tone_by_name(const char* name, Tone* tone);
