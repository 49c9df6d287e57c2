// The dithers, each against what it must give: a grey's share of lit
// pixels is its light; the diffusions and the matrices against plainly
// written references here (their own weights and thresholds, not the
// code's); pure black and white solid; what moves held where it stands
// still and nowhere else; the still picture's search lowering the error
// the eye sees and stopping at its bounds.
#include <math.h>
#include <string.h>

#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "convert.h"
#include "decode.h"
#include "picture.h"
#include "refine.h"
#include "tone.h"

namespace {

enum { W = 640, H = 480 };

bool dark(const brell_picture& p, int x, int y) { return p.rows[y][x >> 3] >> (7 - (x & 7)) & 1; }

using Grey = std::vector<uint8_t>;

// The sRGB curve's light, written out here (IEC 61966-2-1).
double srgb_to_linear(int v)
{
    const double c = v / 255.0;
    return c <= 0.04045 ? c / 12.92 : pow((c + 0.055) / 1.055, 2.4);
}

// Patches of flat greys across the top, a ramp below.
Grey patches_and_ramp()
{
    static const int levels[] = {0, 1, 16, 32, 64, 100, 128, 160, 192, 230, 254, 255};
    Grey g((size_t)W * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            g[(size_t)y * W + x] = y < 240 ? (uint8_t)levels[x * 12 / W] : (uint8_t)(x * 255 / (W - 1));
    return g;
}

// The lit share of the pixels [x0, x1) x [y0, y1).
double lit_share(const brell_picture& p, int x0, int x1, int y0, int y1)
{
    int lit = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            lit += !dark(p, x, y);
    return (double)lit / ((x1 - x0) * (y1 - y0));
}

TEST(Tone, TheCurveAndTheGreyOfAColour)
{
    const uint16_t* light = light_of_grey(TONE_LIGHT);
    for (int v = 0; v < 256; ++v) {
        SCOPED_TRACE(v);
        EXPECT_NEAR(light[v], srgb_to_linear(v) * 65535, 0.5);
        EXPECT_EQ(grey_of_light(light[v], TONE_LIGHT), v) << "light and back";
        EXPECT_EQ(light_of_grey(TONE_SRGB)[v], v * 257);
        EXPECT_EQ(grey_of((uint32_t)v, (uint32_t)v, (uint32_t)v), v) << "a grey is its own grey";
    }
    // The luminance of linear sRGB, coded by the curve.
    const struct {
        uint8_t r, g, b;
    } colours[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}, {30, 144, 255}, {128, 64, 32}};
    for (const auto& c : colours) {
        const double y = 0.2126 * srgb_to_linear(c.r) + 0.7152 * srgb_to_linear(c.g) + 0.0722 * srgb_to_linear(c.b);
        const double coded = (y <= 0.0031308 ? 12.92 * y : 1.055 * pow(y, 1 / 2.4) - 0.055) * 255;
        EXPECT_NEAR(grey_of(c.r, c.g, c.b), coded, 0.51) << (int)c.r << "," << (int)c.g << "," << (int)c.b;
    }
    EXPECT_EQ(grey_of(255, 0, 0), 127);
}

// Each patch lit at its light (with TONE_SRGB: at its code value); pure
// black and white solid.  Atkinson spreads three quarters of each error
// and so gives up tone in the shadows and highlights by design: it is left
// out.
TEST(Dither, AGreyIsLitAtItsLight)
{
    static const int levels[] = {0, 1, 16, 32, 64, 100, 128, 160, 192, 230, 254, 255};
    const Grey g = patches_and_ramp();
    for (const Tone tone : {TONE_LIGHT, TONE_SRGB})
        for (const Dither d : {DITHER_FLOYD_STEINBERG, DITHER_ORDERED, DITHER_BLUE_NOISE}) {
            SCOPED_TRACE(testing::Message() << "dither " << d << " tone " << tone);
            brell_picture p;
            dither_to_panel(g.data(), d, tone, &p);
            for (int i = 0; i < 12; ++i) {
                const double want = tone == TONE_LIGHT ? srgb_to_linear(levels[i]) : levels[i] / 255.0;
                // Inside the patch, clear of its neighbours' diffused error.
                const double got = lit_share(p, i * W / 12 + 4, (i + 1) * W / 12 - 4, 8, 232);
                EXPECT_NEAR(got, want, levels[i] == 0 || levels[i] == 255 ? 0.0 : 0.03) << "grey " << levels[i];
            }
        }
}

// A picture of pure black and white is the same bits in either tone and in
// every dither: itself.
TEST(Dither, BlackAndWhiteAreExact)
{
    Grey g((size_t)W * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            g[(size_t)y * W + x] = ((x / 3 + y / 5) % 2 || (x * x + y * y) % 7 == 0) ? 255 : 0;
    for (const Tone tone : {TONE_LIGHT, TONE_SRGB})
        for (const Dither d : {DITHER_THRESHOLD, DITHER_FLOYD_STEINBERG, DITHER_ATKINSON, DITHER_ORDERED,
                               DITHER_BLUE_NOISE}) {
            brell_picture p;
            dither_to_panel(g.data(), d, tone, &p);
            int wrong = 0;
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x)
                    wrong += dark(p, x, y) != (g[(size_t)y * W + x] == 0);
            EXPECT_EQ(wrong, 0) << "dither " << d << " tone " << tone;
        }
}

// Error diffusion as its authors give it, written plainly: the whole
// picture's errors in one array, the weights listed here.
brell_picture diffused_by_hand(const Grey& g, Tone tone, bool atkinson)
{
    struct Weight {
        int dx, dy, w;
    };
    const std::vector<Weight> fs = {{1, 0, 7}, {-1, 1, 3}, {0, 1, 5}, {1, 1, 1}};
    const std::vector<Weight> at = {{1, 0, 1}, {2, 0, 1}, {-1, 1, 1}, {0, 1, 1}, {1, 1, 1}, {0, 2, 1}};
    const std::vector<Weight>& weights = atkinson ? at : fs;
    const int divisor = atkinson ? 8 : 16;
    std::vector<long> sent((size_t)(W + 4) * (H + 2), 0);
    brell_picture p;
    memset(&p, 0, sizeof p);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const int v = g[(size_t)y * W + x];
            long error = 0;
            bool is_dark = v == 0;
            if (v != 0 && v != 255) {  // pure black and white take their own bit and pass nothing on
                const long light = tone == TONE_LIGHT ? lround(srgb_to_linear(v) * 65535) : v * 257;
                const long value = light + sent[(size_t)y * (W + 4) + x + 2] / divisor;
                is_dark = value < 32768;
                error = value - (is_dark ? 0 : 65535);
            }
            if (is_dark)
                p.rows[y][x / 8] |= (uint8_t)(0x80 >> (x % 8));
            for (const Weight& k : weights)
                if (y + k.dy < H)
                    sent[(size_t)(y + k.dy) * (W + 4) + x + 2 + k.dx] += error * k.w;
        }
    return p;
}

