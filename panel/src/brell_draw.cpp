// brell_picture drawing: draw_core.h on a packed picture.
#include <brell/brell_picture.h>

#include <string.h>

#include "draw_core.h"

namespace {

struct PictureCanvas {
    brell_picture* picture;
    void set(int64_t x, int64_t y) { picture->rows[y][x >> 3] |= (uint8_t)(0x80u >> (x & 7)); }
};

}  // namespace

void brell_picture_clear(brell_picture* picture) { memset(picture, 0, sizeof *picture); }

void brell_set_pixel(brell_picture* picture, int32_t x, int32_t y)
{
    PictureCanvas c{picture};
    draw::pixel(c, x, y);
}

int brell_get_pixel(const brell_picture* picture, int32_t x, int32_t y)
{
    if (x < 0 || x >= BRELL_WIDTH || y < 0 || y >= BRELL_HEIGHT)
        return 0;
    return (picture->rows[y][x >> 3] >> (7 - (x & 7))) & 1;
}

void brell_draw_line(brell_picture* picture, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    PictureCanvas c{picture};
    draw::line(c, x1, y1, x2, y2);
}

void brell_set_rotation(brell_rotation* rotation, uint8_t angle_x, uint8_t angle_y, uint8_t angle_z)
{
    draw::rotation(rotation->m, angle_x, angle_y, angle_z);
}

void brell_draw_line3d(brell_picture* picture, int32_t x1, int32_t y1, int32_t z1, int32_t x2, int32_t y2,
                       int32_t z2, uint8_t angle_x, uint8_t angle_y, uint8_t angle_z)
{
    brell_rotation r;
    brell_set_rotation(&r, angle_x, angle_y, angle_z);
    PictureCanvas c{picture};
    draw::line3d(c, r.m, x1, y1, z1, x2, y2, z2);
}
