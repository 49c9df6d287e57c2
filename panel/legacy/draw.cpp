// Drawing primitives and wireframe projection on the module-level frame
// store (draw_core.h draws).  See draw.h for the call tree.
#include "draw.h"

#include "draw_core.h"
#include "protocol.h"

int32_t rotation_matrix[3][3];

// sizeof counts bytes, which equals the number of entries only because each entry is one byte
// wide.
static_assert(sizeof brell_sine_table == SINE_TABLE_SIZE, "one table, one size");
const int8_t (&SINE_TABLE)[SINE_TABLE_SIZE] = brell_sine_table;

namespace {

struct FrameStore {
    // No bounds test here: a caller must pass x in 0..639 and y in 0..479, or the write lands in
    // another row or outside the array. Pixel (3, 2) is index 2 * 640 + 3 = 1283.
    void set(int64_t x, int64_t y) { frame_store[y * PANEL_WIDTH + x] = 1; }
} frame;

}  // namespace

void set_pixel(int32_t x, int32_t y) { draw::pixel(frame, x, y); }

void draw_line(int32_t x1, int32_t y1, int32_t x2, int32_t y2) { draw::line(frame, x1, y1, x2, y2); }

void draw_hline(int32_t x_from, int32_t x_to, int32_t y) { draw::hline(frame, x_from, x_to, y); }

void draw_vline(int32_t x, int32_t y_from, int32_t y_to) { draw::vline(frame, x, y_from, y_to); }

void draw_line_general(int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    draw::line_general(frame, x1, y1, x2, y2);
}

void set_rotation(uint8_t angle_x, uint8_t angle_y, uint8_t angle_z)
{
    draw::rotation(rotation_matrix, angle_x, angle_y, angle_z);
}

void draw_line3d(int32_t x1, int32_t y1, int32_t z1, int32_t x2, int32_t y2, int32_t z2,
                 uint8_t angle_x, uint8_t angle_y, uint8_t angle_z)
{
    // Must come before the projection, which reads the shared matrix; the angles stay in it
    // afterwards, replacing those of any earlier set_rotation.
    set_rotation(angle_x, angle_y, angle_z);
    draw::line3d(frame, rotation_matrix, x1, y1, z1, x2, y2, z2);
}