// Bayer's matrix by its recursion, M(2n) = [4M + 0, 4M + 2; 4M + 3, 4M + 1]:
// the lowest bits of (x, y) give the highest base-4 digit.
int bayer_by_recursion(int x, int y)
{
    int value = 0;
    for (int bit = 0; bit < 3; ++bit) {
        const int xb = (x >> bit) & 1, yb = (y >> bit) & 1;
        value += ((xb ^ yb) << 1 | yb) << (2 * (2 - bit));
    }
    return value;
}

TEST(Dither, AgainstReferencesWrittenHere)
{
    const Grey g = patches_and_ramp();
    for (const Tone tone : {TONE_LIGHT, TONE_SRGB}) {
        SCOPED_TRACE(tone);
        for (const bool atkinson : {false, true}) {
            brell_picture made, want = diffused_by_hand(g, tone, atkinson);
            dither_to_panel(g.data(), atkinson ? DITHER_ATKINSON : DITHER_FLOYD_STEINBERG, tone, &made);
            EXPECT_EQ(memcmp(&made, &want, sizeof want), 0) << (atkinson ? "Atkinson" : "Floyd-Steinberg");
        }
        brell_picture ordered;
        dither_to_panel(g.data(), DITHER_ORDERED, tone, &ordered);
        int wrong = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const int v = g[(size_t)y * W + x];
                const double light = tone == TONE_LIGHT ? srgb_to_linear(v) : v / 255.0;
                wrong += dark(ordered, x, y) != (light < (bayer_by_recursion(x % 8, y % 8) + 0.5) / 64);
            }
        EXPECT_EQ(wrong, 0) << "ordered";
    }
    // Blue noise: in each 64x64 tile a flat grey darkens the cells whose
    // rank's threshold, (rank + 1/2) / 4096 of white's light, lies above
    // its light; the ranks are 0..4095 once each, so the count is exact.
    for (int v : {1, 16, 64, 128, 200, 254}) {
        Grey flat((size_t)W * H, (uint8_t)v);
        brell_picture p;
        dither_to_panel(flat.data(), DITHER_BLUE_NOISE, TONE_LIGHT, &p);
        const long light = light_of_grey(TONE_LIGHT)[v];
        int want = 0;
        for (int r = 0; r < 4096; ++r)
            want += light < (2 * r + 1) * 65536 / 8192;
        int got = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                got += dark(p, x, y);
        EXPECT_EQ(got, want) << "grey " << v;
    }
}

