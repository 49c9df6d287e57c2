// Rotating wireframe cube for the demo.  See demo_cube.h.
#include "demo_cube.h"

#include <string.h>


// Corner c has coordinate bits x = bit 0, y = bit 1, z = bit 2 (0: -h, 1: +h).
// Each edge joins two corners that differ in one bit.
static const uint8_t CUBE_EDGE_CORNERS[CUBE_EDGES][2] = {
    {0, 1}, {2, 3}, {4, 5}, {6, 7},  // along x
    {0, 2}, {1, 3}, {4, 6}, {5, 7},  // along y
    {0, 4}, {1, 5}, {2, 6}, {3, 7},  // along z
};

static int32_t corner_coordinate(uint8_t corner, int bit)
{
    return (corner >> bit) & 1 ? CUBE_HALF_SIDE : -CUBE_HALF_SIDE;
}

void cube_angles(uint32_t step, uint8_t* angle_x, uint8_t* angle_y, uint8_t* angle_z)
{
    *angle_x = (uint8_t)(step % CUBE_STEPS_PER_TURN);
    *angle_y = (uint8_t)((2 * step) % CUBE_STEPS_PER_TURN);
    *angle_z = (uint8_t)((3 * step) % CUBE_STEPS_PER_TURN);
}

void cube_draw_step(uint32_t step, brell_picture* picture)
{
    uint8_t ax, ay, az;
    cube_angles(step, &ax, &ay, &az);
    brell_picture_clear(picture);
    for (int e = 0; e < CUBE_EDGES; ++e) {
        const uint8_t a = CUBE_EDGE_CORNERS[e][0], b = CUBE_EDGE_CORNERS[e][1];
        brell_draw_line3d(picture, corner_coordinate(a, 0), corner_coordinate(a, 1), corner_coordinate(a, 2),
                    corner_coordinate(b, 0), corner_coordinate(b, 1), corner_coordinate(b, 2), ax, ay, az);
    }
}

int cube_host_frame(const brell_picture* picture, int quadrant, uint8_t* frame)
{
    if (quadrant < QUAD_TOP_LEFT || quadrant > QUAD_BOTTOM_RIGHT)
        return CUBE_BAD_QUADRANT;
    // A quadrant is 40 whole byte columns of the picture wide.
    const int c0 = (quadrant & 1) * HOST_FRAME_WIDTH / 8;
    const int y0 = (quadrant >> 1) * HOST_FRAME_HEIGHT;
    for (int y = 0; y < HOST_FRAME_HEIGHT; ++y) {
        const uint8_t* row = picture->rows[y0 + y] + c0;
        uint8_t* out = frame + y * HOST_FRAME_WIDTH;
        for (int x = 0; x < HOST_FRAME_WIDTH; ++x)
            out[x] = (uint8_t)((row[x >> 3] >> (7 - (x & 7))) & 1);
    }
    frame_set_markers(frame, quadrant);
    return CUBE_OK;
}
