// Grey pictures to the panel: an area-average scale to 640x480, then one
// bit per pixel by threshold, error diffusion or an ordered matrix.
#include <string.h>

#include <algorithm>
#include <cmath>

#include "convert.h"
#include "tone.h"

namespace {

enum { WIDTH = BRELL_WIDTH, HEIGHT = BRELL_HEIGHT };

// Weights of one output sample along one axis: the source samples
// [first, first + count) it covers, each by how much (in 1/dst of a
// source sample; they add up to src).
struct Tap {
    int first;
    int count;
    int weight_at;  // index of its first weight in the weight list
};

// Source samples [0, src) spread over output samples [0, dst).
void make_taps(int src, int dst, std::vector<Tap>* taps, std::vector<float>* weights)
{
    taps->resize((size_t)dst);
    weights->clear();
    for (int o = 0; o < dst; ++o) {
        // The output sample covers [o * src, (o + 1) * src) in units of
        // 1/dst source samples; source sample i covers [i * dst, (i + 1) * dst).
        const int64_t lo = (int64_t)o * src, hi = lo + src;
        const int first = (int)(lo / dst);
        const int last = (int)((hi - 1) / dst);
        Tap& t = (*taps)[(size_t)o];
        t.first = first;
        t.count = last - first + 1;
        t.weight_at = (int)weights->size();
        for (int i = first; i <= last; ++i) {
            const int64_t a = std::max(lo, (int64_t)i * dst), b = std::min(hi, (int64_t)(i + 1) * dst);
            weights->push_back((float)(b - a) / (float)src);
        }
    }
}

// The source rectangle (sx, sy, sw, sh) to the output rectangle (ox, oy,
// ow, oh) of the 640x480 grey picture.
void resample(const GreyPicture& image, int sx, int sy, int sw, int sh, int ox, int oy, int ow, int oh, Tone tone,
              uint8_t* grey)
{
    // Averaged in light: a black and white checkerboard shrinks to the
    // grey of half white's light (188), not to code value 128.
    const uint16_t* light = light_of_grey(tone);
    std::vector<Tap> xtaps, ytaps;
    std::vector<float> xw, yw;
    make_taps(sw, ow, &xtaps, &xw);
    make_taps(sh, oh, &ytaps, &yw);
    // Columns first, into one float row per source row used.
    std::vector<float> across((size_t)ow * sh);
    for (int y = 0; y < sh; ++y) {
        const uint8_t* row = image.pixels.data() + (size_t)(sy + y) * image.width + sx;
        float* out = across.data() + (size_t)y * ow;
        for (int o = 0; o < ow; ++o) {
            const Tap& t = xtaps[(size_t)o];
            float sum = 0;
            for (int k = 0; k < t.count; ++k)
                sum += xw[(size_t)(t.weight_at + k)] * light[row[t.first + k]];
            out[o] = sum;
        }
    }
    std::vector<float> sum((size_t)ow);
    for (int o = 0; o < oh; ++o) {
        const Tap& t = ytaps[(size_t)o];
        std::fill(sum.begin(), sum.end(), 0.0f);
        for (int k = 0; k < t.count; ++k) {
            const float w = yw[(size_t)(t.weight_at + k)];
            const float* in = across.data() + (size_t)(t.first + k) * ow;
            for (int x = 0; x < ow; ++x)
                sum[(size_t)x] += w * in[x];
        }
        uint8_t* out = grey + (size_t)(oy + o) * WIDTH + ox;
        for (int x = 0; x < ow; ++x) {
            const float v = sum[(size_t)x] + 0.5f;
            out[x] = grey_of_light(v >= (float)LIGHT_WHITE ? (uint32_t)LIGHT_WHITE : v <= 0.0f ? 0 : (uint32_t)v, tone);
        }
    }
}

// One pixel dark or light, whatever it was.
inline void set_pixel(uint8_t* packed, int x, int y, bool dark)
{
    uint8_t& cell = packed[y * BRELL_ROW_BYTES + x / 8];
    const uint8_t bit = (uint8_t)(0x80 >> (x % 8));
    cell = (uint8_t)(dark ? cell | bit : cell & ~bit);
}

// Half of white's light: the line between a dark and a lit pixel.
enum { HALF_LIGHT = (LIGHT_WHITE + 1) / 2 };

// Error diffusion: each pixel's error spread to later neighbours by
// (dx, dy, weight / divisor).
struct Spread {
    int dx, dy, weight;
};

// Floyd and Steinberg's four neighbours, in sixteenths.
const Spread floyd_steinberg[] = {{1, 0, 7}, {-1, 1, 3}, {0, 1, 5}, {1, 1, 1}};
enum { FLOYD_STEINBERG_DIVISOR = 16 };
// Atkinson's six, an eighth each: three quarters of the error spread.
const Spread atkinson[] = {{1, 0, 1}, {2, 0, 1}, {-1, 1, 1}, {0, 1, 1}, {1, 1, 1}, {0, 2, 1}};
enum { ATKINSON_DIVISOR = 8 };

// Decides one pixel of error diffusion from its light and the error it
// was sent; *error is what it leaves.  Pure black and pure white are
// exact: they take their own bit and pass nothing on, so no error from a
// grey beside them puts a dot into a white page.
inline bool diffused_dark(uint8_t grey, int32_t light, int32_t sent, int32_t* error)
{
    if (grey == 0 || grey == 255) {
        *error = 0;
        return grey == 0;
    }
    const int32_t v = light + sent;
    const bool dark = v < HALF_LIGHT;
    *error = v - (dark ? 0 : LIGHT_WHITE);
    return dark;
}

void diffuse(const uint8_t* grey, const uint16_t* light, const Spread* spread, int n, int divisor, uint8_t* packed)
{
    // Three rows of errors with two columns of margin either side.
    enum { ROW = WIDTH + 4 };
    static int32_t errors[3][ROW];
    memset(errors, 0, sizeof errors);
    for (int y = 0; y < HEIGHT; ++y) {
        int32_t* now = errors[y % 3];
        for (int x = 0; x < WIDTH; ++x) {
            const uint8_t g = grey[y * WIDTH + x];
            int32_t e;
            if (diffused_dark(g, light[g], now[x + 2] / divisor, &e))
                set_pixel(packed, x, y, true);
            for (int k = 0; k < n; ++k)
                errors[(y + spread[k].dy) % 3][x + 2 + spread[k].dx] += e * spread[k].weight;
        }
        memset(now, 0, sizeof errors[0]);
    }
}

}  // namespace

