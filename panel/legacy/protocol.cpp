// Protocol encoder and frame store.  See protocol.h for the stream rules.
#include "protocol.h"

#include <string.h>

#include "encode.h"
#include "module_writer.h"

uint8_t frame_store[PANEL_WIDTH * PANEL_HEIGHT];

static ModuleWriter module_link;

void put_data_byte(int value) { encode::put_data_byte(module_link, value); }

void put_command(int code) { encode::put_command(module_link, code); }

LinkStatus send_pwm(int value) { return encode::value_command(module_link, CMD_PWM, value).status; }

LinkStatus send_cmd03(int value) { return encode::value_command(module_link, CMD_03, value).status; }

LinkStatus set_address(uint32_t x, uint32_t y) { return encode::set_address(module_link, x, y).status; }

void put_text(const char* text) { encode::put_text(module_link, text); }

uint8_t pack_pixels(const uint8_t* p)
{
    return (uint8_t)(p[0] * 128 + p[1] * 64 + p[2] * 32 + p[3] * 16 +
                     p[4] * 8 + p[5] * 4 + p[6] * 2 + p[7]);
}

void clear_frame(void) { memset(frame_store, 0, sizeof frame_store); }

LinkStatus send_row(uint32_t x, uint32_t y, const uint8_t* row, uint32_t used)
{
    return encode::send_row(module_link, x, y, row, used).status;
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
