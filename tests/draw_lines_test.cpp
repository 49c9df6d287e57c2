// 2-D primitives: which pixels of the frame store each call sets, and nothing else.
#include <gtest/gtest.h>
#include <string.h>

#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include "draw.h"
#include "protocol.h"
#include "recording_link.h"

namespace {

struct Pixel {
    int32_t x, y;
};

bool on_panel(int32_t x, int32_t y) { return x >= 0 && x < PANEL_WIDTH && y >= 0 && y < PANEL_HEIGHT; }

// Erases the wanted pixels from the frame store, each of which must have
// been set, then demands that nothing else is left: a stray pixel anywhere
// in the store shows up with its coordinates.
void expect_exactly(const std::vector<Pixel>& want)
{
    for (const Pixel& p : want) {
        ASSERT_TRUE(on_panel(p.x, p.y)) << "fixture pixel off the panel";
        EXPECT_EQ(frame_store[p.y * PANEL_WIDTH + p.x], 1) << "(" << p.x << ", " << p.y << ") clear";
        frame_store[p.y * PANEL_WIDTH + p.x] = 0;
    }
    const uint8_t* stray = std::find_if(frame_store, frame_store + sizeof frame_store,
                                        [](uint8_t b) { return b != 0; });
    if (stray != frame_store + sizeof frame_store) {
        const long i = (long)(stray - frame_store);
        ADD_FAILURE() << "stray pixel (" << i % PANEL_WIDTH << ", " << i / PANEL_WIDTH << ") = " << (int)*stray;
    }
}

class Draw : public ::testing::Test {
protected:
    void SetUp() override
    {
        recording_link_reset();
        clear_frame();
    }
};

TEST_F(Draw, SetPixelBorders)
{
    struct Case {
        int32_t x, y;
        bool lands;
    } const cases[] = {
        {0, 0, true},      {639, 0, true},    {0, 479, true},       {639, 479, true},
        {640, 0, false},   {-1, 0, false},    {0, 480, false},      {0, -1, false},
        {640, 479, false}, {-1, 1, false},    {639, 480, false},    {INT32_MIN, 0, false},
        {0, INT32_MAX, false}, {INT32_MAX, INT32_MIN, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "set_pixel(" << c.x << ", " << c.y << ")");
        clear_frame();
        set_pixel(c.x, c.y);
        expect_exactly(c.lands ? std::vector<Pixel>{{c.x, c.y}} : std::vector<Pixel>{});
    }
    // The last pixel is the last byte of the store; 640 does not wrap to (0, 1).
    set_pixel(639, 479);
    EXPECT_EQ(frame_store[sizeof frame_store - 1], 1);
    set_pixel(640, 0);
    EXPECT_EQ(frame_store[PANEL_WIDTH], 0);
}

TEST_F(Draw, LineVectors)
{
    struct Case {
        const char* name;
        int32_t x1, y1, x2, y2;
        std::vector<Pixel> want;
    } const cases[] = {
        {"row, right to left", 5, 7, 2, 7, {{2, 7}, {3, 7}, {4, 7}, {5, 7}}},
        {"row, left to right", 2, 7, 5, 7, {{2, 7}, {3, 7}, {4, 7}, {5, 7}}},
        {"column, upward", 3, 9, 3, 6, {{3, 6}, {3, 7}, {3, 8}, {3, 9}}},
        {"column, downward", 3, 6, 3, 9, {{3, 6}, {3, 7}, {3, 8}, {3, 9}}},
        {"single point", 3, 3, 3, 3, {{3, 3}}},
        {"x-major, far end clear", 0, 0, 4, 2, {{0, 0}, {1, 0}, {2, 0}, {3, 1}}},
        {"x-major, reversed", 4, 2, 0, 0, {{0, 0}, {1, 0}, {2, 0}, {3, 1}}},
        {"45 degrees, first step straight", 0, 0, 3, 3, {{0, 0}, {1, 0}, {2, 1}}},
        {"45 degrees, reversed", 3, 3, 0, 0, {{0, 0}, {1, 0}, {2, 1}}},
        {"shallow stays on row 0", 0, 0, 5, 1, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}},
        {"shallow, reversed", 5, 1, 0, 0, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}},
        {"one diagonal step", 0, 0, 1, 1, {{0, 0}}},
        {"y-major, x falling", 5, 0, 3, 6, {{5, 0}, {5, 1}, {5, 2}, {5, 3}, {4, 4}, {4, 5}}},
        {"y-major, x falling, reversed", 3, 6, 5, 0, {{5, 0}, {5, 1}, {5, 2}, {5, 3}, {4, 4}, {4, 5}}},
        // Traced from the smaller y, so with x falling the far end is on the left.
        {"x-major, x falling", 4, 0, 0, 2, {{4, 0}, {3, 0}, {2, 0}, {1, 1}}},
        {"run across the right border", 636, 10, 700, 10, {{636, 10}, {637, 10}, {638, 10}, {639, 10}}},
        {"run from above the top", 20, -5, 20, 1, {{20, 0}, {20, 1}}},
        {"run wholly off the panel", -9, 3, -2, 3, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clear_frame();
        draw_line(c.x1, c.y1, c.x2, c.y2);
        expect_exactly(c.want);
    }
}

