// Protocol encoder and frame store.  See protocol.h for the stream rules.
#include "protocol.h"

#include <string.h>

uint8_t frame_store[PANEL_WIDTH * PANEL_HEIGHT];

void put_data_byte(int value)
{
    const uint8_t b = (uint8_t)value;
    if (b == ESC)
        link_write_byte(ESC);
    link_write_byte(b);
}

void put_command(int code)
{
    link_write_byte(ESC);
    if ((uint8_t)code == ESC)
        link_write_byte(ESC);
    link_write_byte(code);
}

// The one-argument commands 0x02 and 0x03 share this shape.
static LinkStatus send_value_command(uint8_t code, int value)
{
    uint8_t cmd[4];
    uint32_t n = 0;
    cmd[n++] = ESC;
    cmd[n++] = code;
    n = append_data_byte(cmd, n, (uint8_t)value);
    return link_write(cmd, n);
}

LinkStatus send_pwm(int value) { return send_value_command(CMD_PWM, value); }

LinkStatus send_cmd03(int value) { return send_value_command(CMD_03, value); }

LinkStatus set_address(uint32_t x, uint32_t y)
{
    // The half and the byte column are added before the cut to 8 bits, so a
    // row of 480 or more, or an x of 1024 or more, carries into bit 7.
    const uint8_t row = (uint8_t)(y % PANEL_HALF_ROWS);
    const uint8_t column = (uint8_t)((y / PANEL_HALF_ROWS) * 128u + x / 8u);
    uint8_t cmd[6];
    uint32_t n = 0;
    cmd[n++] = ESC;
    cmd[n++] = CMD_ADDRESS;
    n = append_data_byte(cmd, n, row);
    n = append_data_byte(cmd, n, column);
    return link_write(cmd, n);
}

void put_text(const char* text)
{
    for (const char* p = text; *p != '\0'; ++p) {
        put_command(CMD_CHARACTER);
        put_data_byte((uint8_t)*p);
    }
}

uint8_t pack_pixels(const uint8_t* p)
{
    return (uint8_t)(p[0] * 128 + p[1] * 64 + p[2] * 32 + p[3] * 16 +
                     p[4] * 8 + p[5] * 4 + p[6] * 2 + p[7]);
}

void clear_frame(void) { memset(frame_store, 0, sizeof frame_store); }

LinkStatus send_row(uint32_t x, uint32_t y, const uint8_t* row, uint32_t used)
{
    const LinkStatus address = set_address(x, y);
    const LinkStatus data = link_write(row, used);
    return address != LINK_OK ? address : data;
}

LinkStatus send_packed_span(const uint8_t* packed_row, uint32_t c0, uint32_t c1, uint32_t y)
{
    if (c0 > PANEL_BYTE_COLUMNS)
        c0 = PANEL_BYTE_COLUMNS;
    if (c1 > PANEL_BYTE_COLUMNS)
        c1 = PANEL_BYTE_COLUMNS;
    uint8_t row[SPAN_ROW_BUFFER];
    uint32_t used = 0;
    for (uint32_t c = c0; c < c1; ++c)
        used = append_data_byte(row, used, packed_row[c]);
    return send_row(c0 * 8, y, row, used);
}

static int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

void send_region(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    // Cut to the panel first: a region beyond it would read past the frame
    // store and overrun the row buffer.
    x0 = clamp(x0, 0, PANEL_WIDTH);
    x1 = clamp(x1, 0, PANEL_WIDTH);
    y0 = clamp(y0, 0, PANEL_HEIGHT);
    y1 = clamp(y1, 0, PANEL_HEIGHT);
    uint8_t row[REGION_ROW_BUFFER];
    for (int32_t y = y0; y < y1; ++y) {
        const uint8_t* line = frame_store + y * PANEL_WIDTH;
        uint32_t used = 0;
        // Each group takes all eight pixels, also when fewer remain before
        // x1; those past the panel's last column count as clear.
        for (int32_t x = x0; x < x1; x += 8) {
            if (x + 8 <= PANEL_WIDTH) {
                used = append_packed(row, used, line + x);
            } else {
                uint8_t group[8] = {0};
                memcpy(group, line + x, (size_t)(PANEL_WIDTH - x));
                used = append_packed(row, used, group);
            }
        }
        send_row((uint32_t)x0, (uint32_t)y, row, used);
    }
}

void start_blank(void)
{
    link_open("COM5", LINK_BAUD);
    send_pwm(75);
    send_cmd03(0);
    clear_frame();
    send_region(0, 0, PANEL_WIDTH, PANEL_HEIGHT);
}