TEST(Dither, BayerByRecursionIsBayers)
{
    // The classic 2x2 and a corner of the 8x8.
    EXPECT_EQ(bayer_by_recursion(0, 0), 0);
    EXPECT_EQ(bayer_by_recursion(1, 0), 32);
    EXPECT_EQ(bayer_by_recursion(0, 1), 48);
    EXPECT_EQ(bayer_by_recursion(1, 1), 16);
    EXPECT_EQ(bayer_by_recursion(2, 0), 8);
    EXPECT_EQ(bayer_by_recursion(7, 7), 21);
}

struct Flips {
    int inside = 0, outside = 0;
};

// A photo-like grey picture, and the same with the rectangle
// [200, 264) x [150, 198) changed; the flips of the two dithered pictures
// (plain, or held from one frame to the next).
Flips flips_of(Dither dither, bool held = false)
{
    std::mt19937 rng(5);
    Grey before((size_t)W * H), after;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            before[(size_t)y * W + x] = (uint8_t)((x * 255 / W + y * 128 / H + (int)(rng() % 24)) % 256);
    after = before;
    for (int y = 150; y < 198; ++y)
        for (int x = 200; x < 264; ++x)
            after[(size_t)y * W + x] = (uint8_t)(255 - after[(size_t)y * W + x]);
    brell_picture a, b;
    if (held && dither == DITHER_FLOYD_STEINBERG) {
        static HeldDiffusion state;
        state.valid = false;
        diffuse_held(before.data(), TONE_LIGHT, &state, 3, &a);
        b = a;
        diffuse_held(after.data(), TONE_LIGHT, &state, 3, &b);
    } else if (held) {
        static HeldNoise state;
        state.valid = false;
        dither_held(before.data(), TONE_LIGHT, &state, 3, &a);
        b = a;
        dither_held(after.data(), TONE_LIGHT, &state, 3, &b);
    } else {
        dither_to_panel(before.data(), dither, TONE_LIGHT, &a);
        dither_to_panel(after.data(), dither, TONE_LIGHT, &b);
    }
    Flips f;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (dark(a, x, y) != dark(b, x, y))
                ++(x >= 200 && x < 264 && y >= 150 && y < 198 ? f.inside : f.outside);
    return f;
}