TEST_F(Draw, RunsWithFirstBoundAboveSecondSetNothing)
{
    draw_hline(5, 2, 7);
    draw_vline(3, 9, 6);
    expect_exactly({});
}

TEST_F(Draw, DrawingSendsNothing)
{
    ASSERT_EQ(link_open("COM5", LINK_BAUD), OPEN_OK);
    draw_line(0, 0, 639, 479);
    draw_line(-5, 3, 700, 3);
    draw_line3d(-100, -100, 0, 100, 100, 0, 3, 5, 7);
    EXPECT_TRUE(recording_link_writes().empty());
}

// The closed form of draw_line_general: from the end point with the smaller
// y, pixel k (0 .. major-1) along the major axis is offset toward the far end
// along the minor axis by the largest whole number strictly below
// k * minor / major.  Computed without the decision variable.
std::vector<Pixel> closed_form_line(int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    if (y1 > y2) {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    const int64_t dx = std::abs((int64_t)x2 - x1), dy = (int64_t)y2 - y1;
    const int32_t sx = x2 > x1 ? 1 : -1;
    const int64_t major = std::max(dx, dy), minor = std::min(dx, dy);
    std::vector<Pixel> out;
    for (int64_t k = 0; k < major; ++k) {
        const int64_t off = k == 0 ? 0 : (k * minor - 1) / major;  // k*minor >= 1 here
        if (dy > dx)
            out.push_back({(int32_t)(x1 + sx * off), (int32_t)(y1 + k)});
        else
            out.push_back({(int32_t)(x1 + sx * k), (int32_t)(y1 + off)});
    }
    return out;
}

TEST_F(Draw, GeneralLinesFollowTheClosedForm)
{
    std::mt19937 rng(20261216);
    std::uniform_int_distribution<int32_t> px(0, PANEL_WIDTH - 1), py(0, PANEL_HEIGHT - 1);
    std::uniform_int_distribution<int32_t> len(1, 12);
    for (int i = 0; i < 600; ++i) {
        int32_t x1 = px(rng), y1 = py(rng), x2, y2;
        if (i % 3 == 0) {
            // Short lines, where the ties and the first steps decide most pixels.
            x2 = std::clamp(x1 + (int32_t)(rng() % 2 ? len(rng) : -len(rng)), 0, PANEL_WIDTH - 1);
            y2 = std::clamp(y1 + (int32_t)(rng() % 2 ? len(rng) : -len(rng)), 0, PANEL_HEIGHT - 1);
        } else {
            x2 = px(rng);
            y2 = py(rng);
        }
        if (x1 == x2 || y1 == y2)
            continue;
        SCOPED_TRACE(testing::Message() << "draw_line(" << x1 << ", " << y1 << ", " << x2 << ", " << y2 << ")");
        clear_frame();
        draw_line(x1, y1, x2, y2);
        const std::vector<Pixel> want = closed_form_line(x1, y1, x2, y2);
        ASSERT_EQ((int32_t)want.size(), std::max(std::abs(x2 - x1), std::abs(y2 - y1)));
        expect_exactly(want);
        if (HasFailure())
            return;
    }
}

TEST_F(Draw, ClippedLineIsTheUnclippedOneRestrictedToThePanel)
{
    std::mt19937 rng(4711);
    std::uniform_int_distribution<int32_t> px(-400, PANEL_WIDTH + 400), py(-300, PANEL_HEIGHT + 300);
    int crossing = 0;
    for (int i = 0; i < 400; ++i) {
        const int32_t x1 = px(rng), y1 = py(rng), x2 = px(rng), y2 = py(rng);
        if (x1 == x2 || y1 == y2)
            continue;
        SCOPED_TRACE(testing::Message() << "draw_line(" << x1 << ", " << y1 << ", " << x2 << ", " << y2 << ")");
        std::vector<Pixel> want;
        for (const Pixel& p : closed_form_line(x1, y1, x2, y2))
            if (on_panel(p.x, p.y))
                want.push_back(p);
        crossing += !want.empty() && (!on_panel(x1, y1) || !on_panel(x2, y2));
        clear_frame();
        draw_line(x1, y1, x2, y2);
        expect_exactly(want);
        if (HasFailure())
            return;
    }
    EXPECT_GT(crossing, 50) << "too few lines crossed a border to test clipping";
}

std::vector<Pixel> row_of(int32_t y, int32_t x_from = 0, int32_t x_to = PANEL_WIDTH - 1)
{
    std::vector<Pixel> out;
    for (int32_t x = x_from; x <= x_to; ++x)
        out.push_back({x, y});
    return out;
}

std::vector<Pixel> column_of(int32_t x)
{
    std::vector<Pixel> out;
    for (int32_t y = 0; y < PANEL_HEIGHT; ++y)
        out.push_back({x, y});
    return out;
}

// Ends anywhere in the int32_t range: each call returns at once (runs ending
// at INT32_MAX used to loop for ever, the differences to overflow) and sets
// exactly the on-panel pixels of the line's rule.  ctest's timeout bounds
// the test; the sanitizer lane checks for overflow.
TEST_F(Draw, ExtremeArgumentsSetTheOnPanelPixelsAndReturn)
{
    const int32_t lo = INT32_MIN, hi = INT32_MAX;
    // A 45-degree line from corner to corner of the int32_t plane: x-major,
    // each step after the first diagonal, so (x, x - 1) on the panel.
    std::vector<Pixel> diagonal;
    for (int32_t x = 1; x <= PANEL_HEIGHT; ++x)
        diagonal.push_back({x, x - 1});
    // From the panel centre to (2113929535, 2113929455), projected with
    // all angles 0 (252/256): the same tie, from (320, 240).
    std::vector<Pixel> projected = {{320, 240}};
    for (int32_t k = 1; k <= 240; ++k)
        projected.push_back({320 + k, 239 + k});

    struct Case {
        const char* name;
        std::function<void()> draw;
        std::vector<Pixel> want;
    } const cases[] = {
        {"hline ending at INT32_MAX, off the panel", [=] { draw_hline(hi - 1, hi, 5); }, {}},
        {"hline from INT32_MIN, off the panel", [=] { draw_hline(lo, lo + 1, 3); }, {}},
        {"hline over the whole range", [=] { draw_hline(lo, hi, 479); }, row_of(479)},
        {"hline on a row off the panel", [=] { draw_hline(lo, hi, hi); }, {}},
        {"vline over the whole range", [=] { draw_vline(639, lo, hi); }, column_of(639)},
        {"vline in a column off the panel", [=] { draw_vline(lo, lo, hi); }, {}},
        {"line to INT32_MAX", [=] { draw_line(0, 0, hi, 0); }, row_of(0)},
        {"line from INT32_MAX", [=] { draw_line(hi, 0, 0, 0); }, row_of(0)},
        {"vertical line, both directions", [=] { draw_line(5, hi, 5, lo); }, column_of(5)},
        {"corner to corner", [=] { draw_line(lo, lo, hi, hi); }, diagonal},
        {"corner to corner, reversed", [=] { draw_line(hi, hi, lo, lo); }, diagonal},
        {"shallow across the range", [=] { draw_line(lo, 100, hi, 101); }, row_of(100)},
        {"shallow, reversed", [=] { draw_line(hi, 101, lo, 100); }, row_of(100)},
        {"steep across the range", [=] { draw_line(100, lo, 101, hi); }, column_of(100)},
        // Offset (2k - 1) / (2^32 - 1) is 1 on the panel rows: a 32-bit
        // product would give another column.
        {"steep with a minor step", [=] { draw_line(0, lo, 2, hi); }, column_of(1)},
        {"steep with a minor step, x falling", [=] { draw_line(2, lo, 0, hi); }, column_of(1)},
        {"general line wholly off the panel", [=] { draw_line_general(lo, lo, lo + 7, hi); }, {}},
        {"3-D end at INT32_MAX", [=] { draw_line3d(0, 0, 0, hi, hi, 0, 0, 0, 0); }, projected},
        // cos 45 and 2 sin 45 give 178 + 180: the end lands past 2^31.
        {"3-D end beyond int32_t", [=] { draw_line3d(0, 0, 0, hi, 0, hi, 0, 8, 0); }, row_of(240, 320)},
        {"3-D end far left: dropped", [=] { draw_line3d(lo, lo, lo, hi, hi, hi, 0, 0, 0); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear_frame();
        c.draw();
        expect_exactly(c.want);
    }
}

// Lines with ends anywhere in the int32_t range against the closed form,
// evaluated for each step on the panel in 128-bit arithmetic.
TEST_F(Draw, WideLinesMatchTheClosedFormOnThePanel)
{
    std::mt19937 rng(1216);
    std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX), near(-200, 700);
    int crossing = 0;
    for (int i = 0; i < 300; ++i) {
        int32_t x1 = any(rng), y1 = near(rng), x2 = any(rng), y2 = near(rng);
        if (i % 2)
            std::swap(x1, y1), std::swap(x2, y2);  // steep ones too
        if (x1 == x2 || y1 == y2)
            continue;
        SCOPED_TRACE(testing::Message() << "draw_line(" << x1 << ", " << y1 << ", " << x2 << ", " << y2 << ")");
        int64_t ax = x1, ay = y1, bx = x2, by = y2;
        if (ay > by)
            std::swap(ax, bx), std::swap(ay, by);
        const int64_t dx = std::abs(bx - ax), dy = by - ay, sx = bx > ax ? 1 : -1;
        const int64_t major = std::max(dx, dy), minor = std::min(dx, dy);
        std::vector<Pixel> want;
        if (on_panel((int32_t)std::clamp<int64_t>(ax, -1, 640), (int32_t)std::clamp<int64_t>(ay, -1, 480)))
            want.push_back({(int32_t)ax, (int32_t)ay});
        for (int64_t c = 0; c < (dy > dx ? PANEL_HEIGHT : PANEL_WIDTH); ++c) {
            const int64_t k = dy > dx ? c - ay : (c - ax) * sx;  // step that lands on c
            if (k < 1 || k >= major)
                continue;
            const int64_t off = (int64_t)(((__int128)k * minor - 1) / major);
            const int64_t x = dy > dx ? ax + sx * off : c, y = dy > dx ? c : ay + off;
            if (x >= 0 && x < PANEL_WIDTH && y >= 0 && y < PANEL_HEIGHT)
                want.push_back({(int32_t)x, (int32_t)y});
        }
        crossing += want.size() > 1;
        clear_frame();
        draw_line(x1, y1, x2, y2);
        expect_exactly(want);
        if (HasFailure())
            return;
    }
    EXPECT_GT(crossing, 100) << "too few lines crossed the panel";
}

}  // namespace
