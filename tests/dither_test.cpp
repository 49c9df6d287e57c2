// The dithers for what moves: with a matrix a pixel's output depends on
// its own grey only, and held diffusion keeps what stands still, so a
// picture still but for one rectangle flips no pixel outside it; plain
// error diffusion, for contrast, carries the change along and down.
#include <string.h>

#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "picture.h"

namespace {

enum { W = 640, H = 480 };

bool dark(const brell_picture& p, int x, int y) { return p.rows[y][x >> 3] >> (7 - (x & 7)) & 1; }

struct Flips {
    int inside = 0, outside = 0;
};

// A photo-like grey picture, and the same with the rectangle
// [200, 264) x [150, 198) changed; the flips of the two dithered pictures
// (by the dither named, or by held Floyd-Steinberg, one frame after the other).
Flips flips_of(Dither dither, bool held = false)
{
    std::mt19937 rng(5);
    std::vector<uint8_t> before((size_t)W * H), after;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            before[(size_t)y * W + x] = (uint8_t)((x * 255 / W + y * 128 / H + (int)(rng() % 24)) % 256);
    after = before;
    for (int y = 150; y < 198; ++y)
        for (int x = 200; x < 264; ++x)
            after[(size_t)y * W + x] = (uint8_t)(255 - after[(size_t)y * W + x]);
    brell_picture a, b;
    if (held) {
        static HeldDiffusion state;
        state.valid = false;
        diffuse_held(before.data(), &state, 3, &a);
        b = a;
        diffuse_held(after.data(), &state, 3, &b);
    } else {
        dither_to_panel(before.data(), dither, &a);
        dither_to_panel(after.data(), dither, &b);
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
    const Flips held = flips_of(DITHER_FLOYD_STEINBERG, true);
    EXPECT_GT(held.inside, 200);
    EXPECT_EQ(held.outside, 0) << "held diffusion keeps what stands still";
}

// Held Floyd-Steinberg is plain Floyd-Steinberg on its first frame and on
// a frame that changes more than a tenth of the panel (a cut, a pan).
TEST(MovingDither, HeldDiffusionIsPlainOnAFirstFrameAndACut)
{
    std::vector<uint8_t> first((size_t)W * H), cut((size_t)W * H);
    for (size_t i = 0; i < first.size(); ++i) {
        first[i] = (uint8_t)((i % W) * 255 / W);
        cut[i] = (uint8_t)(i / W * 255 / H);
    }
    static HeldDiffusion state;
    state.valid = false;
    brell_picture plain, held;
    memset(&held, 0x5a, sizeof held);
    for (const std::vector<uint8_t>* grey : {&first, &cut}) {
        dither_to_panel(grey->data(), DITHER_FLOYD_STEINBERG, &plain);
        diffuse_held(grey->data(), &state, 3, &held);
        EXPECT_EQ(memcmp(&held, &plain, sizeof plain), 0);
    }
}

// Blue noise renders a flat grey as its share of dark pixels, within a
// pixel in a few hundred, at every level: the matrix holds every rank once.
TEST(MovingDither, BlueNoiseKeepsEveryGreyLevel)
{
    for (int level : {0, 1, 32, 64, 127, 128, 200, 254, 255}) {
        SCOPED_TRACE(level);
        std::vector<uint8_t> grey((size_t)W * H, (uint8_t)level);
        brell_picture p;
        dither_to_panel(grey.data(), DITHER_BLUE_NOISE, &p);
        int dark_pixels = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                dark_pixels += dark(p, x, y);
        EXPECT_NEAR((double)dark_pixels / (W * H), 1.0 - level / 255.0, 0.004);
    }
}

// Held blue noise keeps a pixel whose grey lies within `hold` levels of its
// threshold: a source that wanders by less (a film's noise, a slow pan's
// rounding) flips nothing, where plain blue noise flips pixels everywhere.
TEST(MovingDither, HeldBlueNoiseIgnoresWhatStaysWithinItsHold)
{
    enum { HOLD = 3 };
    std::mt19937 rng(7);
    std::vector<uint8_t> before((size_t)W * H), after((size_t)W * H);
    for (size_t i = 0; i < before.size(); ++i) {
        before[i] = (uint8_t)(8 + (i % W) * 239 / W);
        after[i] = (uint8_t)(before[i] + (int)(rng() % (2 * HOLD - 1)) - (HOLD - 1));
    }
    brell_picture shown, plain, held;
    dither_to_panel(before.data(), DITHER_BLUE_NOISE, &shown);
    dither_to_panel(after.data(), DITHER_BLUE_NOISE, &plain);
    dither_held(after.data(), &shown, HOLD, &held);
    int plain_flips = 0, held_flips = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            plain_flips += dark(plain, x, y) != dark(shown, x, y);
            held_flips += dark(held, x, y) != dark(shown, x, y);
        }
    EXPECT_GT(plain_flips, 1000);
    EXPECT_EQ(held_flips, 0);
}

// Held against its own plain picture, a grey gives that picture; held
// against anything else, it differs only near thresholds (6 levels of 256),
// and in place it gives what it gives into a picture of its own.
TEST(MovingDither, HeldBlueNoiseSettlesOnThePlainPicture)
{
    std::vector<uint8_t> grey((size_t)W * H);
    for (size_t i = 0; i < grey.size(); ++i)
        grey[i] = (uint8_t)((i % W) * 255 / W);
    brell_picture plain, held, all_dark;
    dither_to_panel(grey.data(), DITHER_BLUE_NOISE, &plain);
    dither_held(grey.data(), &plain, 3, &held);
    EXPECT_EQ(memcmp(&held, &plain, sizeof plain), 0);

    memset(&all_dark, 0xff, sizeof all_dark);
    dither_held(grey.data(), &all_dark, 3, &held);
    int differ = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            differ += dark(held, x, y) != dark(plain, x, y);
    EXPECT_GT(differ, 0);
    EXPECT_LT(differ, W * H * 7 / 256);

    dither_held(grey.data(), &all_dark, 3, &all_dark);
    EXPECT_EQ(memcmp(&all_dark, &held, sizeof held), 0);
}

}  // namespace