TEST(MovingDither, AChangeFlipsPixelsOnlyWhereItIs)
{
    for (const Dither d : {DITHER_BLUE_NOISE, DITHER_ORDERED}) {
        SCOPED_TRACE((int)d);
        const Flips f = flips_of(d);
        EXPECT_GT(f.inside, 200) << "the change itself shows";
        EXPECT_EQ(f.outside, 0);
    }
    EXPECT_GT(flips_of(DITHER_FLOYD_STEINBERG).outside, 1000) << "error diffusion should spread the change";
    for (const Dither d : {DITHER_FLOYD_STEINBERG, DITHER_BLUE_NOISE}) {
        const Flips held = flips_of(d, true);
        EXPECT_GT(held.inside, 200);
        EXPECT_EQ(held.outside, 0) << "held dither " << d << " keeps what stands still";
    }
}

// The held dithers are the plain ones on a first frame, and held
// Floyd-Steinberg also on a frame that changes more than a tenth of the
// panel (a cut, a pan).
TEST(MovingDither, HeldIsPlainOnAFirstFrameAndACut)
{
    Grey first((size_t)W * H), cut((size_t)W * H);
    for (size_t i = 0; i < first.size(); ++i) {
        first[i] = (uint8_t)((i % W) * 255 / W);
        cut[i] = (uint8_t)(i / W * 255 / H);
    }
    static HeldDiffusion diffusion;
    diffusion.valid = false;
    brell_picture plain, held;
    memset(&held, 0x5a, sizeof held);
    for (const Grey* grey : {&first, &cut}) {
        dither_to_panel(grey->data(), DITHER_FLOYD_STEINBERG, TONE_LIGHT, &plain);
        diffuse_held(grey->data(), TONE_LIGHT, &diffusion, 3, &held);
        EXPECT_EQ(memcmp(&held, &plain, sizeof plain), 0);
    }
    static HeldNoise noise;
    noise.valid = false;
    memset(&held, 0x5a, sizeof held);
    dither_to_panel(first.data(), DITHER_BLUE_NOISE, TONE_LIGHT, &plain);
    dither_held(first.data(), TONE_LIGHT, &noise, 3, &held);
    EXPECT_EQ(memcmp(&held, &plain, sizeof plain), 0);
}

// A source that wanders by less than the hold (a film's noise, a slow
// pan's rounding) flips nothing, where plain blue noise flips pixels
// everywhere; a grey that moves on is decided again.
TEST(MovingDither, HeldBlueNoiseIgnoresWhatStaysWithinItsHold)
{
    enum { HOLD = 3 };
    std::mt19937 rng(7);
    Grey before((size_t)W * H), after((size_t)W * H);
    for (size_t i = 0; i < before.size(); ++i) {
        before[i] = (uint8_t)(8 + (i % W) * 239 / W);
        after[i] = (uint8_t)(before[i] + (int)(rng() % (2 * HOLD - 1)) - (HOLD - 1));
    }
    static HeldNoise state;
    state.valid = false;
    brell_picture shown, plain;
    dither_held(before.data(), TONE_LIGHT, &state, HOLD, &shown);
    dither_to_panel(after.data(), DITHER_BLUE_NOISE, TONE_LIGHT, &plain);
    brell_picture held = shown;
    dither_held(after.data(), TONE_LIGHT, &state, HOLD, &held);
    int plain_flips = 0, held_flips = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            plain_flips += dark(plain, x, y) != dark(shown, x, y);
            held_flips += dark(held, x, y) != dark(shown, x, y);
        }
    EXPECT_GT(plain_flips, 1000);
    EXPECT_EQ(held_flips, 0);
}

// A dark disc moving over white, frame after frame: held blue noise leaves
// no dark pixel behind it, and the disc is solid.
TEST(MovingDither, ADiscOverWhiteLeavesNoTrail)
{
    static HeldNoise state;
    state.valid = false;
    brell_picture p;
    for (int frame = 0; frame < 12; ++frame) {
        const int cx = 100 + 37 * frame, cy = 240;
        Grey g((size_t)W * H, 255);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                // An edge of a few grey levels, as a scaler leaves it.
                const double r = sqrt((double)(x - cx) * (x - cx) + (double)(y - cy) * (y - cy));
                g[(size_t)y * W + x] = r < 40 ? 0 : r < 43 ? (uint8_t)((r - 40) * 85) : 255;
            }
        dither_held(g.data(), TONE_LIGHT, &state, 3, &p);
        int stray = 0, holes = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                stray += g[(size_t)y * W + x] == 255 && dark(p, x, y);
                holes += g[(size_t)y * W + x] == 0 && !dark(p, x, y);
            }
        EXPECT_EQ(stray, 0) << "frame " << frame;
        EXPECT_EQ(holes, 0) << "frame " << frame;
    }
}

