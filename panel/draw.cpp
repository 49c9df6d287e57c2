// Drawing primitives and wireframe projection.  See draw.h for the call tree.
#include "draw.h"

#include "protocol.h"

// Forwards the drawing calls to the draw_core.h templates on one shared canvas, so pixels land in
// frame_store; 3-D lines also pass through this matrix, which set_rotation overwrites.
int32_t rotation_matrix[3][3];

void set_pixel(int32_t x, int32_t y)
{
    // Both bounds per axis: an x of 640 would otherwise land on (0, y + 1).
    if (x >= 0 && x < PANEL_WIDTH && y >= 0 && y < PANEL_HEIGHT)
        frame_store[y * PANEL_WIDTH + x] = 1;
}

void draw_line(int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    if (y1 == y2) {
        if (x1 <= x2)
            draw_hline(x1, x2, y1);
        else
            draw_hline(x2, x1, y1);
    } else if (x1 == x2) {
        if (y1 <= y2)
            draw_vline(x1, y1, y2);
        else
            draw_vline(x1, y2, y1);
    } else {
        draw_line_general(x1, y1, x2, y2);
    }
}

void draw_hline(int32_t x_from, int32_t x_to, int32_t y)
{
    for (int32_t x = x_from; x <= x_to; ++x)
        set_pixel(x, y);
}

void draw_vline(int32_t x, int32_t y_from, int32_t y_to)
{
    for (int32_t y = y_from; y <= y_to; ++y)
        set_pixel(x, y);
}

void draw_line_general(int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    if (y1 > y2) {
        int32_t t = x1;
        x1 = x2;
        x2 = t;
        t = y1;
        y1 = y2;
        y2 = t;
    }
    const int32_t dy = y2 - y1;
    int32_t dx, step;
    if (x1 > x2) {
        dx = x1 - x2;
        step = -1;
    } else {
        dx = x2 - x1;
        step = 1;
    }

    // The start value 2 * (minor - major), with d == 0 taking the straight
    // step, makes the first step straight and leaves the far end point clear.
    if (dy > dx) {
        const int32_t straight = 2 * dx;
        const int32_t diagonal = 2 * (dx - dy);
        int32_t d = 2 * dx - 2 * dy;
        int32_t x = x1;
        set_pixel(x1, y1);
        for (int32_t y = y1 + 1; y < y2; ++y) {
            if (d <= 0) {
                d += straight;
            } else {
                d += diagonal;
                x += step;
            }
            set_pixel(x, y);
        }
    } else {
        const int32_t straight = 2 * dy;
        const int32_t diagonal = 2 * (dy - dx);
        int32_t d = 2 * dy - 2 * dx;
        int32_t y = y1;
        set_pixel(x1, y1);
        for (int32_t x = x1 + step; x != x2; x += step) {
            if (d <= 0) {
                d += straight;
            } else {
                d += diagonal;
                ++y;
            }
            set_pixel(x, y);
        }
    }
}

void set_rotation(uint8_t angle_x, uint8_t angle_y, uint8_t angle_z)
{
    // Whole turns dropped, so the cosine entry 64 + index stays in the table.
    const int32_t ax = angle_x % ANGLE_STEPS;
    const int32_t ay = angle_y % ANGLE_STEPS;
    const int32_t az = angle_z % ANGLE_STEPS;
    const int32_t sx = SINE_TABLE[ax], cx = SINE_TABLE[ANGLE_STEPS + ax];
    const int32_t sy = SINE_TABLE[ay], cy = SINE_TABLE[ANGLE_STEPS + ay];
    const int32_t sz = SINE_TABLE[az], cz = SINE_TABLE[ANGLE_STEPS + az];

    // Table amplitude 128: a product of two is 128*128 = 64 * 256, so /64
    // yields 256 = 1.0; a product of three is brought down by /256 then /32.
    // Each term truncates on its own (C++ division truncates toward zero).
    rotation_matrix[0][0] = (cy * cz) / 64;
    rotation_matrix[0][1] = (cx * sz) / 64 + (((sx * sy) / 256) * cz) / 32;
    rotation_matrix[0][2] = (sx * sz) / 64 - (((cx * sy) / 256) * cz) / 32;
    rotation_matrix[1][0] = ((-cy) * sz) / 64;
    rotation_matrix[1][1] = (cx * cz) / 64 - (((sx * sy) / 256) * sz) / 32;
    rotation_matrix[1][2] = (sx * cz) / 64 + (((cx * sy) / 256) * sz) / 32;
    rotation_matrix[2][0] = 2 * sy;
    rotation_matrix[2][1] = ((-sx) * cy) / 64;
    rotation_matrix[2][2] = (cx * cy) / 64;
}

void draw_line3d(int32_t x1, int32_t y1, int32_t z1, int32_t x2, int32_t y2, int32_t z2,
                 uint8_t angle_x, uint8_t angle_y, uint8_t angle_z)
{
    set_rotation(angle_x, angle_y, angle_z);
    const int32_t(*m)[3] = rotation_matrix;

    // Parallel projection along z: the depth column of the matrix is unused.
    // The three products are summed before the one division.
    const int32_t column1 = (x1 * m[0][0] + y1 * m[1][0] + z1 * m[2][0]) / FIXED_ONE + PANEL_WIDTH / 2;
    const int32_t row1 = (x1 * m[0][1] + y1 * m[1][1] + z1 * m[2][1]) / FIXED_ONE + PANEL_HEIGHT / 2;
    const int32_t column2 = (x2 * m[0][0] + y2 * m[1][0] + z2 * m[2][0]) / FIXED_ONE + PANEL_WIDTH / 2;
    const int32_t row2 = (x2 * m[0][1] + y2 * m[1][1] + z2 * m[2][1]) / FIXED_ONE + PANEL_HEIGHT / 2;

    // Strict tests against the left and top borders only; an end point on
    // column 0 or row 0 drops the edge too.
    if (column1 > 0 && column2 > 0 && row1 > 0 && row2 > 0)
        draw_line(column1, row1, column2, row2);
}
