// Drawing on a brell_picture sets exactly the pixels that the frame store's
// drawing (whose rules the other draw tests pin down) sets, packed as the
// board stores them: lines in every direction, runs, far-off ends, edges
// of the turning cube and of the projection's borders.
#include <gtest/gtest.h>
#include <string.h>

#include <random>

#include <brell/brell_picture.h>
#include "draw.h"
#include "protocol.h"

namespace {

brell_picture picture;

// Pixels where the picture and the frame store differ.
int differences()
{
    int wrong = 0;
    for (int y = 0; y < PANEL_HEIGHT; ++y)
        for (int x = 0; x < PANEL_WIDTH; ++x)
            wrong += brell_get_pixel(&picture, x, y) != frame_store[y * PANEL_WIDTH + x];
    return wrong;
}

void start()
{
    clear_frame();
    brell_picture_clear(&picture);
}

TEST(DrawOnAPicture, LinesSetTheFrameStoresPixels)
{
    const int32_t cases[][4] = {
        {5, 7, 2, 7},     {3, 9, 3, 6},          {3, 3, 3, 3},         {0, 0, 4, 2},   {4, 2, 0, 0},
        {0, 0, 3, 3},     {5, 0, 3, 6},          {-50, -20, 700, 500}, {639, 0, 0, 479},
        {INT32_MIN, 240, INT32_MAX, 241}, {320, INT32_MIN, 321, INT32_MAX}, {7, 100, 600, 100},
    };
    for (const auto& c : cases) {
        start();
        draw_line(c[0], c[1], c[2], c[3]);
        brell_draw_line(&picture, c[0], c[1], c[2], c[3]);
        EXPECT_EQ(differences(), 0) << c[0] << "," << c[1] << " to " << c[2] << "," << c[3];
    }
    std::mt19937 random(7);
    std::uniform_int_distribution<int32_t> coordinate(-200, 900);
    start();
    for (int i = 0; i < 300; ++i) {
        const int32_t x1 = coordinate(random), y1 = coordinate(random), x2 = coordinate(random),
                      y2 = coordinate(random);
        draw_line(x1, y1, x2, y2);
        brell_draw_line(&picture, x1, y1, x2, y2);
    }
    EXPECT_EQ(differences(), 0) << "300 random lines";
}

TEST(DrawOnAPicture, EdgesInThreeDimensionsAndTheRotation)
{
    start();
    for (uint8_t angle = 0; angle < 70; angle += 3) {
        draw_line3d(-100, -100, -100, 100, -100, 100, angle, (uint8_t)(2 * angle), (uint8_t)(angle + 5));
        brell_draw_line3d(&picture, -100, -100, -100, 100, -100, 100, angle, (uint8_t)(2 * angle),
                          (uint8_t)(angle + 5));
    }
    draw_line3d(-326, 0, 0, 0, 0, 0, 0, 0, 0);  // dropped whole: an end on column 0
    brell_draw_line3d(&picture, -326, 0, 0, 0, 0, 0, 0, 0, 0);
    draw_line3d(0, 0, 0, 500, 0, 0, 0, 0, 0);  // beyond the right border, cut pixel by pixel
    brell_draw_line3d(&picture, 0, 0, 0, 500, 0, 0, 0, 0, 0);
    EXPECT_EQ(differences(), 0);

    brell_rotation r;
    brell_set_rotation(&r, 0, 16, 0);
    set_rotation(0, 16, 0);
    EXPECT_EQ(memcmp(r.m, rotation_matrix, sizeof r.m), 0);
    EXPECT_EQ(r.m[0][2], -250);
    EXPECT_EQ(r.m[2][0], 254);
}

TEST(DrawOnAPicture, PixelsArePackedAsTheBoardStoresThem)
{
    start();
    brell_set_pixel(&picture, 0, 0);
    brell_set_pixel(&picture, 15, 0);
    brell_set_pixel(&picture, 639, 479);
    brell_set_pixel(&picture, 640, 0);  // off the panel: not carried into row 1
    brell_set_pixel(&picture, -1, 5);
    EXPECT_EQ(picture.rows[0][0], 0x80);
    EXPECT_EQ(picture.rows[0][1], 0x01);
    EXPECT_EQ(picture.rows[479][79], 0x01);
    EXPECT_EQ(picture.rows[1][0], 0x00);
    EXPECT_EQ(brell_get_pixel(&picture, 640, 0), 0);
}

}  // namespace