// The eye's error, written here: |G * (panel - grey)|^2 in light over the
// plane (outside the panel, no error), G a Gaussian of sigma 1.5.
double seen_error(const brell_picture& p, const Grey& g)
{
    enum { R = 6, PW = W + 2 * R, PH = H + 2 * R };
    double k[2 * R + 1], sum = 0;
    for (int i = -R; i <= R; ++i)
        sum += k[i + R] = exp(-i * i / (2 * 1.5 * 1.5));
    std::vector<double> e((size_t)PW * PH, 0), across((size_t)PW * PH, 0);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            e[(size_t)(y + R) * PW + x + R] = (dark(p, x, y) ? 0 : 1) - srgb_to_linear(g[(size_t)y * W + x]);
    for (int y = 0; y < PH; ++y)
        for (int x = R; x < PW - R; ++x)
            for (int i = -R; i <= R; ++i)
                across[(size_t)y * PW + x] += k[i + R] / sum * e[(size_t)y * PW + x + i];
    double total = 0;
    for (int y = R; y < PH - R; ++y)
        for (int x = 0; x < PW; ++x) {
            double v = 0;
            for (int i = -R; i <= R; ++i)
                v += k[i + R] / sum * across[(size_t)(y + i) * PW + x];
            total += v * v;
        }
    return total;
}

TEST(Refine, LowersTheErrorTheEyeSeesAndStopsAtItsBounds)
{
    std::mt19937 rng(3);
    Grey photo((size_t)W * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            photo[(size_t)y * W + x] = (uint8_t)std::min(255, std::max(0, (int)(128 + 100 * sin(x / 37.0) * cos(y / 23.0)) +
                                                                             (int)(rng() % 9) - 4));
    for (const Grey* g : {&photo}) {
        brell_picture start;
        dither_to_panel(g->data(), DITHER_FLOYD_STEINBERG, TONE_LIGHT, &start);
        const double before = seen_error(start, *g);
        brell_picture one = start, three = start;
        const RefineReport r1 = refine_in_light(g->data(), TONE_LIGHT, 1, 0, &one);
        const RefineReport r3 = refine_in_light(g->data(), TONE_LIGHT, 3, 0, &three);
        EXPECT_EQ(r1.passes, 1);
        EXPECT_EQ(r3.passes, 3);
        EXPECT_GT(r1.changes, 1000u);
        EXPECT_GT(r3.changes, r1.changes);
        const double after_one = seen_error(one, *g), after_three = seen_error(three, *g);
        EXPECT_LT(after_one, before * 0.95);
        EXPECT_LE(after_three, after_one);
        // A bound of time stops it within its first pass.
        brell_picture hurried = start;
        const RefineReport rt = refine_in_light(g->data(), TONE_LIGHT, 3, 1e-9, &hurried);
        EXPECT_EQ(rt.passes, 1);
        EXPECT_LT(rt.changes, r1.changes);
        EXPECT_LE(seen_error(hurried, *g), before);
    }
    // Pure black and white are at the floor already: nothing to change.
    Grey bw((size_t)W * H);
    for (size_t i = 0; i < bw.size(); ++i)
        bw[i] = (i / 7 + i / W) % 2 ? 255 : 0;
    brell_picture p;
    dither_to_panel(bw.data(), DITHER_THRESHOLD, TONE_LIGHT, &p);
    const RefineReport r = refine_in_light(bw.data(), TONE_LIGHT, 5, 0, &p);
    EXPECT_EQ(r.changes, 0u);
    EXPECT_TRUE(r.converged);
}

}  // namespace