bool is_two_colour(const GreyPicture& image)
{
    for (uint8_t v : image.pixels)
        if (v != 0 && v != 255)
            return false;
    return true;
}

void centre_on_panel(const GreyPicture& image, uint8_t* grey)
{
    memset(grey, 255, (size_t)WIDTH * HEIGHT);  // margins light
    const int x0 = (WIDTH - image.width) / 2, y0 = (HEIGHT - image.height) / 2;
    for (int y = 0; y < image.height; ++y)
        memcpy(grey + (size_t)(y0 + y) * WIDTH + x0, image.pixels.data() + (size_t)y * image.width,
               (size_t)image.width);
}

void scale_to_panel(const GreyPicture& image, ScaleMode mode, Tone tone, uint8_t* grey)
{
    const int w = image.width, h = image.height;
    if (w == WIDTH && h == HEIGHT) {
        memcpy(grey, image.pixels.data(), (size_t)WIDTH * HEIGHT);
        return;
    }
    memset(grey, 255, (size_t)WIDTH * HEIGHT);  // margins light
    if (mode == SCALE_STRETCH) {
        resample(image, 0, 0, w, h, 0, 0, WIDTH, HEIGHT, tone, grey);
    } else if (mode == SCALE_FIT) {
        // The side that hits the panel's edge first sets the scale.
        int ow = WIDTH, oh = HEIGHT;
        if ((int64_t)w * HEIGHT > (int64_t)h * WIDTH)
            oh = std::max(1, (int)(((int64_t)h * WIDTH + w / 2) / w));
        else
            ow = std::max(1, (int)(((int64_t)w * HEIGHT + h / 2) / h));
        resample(image, 0, 0, w, h, (WIDTH - ow) / 2, (HEIGHT - oh) / 2, ow, oh, tone, grey);
    } else {
        // The part of the picture with the panel's aspect, centred.
        int sw = w, sh = h;
        if ((int64_t)w * HEIGHT > (int64_t)h * WIDTH)
            sw = std::max(1, (int)(((int64_t)h * WIDTH + HEIGHT / 2) / HEIGHT));
        else
            sh = std::max(1, (int)(((int64_t)w * HEIGHT + WIDTH / 2) / WIDTH));
        resample(image, (w - sw) / 2, (h - sh) / 2, sw, sh, 0, 0, WIDTH, HEIGHT, tone, grey);
    }
}

