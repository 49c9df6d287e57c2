// The demo cube: its picture at rest, its corners over a whole turn, and the
// cut into host frames whose markers pick the right quadrant.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "demo_cube.h"
#include "protocol.h"
#include "recording_link.h"

namespace {

brell_picture cube;

uint8_t pixel(int32_t x, int32_t y) { return (uint8_t)brell_get_pixel(&cube, x, y); }

// With a port open, so that a write made by drawing or cutting would show.
class Cube : public ::testing::Test {
protected:
    void SetUp() override
    {
        recording_link_reset();
        ASSERT_EQ(link_open("COM5", LINK_BAUD), OPEN_OK);
    }
    void TearDown() override { EXPECT_TRUE(recording_link_writes().empty()); }
};

TEST_F(Cube, AtRestIsTheOutlineOfOneSquare)
{
    // All angles 0: front and back faces coincide, the z edges shrink to
    // points, and 120 * 252 / 256 = 118 puts the square on 202..438 x 122..358.
    memset(&cube, 0xFF, sizeof cube);
    cube_draw_step(0, &cube);
    for (int32_t y = 0; y < PANEL_HEIGHT; ++y)
        for (int32_t x = 0; x < PANEL_WIDTH; ++x) {
            const bool inside = x >= 202 && x <= 438 && y >= 122 && y <= 358;
            const bool border = inside && (x == 202 || x == 438 || y == 122 || y == 358);
            ASSERT_EQ(pixel(x, y), border ? 1 : 0) << "(" << x << ", " << y << ")";
        }
    cube_draw_step(CUBE_STEPS_PER_TURN, &cube);  // a whole turn later: the same picture
    EXPECT_EQ(pixel(202, 122), 1);
    EXPECT_EQ(pixel(203, 123), 0);
}

TEST_F(Cube, EveryCornerStaysOnThePanelOverATurn)
{
    // An edge with a corner on column or row 0 or less would be dropped
    // whole.  Each corner must also show: it, or the last pixel before it
    // when it is the far end of all its edges, lies within one pixel.
    for (uint32_t step = 0; step < CUBE_STEPS_PER_TURN; ++step) {
        SCOPED_TRACE(testing::Message() << "step " << step);
        cube_draw_step(step, &cube);
        uint8_t ax, ay, az;
        cube_angles(step, &ax, &ay, &az);
        brell_rotation rotation;
        brell_set_rotation(&rotation, ax, ay, az);
        for (int c = 0; c < 8; ++c) {
            const int32_t x = c & 1 ? CUBE_HALF_SIDE : -CUBE_HALF_SIDE;
            const int32_t y = c & 2 ? CUBE_HALF_SIDE : -CUBE_HALF_SIDE;
            const int32_t z = c & 4 ? CUBE_HALF_SIDE : -CUBE_HALF_SIDE;
            const int32_t(*m)[3] = rotation.m;
            const int32_t col = (x * m[0][0] + y * m[1][0] + z * m[2][0]) / 256 + 320;
            const int32_t row = (x * m[0][1] + y * m[1][1] + z * m[2][1]) / 256 + 240;
            ASSERT_TRUE(col > 0 && col < PANEL_WIDTH - 1 && row > 0 && row < PANEL_HEIGHT - 1)
                << "corner " << c << " at (" << col << ", " << row << ")";
            int near = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    near += pixel(col + dx, row + dy);
            EXPECT_GT(near, 0) << "corner " << c << " at (" << col << ", " << row << ") not drawn";
        }
    }
}

// The plug-in's rule, written out: the first zero among bytes 1..4 picks.
int picked_quadrant(const uint8_t* frame)
{
    for (int m = 0; m < 4; ++m)
        if (frame[1 + m] == 0)
            return m;
    return -1;
}

TEST_F(Cube, HostFramesAreTheQuadrantsWithTheirMarkers)
{
    // A picture whose bytes follow their place, markers included, so a
    // misplaced copy or a marker left at its pixel value shows.
    for (int32_t i = 0; i < PANEL_HEIGHT * BRELL_ROW_BYTES; ++i)
        cube.rows[i / BRELL_ROW_BYTES][i % BRELL_ROW_BYTES] = (uint8_t)(1 + (i * 7 + i / BRELL_ROW_BYTES) % 251);
    static uint8_t frame[HOST_FRAME_BYTES];
    for (int q = QUAD_TOP_LEFT; q <= QUAD_BOTTOM_RIGHT; ++q) {
        SCOPED_TRACE(testing::Message() << "quadrant " << q);
        memset(frame, 0xAA, sizeof frame);
        ASSERT_EQ(cube_host_frame(&cube, q, frame), CUBE_OK);
        EXPECT_EQ(picked_quadrant(frame), q);
        for (int m = 0; m < q; ++m)
            EXPECT_EQ(frame[1 + m], 1) << "marker " << 1 + m;
        const int32_t x0 = (q % 2) * 320, y0 = (q / 2) * 240;
        for (int32_t y = 0; y < HOST_FRAME_HEIGHT; ++y)
            for (int32_t x = 0; x < HOST_FRAME_WIDTH; ++x) {
                if (y == 0 && x >= 1 && x <= q + 1)
                    continue;  // the markers
                ASSERT_EQ(frame[y * HOST_FRAME_WIDTH + x], pixel(x0 + x, y0 + y))
                    << "(" << x << ", " << y << ")";
            }
    }
    memset(frame, 0xAA, sizeof frame);
    EXPECT_EQ(cube_host_frame(&cube, 4, frame), CUBE_BAD_QUADRANT);
    EXPECT_EQ(cube_host_frame(&cube, -1, frame), CUBE_BAD_QUADRANT);
    EXPECT_EQ(frame[1], 0xAA) << "a refused quadrant writes nothing";
}

}  // namespace
