// Panel byte protocol and the 640x480 frame store.
//
// Stream rules of the controller board:
//   ESC (0x0E) + code begins a command; its argument bytes follow.
//   Any argument or pixel data byte equal to ESC is sent twice (0E 0E).
//   Bytes outside a command are pixel data for the current address; the
//   board stores them at consecutive byte columns from the addressed one.
//   Each data byte is eight horizontal pixels, bit 7 the leftmost.
//
// Commands: 0x01 address (row byte, column byte), 0x02 PWM value,
// 0x03 (value, always 0 here), 0x0B (no argument), 0xC0 character.
//
// The board addresses two halves of 240 rows; the column byte carries the
// half in bit 7 and the byte column (x / 8, 0..79) in bits 0..6.
//
// Every pixel-row transfer in the system is: one set_address write, then
// one link_write of the row's data bytes (ESC doubled), gathered in a fixed
// buffer.  Nothing here allocates.
#pragma once

#include <stdint.h>

#include <brell/brell_protocol.h>
#include "link.h"

// The library's names for the same facts (brell_protocol.h).
enum {
    ESC = BRELL_ESC,
    PANEL_WIDTH = BRELL_WIDTH,
    PANEL_HEIGHT = BRELL_HEIGHT,
    PANEL_HALF_ROWS = BRELL_HALF_ROWS,
    PANEL_BYTE_COLUMNS = BRELL_ROW_BYTES,
    REGION_ROW_BUFFER = 252,  // send_region's; more than a panel row needs (below)
};

// The one rule behind every row buffer (send_region, the display's spans, the
// BMP streamer, the quadrant transfer): each data byte that equals ESC goes
// out twice, so a row of n data bytes needs room for 2n.
#define ROW_BUFFER_FOR(data_bytes) (2 * (data_bytes))
static_assert(REGION_ROW_BUFFER >= ROW_BUFFER_FOR(PANEL_BYTE_COLUMNS), "a panel row fits send_region's buffer");

enum {
    CMD_ADDRESS = BRELL_CMD_ADDRESS,
    CMD_PWM = BRELL_CMD_PWM,
    CMD_03 = BRELL_CMD_03,
    CMD_0B = BRELL_CMD_0B,
    CMD_CHARACTER = BRELL_CMD_CHARACTER,
};

// One byte per pixel, 0 clear, 1 set; pixel (x, y) is frame_store[y * 640 + x].
// All zero at process start.
extern uint8_t frame_store[PANEL_WIDTH * PANEL_HEIGHT];

// Row writer: the one way pixel rows reach the panel.  A sender gathers a
// row's data bytes in a stack buffer of its own (its size is the sender's
// contract; 2 bytes per data byte cover the worst case, every byte ESC),
// appending each byte with append_data_byte or eight pixel bytes at a time
// with append_packed, then hands the buffer to send_row: one address
// command, one link_write.  Callers: send_region, the driver's quadrant
// transfer, the BMP streamer.

// Appends data byte b to a row buffer, doubling ESC; returns the new length.
// The caller guarantees room for two more bytes.
static inline uint32_t append_data_byte(uint8_t* row, uint32_t used, uint8_t b)
{
    return brell_append_data_byte(row, used, b);
}

// Eight pixel bytes, leftmost first, to one data byte (sum modulo 256).
uint8_t pack_pixels(const uint8_t* pixels);

// Packs pixels[0..7] and appends the byte as append_data_byte does.
static inline uint32_t append_packed(uint8_t* row, uint32_t used, const uint8_t* pixels)
{
    return append_data_byte(row, used, pack_pixels(pixels));
}

// set_address(x, y), then one link_write of row[0..used), also when used is
// 0.  Both writes are made whatever the first reports; returns the address
// write's status if it failed, else the data write's.
LinkStatus send_row(uint32_t x, uint32_t y, const uint8_t* row, uint32_t used);

// Low 8 bits as one data byte (ESC doubled), byte by byte.  Statuses ignored.
void put_data_byte(int value);
// ESC, then the code's low 8 bits (doubled if ESC), byte by byte.
void put_command(int code);
// 0E 02 value: one link_write; returns its status.
LinkStatus send_pwm(int value);
// 0E 03 value: one link_write; returns its status.
LinkStatus send_cmd03(int value);
// 0E 01 row col for pixel column x, row y; one link_write; returns its status.
//   row = y % 240, col = ((y / 240) * 128 + x / 8) % 256, unsigned.
LinkStatus set_address(uint32_t x, uint32_t y);
// Each byte before the terminator as a character command 0E C0 byte.
void put_text(const char* text);
// Frame store to all zero; sends nothing.  "Frame" here is the panel's
// whole 640x480 frame store, not a host frame (the display host's 320x240
// picture that brellplug puts into a quadrant); the name is the one every
// caller of the panel library knows, so it stays.
void clear_frame(void);
// Sends frame store rows y0 <= y < y1, groups of eight pixels from x0 while
// x < x1, each row with send_row at (x0, y).  The region is first cut to
// the panel (x to 0..640, y to 0..480); a group reaching past column 639
// takes those pixels as clear.  Any int32_t arguments are safe.
void send_region(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
// Opens "COM5", PWM 75, command 0x03 with 0, clears and sends the frame store.
void start_blank(void);