namespace {

// A blue-noise threshold matrix by void and cluster (Ulichney, 1993):
// each rank goes to the pixel that leaves the pattern of the ranks so far
// most even, measured by a Gaussian energy on the torus, so the matrix
// tiles.  Its dots have no low frequencies (no Bayer crosshatch) and, as
// any matrix fixed to the panel, a pixel's output depends on its own grey
// alone: a moving picture flips pixels only where it changed.  Made once,
// deterministically, on first use (about 17 million steps).
enum { NOISE_SIDE = 64, NOISE_CELLS = NOISE_SIDE * NOISE_SIDE };

struct BlueNoise {
    uint16_t rank[NOISE_CELLS];

    BlueNoise()
    {
        static float kernel[NOISE_SIDE][NOISE_SIDE];
        const float sigma = 1.5f;
        for (int dy = 0; dy < NOISE_SIDE; ++dy)
            for (int dx = 0; dx < NOISE_SIDE; ++dx) {
                const int ty = std::min(dy, NOISE_SIDE - dy), tx = std::min(dx, NOISE_SIDE - dx);
                kernel[dy][dx] = std::exp(-(float)(tx * tx + ty * ty) / (2 * sigma * sigma));
            }
        static float energy[NOISE_CELLS];
        static bool on[NOISE_CELLS];
        memset(energy, 0, sizeof energy);
        memset(on, 0, sizeof on);
        const auto toggle = [&](int cell, bool set) {
            on[cell] = set;
            const int cy = cell / NOISE_SIDE, cx = cell % NOISE_SIDE;
            const float sign = set ? 1.0f : -1.0f;
            for (int y = 0; y < NOISE_SIDE; ++y)
                for (int x = 0; x < NOISE_SIDE; ++x)
                    energy[y * NOISE_SIDE + x] +=
                        sign * kernel[(y - cy + NOISE_SIDE) % NOISE_SIDE][(x - cx + NOISE_SIDE) % NOISE_SIDE];
        };
        // The tightest cluster (highest energy among set cells) or the
        // largest void (lowest among clear ones).
        const auto extreme = [&](bool of_set) {
            int best = -1;
            for (int i = 0; i < NOISE_CELLS; ++i)
                if (on[i] == of_set &&
                    (best < 0 || (of_set ? energy[i] > energy[best] : energy[i] < energy[best])))
                    best = i;
            return best;
        };
        // A tenth of the cells set at random (a fixed seed), then made even:
        // the tightest cluster moves to the largest void until it is the void.
        uint32_t seed = 12345;
        const int initial = NOISE_CELLS / 10;
        for (int placed = 0; placed < initial;) {
            seed = seed * 1664525u + 1013904223u;
            const int cell = (int)(seed >> 20) % NOISE_CELLS;
            if (!on[cell]) {
                toggle(cell, true);
                ++placed;
            }
        }
        for (int guard = 0; guard < NOISE_CELLS; ++guard) {
            const int cluster = extreme(true);
            toggle(cluster, false);
            const int gap = extreme(false);
            toggle(gap, true);
            if (gap == cluster)
                break;
        }
        static bool start[NOISE_CELLS];
        memcpy(start, on, sizeof on);
        static float start_energy[NOISE_CELLS];
        memcpy(start_energy, energy, sizeof energy);
        // Ranks below the initial pattern: its tightest clusters removed first get the highest.
        for (int r = initial - 1; r >= 0; --r) {
            const int cluster = extreme(true);
            toggle(cluster, false);
            rank[cluster] = (uint16_t)r;
        }
        // Ranks above: the largest void filled next, to the last cell.
        memcpy(on, start, sizeof on);
        memcpy(energy, start_energy, sizeof energy);
        for (int r = initial; r < NOISE_CELLS; ++r) {
            const int gap = extreme(false);
            toggle(gap, true);
            rank[gap] = (uint16_t)r;
        }
    }
};

// The matrix, made on first use and shared by every dither that reads it.
const BlueNoise& blue_noise()
{
    static const BlueNoise noise;
    return noise;
}

// The light below which the matrix's cell at (x, y) is dark: ranks
// 0..4095 spread evenly over white's light, each at its middle, so pure
// black is dark and pure white lit in every cell.
inline int32_t noise_threshold(const BlueNoise& noise, int x, int y)
{
    const int r = noise.rank[(y % NOISE_SIDE) * NOISE_SIDE + x % NOISE_SIDE];
    return (2 * r + 1) * (LIGHT_WHITE + 1) / (2 * NOISE_CELLS);
}

// Bayer's 8x8 matrix, its cell b dark below the light (b + 1/2) / 64.
const uint8_t bayer[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21},
};

