// Sine table, rotation matrix and the projected 3-D edges.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "draw.h"
#include "protocol.h"
#include "recording_link.h"

namespace {

// The table rule computed here, in floating point, not read from the table:
// 128 * sin (or cos) of k/64 turn, truncated toward zero, limited to +-127.
int32_t reference_entry(int i)
{
    const double a = 2.0 * M_PI * (i % 64) / 64.0;
    const double v = 128.0 * (i < 64 ? sin(a) : cos(a));
    return std::clamp((int32_t)trunc(v), -127, 127);
}

TEST(SineTable, TellingEntries)
{
    const struct {
        int index;
        int8_t stored;
    } cases[] = {
        {0, 0},    {1, 12},   {4, 48},   {9, 98},   {15, 127}, {16, 127}, {17, 127},
        {33, -12}, {48, -127}, {64, 127}, {80, 0},  {96, -127},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SINE_TABLE[c.index], c.stored) << "entry " << c.index;
}

TEST(SineTable, EveryEntryFollowsTheRule)
{
    for (int i = 0; i < SINE_TABLE_SIZE; ++i)
        EXPECT_EQ(SINE_TABLE[i], reference_entry(i)) << "entry " << i;
    // The cosine half is the sine half a quarter turn on.
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(SINE_TABLE[64 + i], SINE_TABLE[(i + 16) % 64]) << "cosine " << i;
}

using Matrix = std::vector<int32_t>;  // nine elements, row-major

Matrix current_matrix() { return Matrix(&rotation_matrix[0][0], &rotation_matrix[0][0] + 9); }

// The nine formulas again, from reference_entry, each term truncated on
// its own.  C++ '/' truncates toward zero, which is the rule.
Matrix reference_matrix(int ax, int ay, int az)
{
    const int32_t sx = reference_entry(ax), cx = reference_entry(64 + ax);
    const int32_t sy = reference_entry(ay), cy = reference_entry(64 + ay);
    const int32_t sz = reference_entry(az), cz = reference_entry(64 + az);
    const int32_t sxsy = (sx * sy) / 256, cxsy = (cx * sy) / 256;
    return {
        (cy * cz) / 64,
        (cx * sz) / 64 + (sxsy * cz) / 32,
        (sx * sz) / 64 - (cxsy * cz) / 32,
        (-cy * sz) / 64,
        (cx * cz) / 64 - (sxsy * sz) / 32,
        (sx * cz) / 64 + (cxsy * sz) / 32,
        2 * sy,
        (-sx * cy) / 64,
        (cx * cy) / 64,
    };
}

TEST(SetRotation, KnownMatrices)
{
    const struct {
        uint8_t ax, ay, az;
        Matrix want;
    } cases[] = {
        {0, 0, 0, {252, 0, 0, 0, 252, 0, 0, 0, 252}},
        // (127*127)/256 = 63 first, then (63*127)/32 = 250.
        {0, 16, 0, {0, 0, -250, 0, 252, 0, 254, 0, 0}},
        {0, 0, 16, {0, 252, 0, -252, 0, 0, 0, 0, 252}},
    };
    for (const auto& c : cases) {
        set_rotation(c.ax, c.ay, c.az);
        EXPECT_EQ(current_matrix(), c.want) << "angles " << (int)c.ax << " " << (int)c.ay << " " << (int)c.az;
    }
}

TEST(SetRotation, MixedAnglesMatchTheFormulas)
{
    // Negative sines and cosines in every combination, so a floor division
    // or a shift in place of truncation shows.
    const uint8_t cases[][3] = {
        {5, 9, 33}, {63, 1, 47}, {20, 40, 60}, {13, 0, 7}, {33, 33, 33}, {48, 17, 31}, {1, 62, 39},
        {1, 3, 3},  // every sum and difference here truncates differently when combined first
    };
    for (const auto& c : cases) {
        set_rotation(c[0], c[1], c[2]);
        EXPECT_EQ(current_matrix(), reference_matrix(c[0], c[1], c[2]))
            << "angles " << (int)c[0] << " " << (int)c[1] << " " << (int)c[2];
    }
    // Every element stays within -254..254 over all angles of one axis pair.
    for (int a = 0; a < 64; ++a)
        for (int b = 0; b < 64; ++b) {
            set_rotation((uint8_t)a, (uint8_t)b, (uint8_t)((a + b) % 64));
            for (int32_t m : current_matrix())
                ASSERT_LE(std::abs(m), 254) << a << " " << b;
        }
}

TEST(SetRotation, LargeIndicesDropWholeTurns)
{
    const uint8_t cases[][3] = {{64, 0, 0}, {0, 80, 0}, {0, 0, 127}, {128, 200, 255}, {255, 255, 255}};
    for (const auto& c : cases) {
        set_rotation(c[0], c[1], c[2]);
        EXPECT_EQ(current_matrix(), reference_matrix(c[0] % 64, c[1] % 64, c[2] % 64))
            << "angles " << (int)c[0] << " " << (int)c[1] << " " << (int)c[2];
    }
}

struct Pixel {
    int32_t x, y;
};

std::vector<Pixel> set_pixels()
{
    std::vector<Pixel> out;
    for (int32_t i = 0; i < PANEL_WIDTH * PANEL_HEIGHT; ++i)
        if (frame_store[i])
            out.push_back({i % PANEL_WIDTH, i / PANEL_WIDTH});
    return out;
}

std::vector<Pixel> row_run(int32_t y, int32_t x_from, int32_t x_to)
{
    std::vector<Pixel> out;
    for (int32_t x = x_from; x <= x_to; ++x)
        out.push_back({x, y});
    return out;
}

std::vector<Pixel> column_run(int32_t x, int32_t y_from, int32_t y_to)
{
    std::vector<Pixel> out;
    for (int32_t y = y_from; y <= y_to; ++y)
        out.push_back({x, y});
    return out;
}

bool operator==(const Pixel& a, const Pixel& b) { return a.x == b.x && a.y == b.y; }

std::ostream& operator<<(std::ostream& os, const Pixel& p) { return os << "(" << p.x << ", " << p.y << ")"; }

TEST(DrawLine3d, Edges)
{
    const struct {
        const char* name;
        int32_t p[6];
        uint8_t az;
        std::vector<Pixel> want;
    } cases[] = {
        // -100 * 252 / 256 = -98.4 truncates to -98, not -99.
        {"edge of +-100", {-100, 0, 0, 100, 0, 0}, 0, row_run(240, 222, 418)},
        {"left end on column 1", {-325, 0, 0, 0, 0, 0}, 0, row_run(240, 1, 320)},
        {"left end on column 0 drops the edge", {-326, 0, 0, 0, 0, 0}, 0, {}},
        {"end on row -55 drops the edge", {0, 0, 0, 0, -300, 0}, 0, {}},
        {"right border clips pixel by pixel", {0, 0, 0, 500, 0, 0}, 0, row_run(240, 320, 639)},
        {"quarter turn about z", {0, 0, 0, 100, 0, 0}, 16, column_run(320, 240, 338)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clear_frame();
        draw_line3d(c.p[0], c.p[1], c.p[2], c.p[3], c.p[4], c.p[5], 0, 0, c.az);
        EXPECT_EQ(set_pixels(), c.want);
    }
}

TEST(DrawLine3d, TopBorderIsStrictToo)
{
    // y = -244: -244 * 252 / 256 = -240.1 -> -240, row 0: dropped.
    // y = -243: -239.2 -> -239, row 1: drawn from row 1 to the centre.
    clear_frame();
    draw_line3d(0, -244, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(set_pixels(), std::vector<Pixel>{});
    draw_line3d(0, -243, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(set_pixels(), column_run(320, 1, 240));
}

TEST(DrawLine3d, ProjectsWithTheColumnsOfTheMatrix)
{
    // End points computed here from the reference matrix: horizontal and
    // vertical columns only (parallel projection), products summed, one
    // truncating division, then the centre.  The edge must be exactly what
    // draw_line gives for them, and the matrix is left behind.
    const struct {
        int32_t p[6];
        uint8_t a[3];
    } cases[] = {
        {{-50, 0, 0, 50, 0, 0}, {5, 9, 33}},
        {{-120, -120, -120, 120, -120, -120}, {20, 40, 60}},
        {{120, 120, 120, 120, -120, 120}, {63, 1, 47}},
        {{-120, 120, -120, -120, 120, 120}, {48, 17, 31}},
        {{0, 0, -200, 0, 0, 200}, {3, 11, 0}},
        {{-60, 10, 900, 60, 30, -900}, {0, 0, 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "angles " << (int)c.a[0] << " " << (int)c.a[1] << " " << (int)c.a[2]);
        const Matrix m = reference_matrix(c.a[0], c.a[1], c.a[2]);
        const int32_t* p = c.p;
        const int32_t col1 = (p[0] * m[0] + p[1] * m[3] + p[2] * m[6]) / 256 + 320;
        const int32_t row1 = (p[0] * m[1] + p[1] * m[4] + p[2] * m[7]) / 256 + 240;
        const int32_t col2 = (p[3] * m[0] + p[4] * m[3] + p[5] * m[6]) / 256 + 320;
        const int32_t row2 = (p[3] * m[1] + p[4] * m[4] + p[5] * m[7]) / 256 + 240;
        ASSERT_TRUE(col1 > 0 && row1 > 0 && col2 > 0 && row2 > 0) << "fixture edge would be dropped";
        clear_frame();
        draw_line(col1, row1, col2, row2);
        const std::vector<Pixel> want = set_pixels();
        clear_frame();
        draw_line3d(p[0], p[1], p[2], p[3], p[4], p[5], c.a[0], c.a[1], c.a[2]);
        EXPECT_EQ(set_pixels(), want);
        EXPECT_EQ(current_matrix(), m);
    }
}

}  // namespace