inline int32_t bayer_threshold(int x, int y) { return (2 * bayer[y % 8][x % 8] + 1) * (LIGHT_WHITE + 1) / 128; }

}  // namespace

void dither_to_panel(const uint8_t* grey, Dither dither, Tone tone, brell_picture* picture)
{
    uint8_t* const packed = &picture->rows[0][0];
    memset(packed, 0, sizeof *picture);
    const uint16_t* light = light_of_grey(tone);
    switch (dither) {
    case DITHER_THRESHOLD:
        for (int y = 0; y < HEIGHT; ++y)
            for (int x = 0; x < WIDTH; ++x)
                if (light[grey[y * WIDTH + x]] < HALF_LIGHT)
                    set_pixel(packed, x, y, true);
        break;
    case DITHER_FLOYD_STEINBERG:
        diffuse(grey, light, floyd_steinberg, 4, FLOYD_STEINBERG_DIVISOR, packed);
        break;
    case DITHER_ATKINSON:
        diffuse(grey, light, atkinson, 6, ATKINSON_DIVISOR, packed);
        break;
    case DITHER_BLUE_NOISE: {
        const BlueNoise& noise = blue_noise();
        for (int y = 0; y < HEIGHT; ++y)
            for (int x = 0; x < WIDTH; ++x)
                if (light[grey[y * WIDTH + x]] < noise_threshold(noise, x, y))
                    set_pixel(packed, x, y, true);
        break;
    }
    case DITHER_ORDERED:
        for (int y = 0; y < HEIGHT; ++y)
            for (int x = 0; x < WIDTH; ++x)
                if (light[grey[y * WIDTH + x]] < bayer_threshold(x, y))
                    set_pixel(packed, x, y, true);
        break;
    }
}

void dither_held(const uint8_t* grey, Tone tone, HeldNoise* state, int hold, brell_picture* picture)
{
    const BlueNoise& noise = blue_noise();
    const uint16_t* light = light_of_grey(tone);
    uint8_t* const packed = &picture->rows[0][0];
    for (int y = 0; y < HEIGHT; ++y)
        for (int x = 0; x < WIDTH; ++x) {
            const int i = y * WIDTH + x;
            const uint8_t g = grey[i];
            // Held only while the grey stays near the one its bit was
            // decided from: then the bit is still right for it.  Pure
            // black and white are right one way only.
            state->decided[i] = 0;
            if (state->valid && g != 0 && g != 255 && abs(g - state->made_from[i]) < hold)
                continue;
            set_pixel(packed, x, y, light[g] < noise_threshold(noise, x, y));
            state->made_from[i] = g;
            state->decided[i] = 1;
        }
    state->valid = true;
}

void diffuse_held(const uint8_t* grey, Tone tone, HeldDiffusion* state, int hold, brell_picture* picture)
{
    enum { ROW = WIDTH + 4 };
    static int32_t errors[3][ROW];
    memset(errors, 0, sizeof errors);
    const uint16_t* light = light_of_grey(tone);
    uint8_t* const packed = &picture->rows[0][0];
    // A frame that changes more than a tenth of its pixels (a pan, a cut)
    // is diffused whole: pixels held among so many changed ones keep
    // errors their new neighbours no longer match, and the picture smears
    // (bench/motion_bench.cpp: twice the error on a slow pan).
    if (state->valid) {
        int changed = 0;
        for (int i = 0; i < WIDTH * HEIGHT; ++i)
            changed += abs(grey[i] - state->made_from[i]) >= hold;
        if (changed > WIDTH * HEIGHT / 10)
            state->valid = false;
    }
    for (int y = 0; y < HEIGHT; ++y) {
        int32_t* now = errors[y % 3];
        for (int x = 0; x < WIDTH; ++x) {
            const int i = y * WIDTH + x;
            const uint8_t g = grey[i];
            int32_t e;
            if (state->valid && g != 0 && g != 255 && abs(g - state->made_from[i]) < hold) {
                // Still here: the pixel and what it spread stay as they
                // were.  What a change upstream sends into it is dropped:
                // passed on, it would move pixels all the way down.
                e = state->spread[i];
            } else {
                set_pixel(packed, x, y, diffused_dark(g, light[g], now[x + 2] / FLOYD_STEINBERG_DIVISOR, &e));
                state->made_from[i] = g;
                state->spread[i] = e;
            }
            for (const Spread& k : floyd_steinberg)
                errors[(y + k.dy) % 3][x + 2 + k.dx] += e * k.weight;
        }
        memset(now, 0, sizeof errors[0]);
    }
    state->valid = true;
}

bool dither_by_name(const char* name, Dither* dither)
{
    static const struct {
        const char* name;
        Dither dither;
    } names[] = {
        {"threshold", DITHER_THRESHOLD},
        {"floyd-steinberg", DITHER_FLOYD_STEINBERG},
        {"atkinson", DITHER_ATKINSON},
        {"ordered", DITHER_ORDERED},
        {"blue-noise", DITHER_BLUE_NOISE},
    };
    for (const auto& n : names) {
        if (strcmp(name, n.name) == 0) {
            *dither = n.dither;
            return true;
        }
    }
    return false;
}

void orient_picture(GreyPicture* image, int quarter_turns, Flip flip)
{
    quarter_turns &= 3;
    if (quarter_turns == 0 && flip == FLIP_NONE)
        return;
    const int w = image->width, h = image->height;
    const bool sideways = quarter_turns % 2 == 1;
    const int out_w = sideways ? h : w, out_h = sideways ? w : h;
    std::vector<uint8_t> out((size_t)w * (size_t)h);
    for (int y = 0; y < out_h; ++y)
        for (int x = 0; x < out_w; ++x) {
            // Mirrored in the output, then traced back through the turn.
            const int mx = flip == FLIP_H ? out_w - 1 - x : x, my = flip == FLIP_V ? out_h - 1 - y : y;
            int sx, sy;
            switch (quarter_turns) {
            case 1: sx = my; sy = h - 1 - mx; break;          // clockwise: the left column becomes the top row
            case 2: sx = w - 1 - mx; sy = h - 1 - my; break;
            case 3: sx = w - 1 - my; sy = mx; break;
            default: sx = mx; sy = my; break;
            }
            out[(size_t)y * (size_t)out_w + (size_t)x] = image->pixels[(size_t)sy * (size_t)w + (size_t)sx];
        }
    image->width = out_w;
    image->height = out_h;
    image->pixels.swap(out);
}
